// ycfilter cuts: the scene cuts that `run --mark auto` would mark, and the
// number of frames, for a tool that plans a run in parts (the cluster driver
// starts each part of a temporal chain at a cut).
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "analysis/scene_cut.h"
#include "cli/arg_parse.h"
#include "cli/commands.h"
#include "cli/io_options.h"
#include "video/byte_io.h"
#include "video/clip_io.h"

namespace bd::cli {

using analysis::CutSettings;
using analysis::parse_cut_threshold;
using analysis::SourceCutDetector;
using video::InputStream;
using video::open_reader;
using video::SourceFrame;
using video::YcReader;

namespace {

struct CutsOptions {
    std::string input;
    std::string format;
    std::string size;
    std::string cut_threshold;
    bool json = false;
};

int cuts(const CutsOptions& o) {
    const InputForm form = parse_input_form(o.format, o.size);
    CutSettings settings;
    if (!o.cut_threshold.empty()) settings = parse_cut_threshold(o.cut_threshold);
    InputStream in = InputStream::open(o.input);
    std::unique_ptr<YcReader> reader = open_reader(in, form.kind, form.size);
    // The detector needs the luma alone; the YC conversion is skipped.
    reader->pictures_only(true);
    SourceCutDetector detector(settings);
    SourceFrame frame;
    int frames = 0;
    while (reader->read(frame)) {
        detector.push(frame);
        ++frames;
    }
    if (frames == 0) throw video::FileError(in.name(), "has no frames");
    std::string list;
    for (int n : detector.cuts())
        list += (list.empty() ? "" : o.json ? ", " : ",") + std::to_string(n);
    if (o.json) {
        std::printf("{\"frames\": %d, \"cuts\": [%s]}\n", frames, list.c_str());
    } else {
        std::printf("frames: %d\ncuts: %s\n", frames, list.empty() ? "none" : list.c_str());
    }
    return 0;
}

}  // namespace

Command add_cuts_command(CLI::App& app) {
    auto o = std::make_shared<CutsOptions>();
    CLI::App* cmd = app.add_subcommand(
        "cuts", "Print the scene cuts that run --mark auto finds, and the number of frames");
    cmd->add_option("-i,--input", o->input, "Input file, - for stdin (.yc48 or .y4m)")->required();
    cmd->add_option("--size", o->size, "Frame size WxH of raw YC48 input");
    cmd->add_option("--format", o->format,
                    "Input format: yc48 or y4m (default: by extension or signature)");
    cmd->add_option("--cut-threshold", o->cut_threshold,
                    "Scene-cut threshold ABS[:FACTOR], as for run --mark auto (default 20:3)");
    cmd->add_flag("--json", o->json, "One JSON object: {\"frames\": N, \"cuts\": [n, ...]}");
    cmd->footer(
        "A cut is the first frame of a new scene, counted from 0; frame 0 is never one. "
        "The whole input is read; a fault in it (a truncated frame) is an error, and so is "
        "an input without frames.");
    return {cmd, [o] { return cuts(*o); }};
}

}  // namespace bd::cli
