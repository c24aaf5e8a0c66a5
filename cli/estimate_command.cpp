// ycfilter estimate: the noise deviation of a clip per plane and scene
// (noise_estimate.h), as a table or as one JSON object.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/auto_settings.h"
#include "analysis/noise_estimate.h"
#include "cli/arg_parse.h"
#include "cli/commands.h"
#include "cli/io_options.h"
#include "cli/json_line.h"
#include "video/byte_io.h"
#include "video/clip_io.h"

namespace bd::cli {

using analysis::ClipEstimateSettings;
using analysis::estimate_clip_noise;
using analysis::parse_cut_threshold;
using analysis::SceneNoise;
using video::FileError;
using video::InputStream;
using video::open_reader;
using video::YcReader;

namespace {

// A missing value prints as `missing`; any other value gets two decimals, so 3.14159 prints as
// "3.14".
std::string number(const std::optional<double>& v, const char* missing) {
    if (!v) return missing;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", *v);
    return text;
}

// Joins the frames with commas, for example "0,2,4"; an empty list gives an empty string.
std::string frame_list(const std::vector<int>& frames) {
    std::string s;
    for (int n : frames) {
        if (!s.empty()) s += ',';
        s += std::to_string(n);
    }
    return s;
}

// One JSON object with a "scenes" array. A plane whose sigma could not be measured becomes null,
// because an optional has no number to write.
void print_json(const std::vector<SceneNoise>& scenes) {
    JsonDocument list = JsonDocument::array();
    for (const SceneNoise& scene : scenes) {
        JsonDocument sigma = JsonDocument::array();
        for (const std::optional<double>& s : scene.sigma)
            sigma.push_back(s ? JsonDocument(*s) : JsonDocument(nullptr));
        list.push_back({{"first", scene.first},
                        {"last", scene.last},
                        {"sigma", std::move(sigma)},
                        {"frames", scene.frames},
                        {"change", scene.change},
                        {"motion",
                         {{"dx", scene.motion.dx},
                          {"dy", scene.motion.dy},
                          {"translated", scene.motion.translated},
                          {"residual", scene.motion.residual}}}});
    }
    std::printf("%s\n", json_line({{"scenes", std::move(list)}}, 2, {"frames"}).c_str());
}

// "2.5,-1.0" pixels a frame for a pan the canvas follows, else "-".
std::string camera(const analysis::SceneMotion& m) {
    // Only a motion that is_followed_pan accepts is shown; every other scene gets "-".
    if (!analysis::is_followed_pan(m)) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f,%.1f", m.dx, m.dy);
    return text;
}

// The header and the rows share one format string, so the columns line up; each scene is labelled
// "first-last".
void print_table(const std::vector<SceneNoise>& scenes) {
    std::printf("%-15s %7s %7s %7s  %-11s  %s\n", "scene", "y", "cb", "cr", "pan",
                "frames measured");
    for (const SceneNoise& scene : scenes) {
        const std::string range = std::to_string(scene.first) + "-" + std::to_string(scene.last);
        std::printf("%-15s %7s %7s %7s  %-11s  %s\n", range.c_str(),
                    number(scene.sigma[0], "-").c_str(), number(scene.sigma[1], "-").c_str(),
                    number(scene.sigma[2], "-").c_str(), camera(scene.motion).c_str(),
                    frame_list(scene.frames).c_str());
    }
}

struct EstimateOptions {
    std::string input;
    std::string format;
    std::string size;
    std::string cut_threshold;
    bool json = false;
};

// The input form and the cut threshold are parsed before the file is opened, so a bad option fails
// without reading anything.
int estimate(const EstimateOptions& o) {
    const InputForm form = parse_input_form(o.format, o.size);
    ClipEstimateSettings settings;
    if (!o.cut_threshold.empty()) settings.cuts = parse_cut_threshold(o.cut_threshold);
    InputStream in = InputStream::open(o.input);
    std::unique_ptr<YcReader> reader = open_reader(in, form.kind, form.size);
    // A file is read in parts at once, each by a reader of its own.
    const int parts = analysis_parts(in.is_stdin() ? std::nullopt : reader->frames_left(), 0);
    // With several parts, each part's reader is opened from the path by the factory, and the
    // reader opened here only supplies the frame count; with one part, the clip is read through
    // this reader.
    const std::vector<SceneNoise> scenes =
        parts > 1 ? estimate_clip_noise([&] { return open_file_reader(o.input, form); }, in.name(),
                                        *reader->frames_left(), parts, settings)
                  : estimate_clip_noise(*reader, settings);
    // An input without frames yields no scenes and is an error, as in compare and cuts.
    if (scenes.empty()) throw FileError(in.name(), "has no frames");
    if (o.json) {
        print_json(scenes);
    } else {
        print_table(scenes);
    }
    return 0;
}

}  // namespace

// The run lambda holds the shared options, which CLI11 fills in during parsing.
Command add_estimate_command(CLI::App& app) {
    auto o = std::make_shared<EstimateOptions>();
    CLI::App* cmd =
        app.add_subcommand("estimate", "Estimate the noise of a clip, per plane and scene");
    cmd->add_option("-i,--input", o->input, "Input file, - for stdin (.yc48 or .y4m)")->required();
    cmd->add_option("--size", o->size, "Frame size WxH of raw YC48 input");
    cmd->add_option("--format", o->format,
                    "Input format: yc48 or y4m (default: by extension or signature)");
    cmd->add_option("--cut-threshold", o->cut_threshold,
                    "Scene-cut threshold ABS[:FACTOR], as for run --mark auto (default 20:3)");
    cmd->add_flag("--json", o->json,
                  "One JSON object: {\"scenes\": [{\"first\": F, \"last\": L, \"sigma\": "
                  "[y, cb, cr], \"frames\": [...], \"change\": C, \"motion\": {\"dx\": X, "
                  "\"dy\": Y, \"translated\": T, \"residual\": R}}, ...]}");
    cmd->footer(
        "Sigma is the standard deviation of the noise in 8-bit limited-range code levels of "
        "the file's own planes (a 10-bit file's codes divided by 4; full range and YC48 "
        "mapped to limited range), chroma at its own resolution. For noise that grows with "
        "brightness it is the RMS over the picture. Planes the input lacks (mono) or that "
        "cannot be measured show - in the table and null in JSON.\n\n"
        "Scenes are the cuts that run --mark auto finds, from every frame's luma; the noise "
        "is measured on every second frame of a scene of up to 16 frames; in a longer scene "
        "the step doubles each time 8 frames are reached, so it keeps 5 to 8 frames evenly "
        "spread from its first (0, 8, 16, 24 and 32 of 40).\n\n"
        "change is the scene's typical frame-to-frame change (mean absolute difference of "
        "4x4 luma block means, as the scene-cut detector measures it): noise alone gives "
        "about a third of the luma sigma, so a value near that marks a still shot, where "
        "run auto lets the temporal plug-ins help.\n\n"
        "motion is the camera's: each measured frame after a scene's first against the frame "
        "before it; translated is the share of those that move as a whole (a pan, a tilt), dx "
        "and dy their median in pixels a frame (content moving right and down is positive), "
        "residual the median mean absolute difference per pixel left after shifting by whole "
        "pixels (about 1.1 sigma where following the camera leaves a still picture). "
        "Where three quarters of them move by a pixel a frame or more, the table shows "
        "the pan, and run auto follows it as a still shot (run --motion).");
    return {cmd, [o] { return estimate(*o); }};
}

}  // namespace bd::cli
