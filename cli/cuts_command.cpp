// ycfilter cuts: the scene cuts that `run --mark auto` would mark, and the
// number of frames, for a tool that plans a run in parts (the cluster driver
// starts each part of a temporal chain at a cut).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analysis/scene_cut.h"
#include "cli/arg_parse.h"
#include "cli/commands.h"
#include "cli/io_options.h"
#include "cli/json_line.h"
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
    int threads = 0;
    bool json = false;
};

// A part of the clip, frames [first, last] (last < 0: to the end), scanned
// by a reader of its own that starts early enough to decide the cut at
// `first` as a scan of the whole clip would (analysis::cut_part_start).
struct Part {
    int first = 0;
    int last = -1;
    std::set<int> cuts;
    int end = 0;  // the frame after the last one read
    std::exception_ptr error;
};

void scan_part(YcReader& reader, const CutSettings& settings, Part& part) {
    // The detector needs the luma alone; the YC conversion is skipped.
    reader.pictures_only(true);
    const int start = analysis::cut_part_start(part.first, settings);
    int n = start > 0 ? reader.skip(start) : 0;
    SourceCutDetector detector(settings);
    SourceFrame frame;
    for (; (part.last < 0 || n <= part.last) && reader.read(frame); ++n)
        if (detector.push(frame) && n >= part.first) part.cuts.insert(n);
    part.end = n;
}

int cuts(const CutsOptions& o) {
    const InputForm form = parse_input_form(o.format, o.size);
    CutSettings settings;
    if (!o.cut_threshold.empty()) settings = parse_cut_threshold(o.cut_threshold);
    InputStream in = InputStream::open(o.input);
    std::unique_ptr<YcReader> reader = open_reader(in, form.kind, form.size);
    // A file whose length is known is cut into a part per thread, each read
    // by a reader of its own; the last part reads to the end, so that a
    // fault at the end and the true number of frames show as in one pass.
    const std::optional<int> known = in.is_stdin() ? std::nullopt : reader->frames_left();
    const int threads = analysis_parts(known, o.threads);
    std::vector<Part> parts(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i) {
        parts[static_cast<size_t>(i)].first =
            known ? static_cast<int>(int64_t{*known} * i / threads) : 0;
        if (i + 1 < threads)
            parts[static_cast<size_t>(i)].last =
                static_cast<int>(int64_t{*known} * (i + 1) / threads) - 1;
    }
    std::vector<std::thread> workers;
    for (size_t i = 1; i < parts.size(); ++i)
        workers.emplace_back([&, i] {
            try {
                scan_part(*open_file_reader(o.input, form), settings, parts[i]);
            } catch (...) {
                parts[i].error = std::current_exception();
            }
        });
    try {
        scan_part(*reader, settings, parts[0]);
    } catch (...) {
        parts[0].error = std::current_exception();
    }
    for (std::thread& t : workers) t.join();
    std::set<int> found;
    int frames = 0;
    for (const Part& part : parts) {
        if (part.error) std::rethrow_exception(part.error);
        // A part that ended before its last frame: the file is shorter than
        // its length said (it changed while being read).
        if (part.last >= 0 && part.end <= part.last)
            throw video::FileError(
                in.name(), "ended at frame " + std::to_string(part.end) + " while being read");
        found.insert(part.cuts.begin(), part.cuts.end());
        frames = part.end;
    }
    if (frames == 0) throw video::FileError(in.name(), "has no frames");
    if (o.json) {
        const JsonDocument doc = {{"frames", frames}, {"cuts", found}};
        std::printf("%s\n", json_line(doc).c_str());
    } else {
        std::string list;
        for (int n : found) list += (list.empty() ? "" : ",") + std::to_string(n);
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
    cmd->add_option("--threads", o->threads,
                    "Readers of a file at once, each over a part of it (default: all hardware "
                    "threads; a stream is read by one)");
    cmd->add_flag("--json", o->json, "One JSON object: {\"frames\": N, \"cuts\": [n, ...]}");
    cmd->footer(
        "A cut is the first frame of a new scene, counted from 0; frame 0 is never one. "
        "The whole input is read; a fault in it (a truncated frame) is an error, and so is "
        "an input without frames.");
    return {cmd, [o] { return cuts(*o); }};
}

}  // namespace bd::cli
