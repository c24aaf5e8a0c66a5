#include "cli/estimate_command.h"

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "cli/arg_parse.h"
#include "cli/byte_io.h"
#include "cli/clip_io.h"
#include "cli/noise_estimate.h"

namespace bd::cli {

namespace {

std::string number(const std::optional<double>& v, const char* missing) {
    if (!v) return missing;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", *v);
    return text;
}

std::string frame_list(const std::vector<int>& frames) {
    std::string s;
    for (int n : frames) s += (s.empty() ? "" : ",") + std::to_string(n);
    return s;
}

void print_json(const std::vector<SceneNoise>& scenes) {
    std::string s = "{\"scenes\": [";
    for (size_t k = 0; k < scenes.size(); ++k) {
        const SceneNoise& scene = scenes[k];
        s += k ? ", " : "";
        s += "{\"first\": " + std::to_string(scene.first) + ", \"last\": " +
             std::to_string(scene.last) + ", \"sigma\": [";
        for (size_t c = 0; c < 3; ++c) s += (c ? ", " : "") + number(scene.sigma[c], "null");
        s += "], \"frames\": [" + frame_list(scene.frames) + "]}";
    }
    s += "]}\n";
    std::fputs(s.c_str(), stdout);
}

void print_table(const std::vector<SceneNoise>& scenes) {
    std::printf("%-15s %7s %7s %7s  %s\n", "scene", "y", "cb", "cr", "frames measured");
    for (const SceneNoise& scene : scenes) {
        const std::string range = std::to_string(scene.first) + "-" + std::to_string(scene.last);
        std::printf("%-15s %7s %7s %7s  %s\n", range.c_str(), number(scene.sigma[0], "-").c_str(),
                    number(scene.sigma[1], "-").c_str(), number(scene.sigma[2], "-").c_str(),
                    frame_list(scene.frames).c_str());
    }
}

}  // namespace

EstimateCommand::EstimateCommand(CLI::App& app)
    : cmd_(app.add_subcommand("estimate", "Estimate the noise of a clip, per plane and scene")) {
    cmd_->add_option("-i,--input", input_, "Input file, - for stdin (.yc48 or .y4m)")->required();
    cmd_->add_option("--size", size_, "Frame size WxH of raw YC48 input");
    cmd_->add_option("--format", format_,
                     "Input format: yc48 or y4m (default: by extension or signature)");
    cmd_->add_option("--cut-threshold", cut_threshold_,
                     "Scene-cut threshold ABS[:FACTOR], as for run --mark auto (default 20:3)");
    cmd_->add_flag("--json", json_,
                   "One JSON object: {\"scenes\": [{\"first\": F, \"last\": L, \"sigma\": "
                   "[y, cb, cr], \"frames\": [...]}, ...]}");
    cmd_->footer(
        "Sigma is the standard deviation of the noise in 8-bit limited-range code levels of "
        "the file's own planes (a 10-bit file's codes divided by 4; full range and YC48 "
        "mapped to limited range), chroma at its own resolution. For noise that grows with "
        "brightness it is the RMS over the picture. Planes the input lacks (mono) or that "
        "cannot be measured show - in the table and null in JSON.\n\n"
        "Scenes are the cuts that run --mark auto finds, from every frame's luma; the noise "
        "is measured on every second frame of a scene, at most 8 frames per scene spread "
        "over its length (a long scene keeps 4 to 8).");
}

int EstimateCommand::run() const {
    std::optional<Size> size;
    if (!size_.empty()) size = parse_size(size_);
    std::optional<FileKind> kind;
    if (!format_.empty() && !(kind = parse_file_kind(format_)))
        throw ArgError("unknown input format '" + format_ + "' (yc48 or y4m)");
    ClipEstimateSettings settings;
    if (!cut_threshold_.empty()) {
        try {
            settings.cuts = demo::parse_cut_threshold(cut_threshold_);
        } catch (const std::invalid_argument& e) {
            throw ArgError(e.what());
        }
    }
    InputStream in = InputStream::open(input_);
    std::unique_ptr<YcReader> reader = open_reader(in, kind, size);
    const std::vector<SceneNoise> scenes = estimate_clip_noise(*reader, settings);
    if (scenes.empty()) throw FileError(in.name(), "has no frames");
    if (json_) {
        print_json(scenes);
    } else {
        print_table(scenes);
    }
    return 0;
}

}  // namespace bd::cli
