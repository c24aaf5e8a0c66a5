// ycfilter demo: every plug-in on a generated noisy clip (or on -i CLIP),
// with speed and PSNR.
#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/scene_cut.h"
#include "cli/arg_parse.h"
#include "cli/commands.h"
#include "cli/plugin_paths.h"
#include "demo/demo.h"
#include "video/clip_io.h"

namespace bd::cli {

using analysis::parse_cut_threshold;
using video::ArgError;
using video::FileKind;
using video::InputStream;
using video::open_reader;
using video::parse_file_kind;
using video::Size;
using video::SourceFrame;
using video::YcReader;

namespace {

// The defaults (demo-out, sigma 8, 30 frames) apply whenever an option is not given on the command
// line.
struct DemoCommandOptions {
    std::string input;
    std::string format;
    std::string size;
    std::string out_dir = "demo-out";
    std::vector<std::string> plugins;
    double sigma = 8.0;
    int threads = 0;
    std::string cut_threshold;
    std::string write_clip;
    std::string clip_size;
    int clip_frames = 30;
    bool quiet = false;
};

int demo(const DemoCommandOptions& o) {
    demo::DemoOptions d;
    d.plugin_dir = plugin_folder();
    d.out_dir = o.out_dir;
    d.plugins = o.plugins;
    d.sigma = o.sigma;
    d.threads = o.threads;
    // An empty --cut-threshold keeps the demo's default cut settings.
    if (!o.cut_threshold.empty()) d.cuts = parse_cut_threshold(o.cut_threshold);
    if (!o.clip_size.empty()) {
        const Size size = parse_size(o.clip_size);
        d.clip.width = size.width;
        d.clip.height = size.height;
    }
    // This is checked before any clip is made, so a bad --frames fails before any work is done.
    if (o.clip_frames < 1) throw ArgError("--frames must be at least 1");
    d.clip.frames = o.clip_frames;
    // The cut is kept within the first half of the clip: with --frames 10 it falls at frame 5 at
    // the latest, so it stays inside a short clip.
    d.clip.cut_at = std::min(d.clip.cut_at, o.clip_frames / 2);

    // --write-clip: only the generated noisy clip, e.g. for the benchmarks.
    if (!o.write_clip.empty()) {
        const std::vector<host::Frame> noisy =
            demo::add_noise(demo::make_test_clip(d.clip), d.sigma, d.noise_seed);
        demo::write_y4m_444(o.write_clip, noisy);
        if (!o.quiet) {
            std::fprintf(stderr, "ycfilter: wrote %d frames of %dx%d to %s\n", d.clip.frames,
                         d.clip.width, d.clip.height, o.write_clip.c_str());
        }
        // With --write-clip, no plug-in is run.
        return 0;
    }

    std::vector<host::Frame> input;
    if (!o.input.empty()) {
        std::optional<Size> size;
        if (!o.size.empty()) size = parse_size(o.size);
        std::optional<FileKind> kind;
        // kind is assigned inside the condition. An empty --format leaves kind unset so that
        // open_reader chooses the format itself, and an unknown name yields nullopt and is
        // rejected.
        if (!o.format.empty() && !(kind = parse_file_kind(o.format)))
            throw ArgError("unknown input format '" + o.format + "' (yc48 or y4m)");
        InputStream in = InputStream::open(o.input);
        std::unique_ptr<YcReader> reader = open_reader(in, kind, size);
        reader->keep_originals(false);  // the demo takes the YC frames only
        SourceFrame frame;
        while (reader->read(frame)) input.push_back(std::move(frame.yc));
        // d.input points to the local list, which stays alive until run_demo returns below.
        // Without -i it stays unset and the generated clip is used.
        d.input = &input;
    }
    return demo::run_demo(d, std::cout);
}

}  // namespace

// As with the other commands, the options are shared with the run lambda so that they outlive this
// function.
Command add_demo_command(CLI::App& app) {
    auto o = std::make_shared<DemoCommandOptions>();
    CLI::App* cmd = app.add_subcommand(
        "demo",
        "Run every plug-in on a generated noisy clip (or on -i CLIP) and report speed and PSNR");
    cmd->add_option("-i,--input", o->input,
                    "Your own clip instead of the generated one (no clean reference: "
                    "speed and mean change only, and contact sheets but no clips written)");
    cmd->add_option("--format", o->format, "Input format: yc48 or y4m");
    cmd->add_option("--size", o->size, "Frame size WxH of raw YC48 input");
    cmd->add_option("--out", o->out_dir, "Folder for the Y4M outputs and PNG contact sheets")
        ->capture_default_str();
    cmd->add_option("--plugins", o->plugins, "Only these plug-ins")->delimiter(',');
    cmd->add_option("--sigma", o->sigma,
                    "Noise added, in 8-bit limited-range levels (the scale of ycfilter estimate)")
        ->capture_default_str();
    cmd->add_option("--threads", o->threads, "Worker threads (default: all hardware threads)");
    cmd->add_option("--cut-threshold", o->cut_threshold,
                    "Scene-cut threshold ABS[:FACTOR] (see run --help)");
    cmd->add_option("--clip-size", o->clip_size,
                    "Size WxH of the generated clip (default 640x360)");
    cmd->add_option("--frames", o->clip_frames, "Frames of the generated clip")
        ->capture_default_str();
    cmd->add_option("--write-clip", o->write_clip,
                    "Only write the generated noisy clip to this Y4M file and exit");
    cmd->add_flag("-q,--quiet", o->quiet, "No messages besides errors");
    return {cmd, [o] { return demo(*o); }};
}

}  // namespace bd::cli
