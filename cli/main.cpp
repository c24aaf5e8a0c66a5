// ycfilter: runs a filter plug-in over a clip through the host layer.
//   ycfilter info PLUGIN        the plug-in's table
//   ycfilter list               the plug-ins beside the binary
//   ycfilter run PLUGIN -i IN -o OUT [...]
//   ycfilter convert -i IN -o OUT [...]
//   ycfilter demo [-i CLIP] [--out DIR] [...]
// A frame flows reader -> conversion -> session -> conversion -> writer.
// Exit status: 0 on success, 1 for a fault of an input, output or plug-in,
// 2 for a bad command line. Messages go to stderr; stdout carries only video
// (or the text of info and list).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/arg_parse.h"
#include "cli/byte_io.h"
#include "cli/clip_io.h"
#include "cli/demo/demo.h"
#include "cli/demo/picture.h"
#include "cli/demo/presets.h"
#include "cli/demo/scene_cut.h"
#include "cli/estimate_command.h"
#include "cli/plugin_paths.h"
#include "cli/progress.h"
#include "cli/stream_source.h"
#include "host/session.h"

namespace bd::cli {
namespace {

struct IoOptions {
    std::string input;
    std::string output;
    std::string size;
    std::string format;
    std::string output_format;
    bool quiet = false;
};

struct RunOptions {
    std::string plugin;
    IoOptions io;
    std::vector<std::string> sets;
    std::vector<std::string> checks;
    int threads = 0;
    std::string order;
    std::string frames;
    std::string mark;
    std::string unsaved;
    std::string preset;
    std::string cut_threshold;
    std::string snapshot;
};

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

// --mark takes a LIST, or "auto" for the scene-cut detector.
constexpr const char* kAutoMark = "auto";

std::set<int> frame_set(const std::string& list) {
    std::vector<int> v = parse_frame_list(list);
    return {v.begin(), v.end()};
}

std::unique_ptr<host::Plugin> load_plugin(const std::string& name) {
    return host::Plugin::load(resolve_plugin(name));
}

// The reader and writer of one command, opened in the order that reports the
// input's faults first. The reader and writer refer to the streams here.
struct Clip {
    explicit Clip(InputStream stream) : in(std::move(stream)) {}
    InputStream in;
    std::unique_ptr<YcReader> reader;
    std::optional<OutputStream> out;
    std::unique_ptr<YcWriter> writer;
};

std::unique_ptr<Clip> open_clip(const IoOptions& o) {
    std::optional<Size> size;
    if (!o.size.empty()) size = parse_size(o.size);
    std::optional<FileKind> kind;
    if (!o.format.empty() && !(kind = parse_file_kind(o.format))) {
        throw ArgError("unknown input format '" + o.format + "' (yc48 or y4m)");
    }
    OutputFormat output_format;
    if (!o.output_format.empty()) output_format = parse_output_format(o.output_format);

    auto clip = std::make_unique<Clip>(InputStream::open(o.input));
    clip->reader = open_reader(clip->in, kind, size);
    const Y4mHeader* header = clip->reader->y4m_header();
    if (header != nullptr && header->interlaced && !o.quiet) {
        std::fprintf(stderr,
                     "ycfilter: %s: warning: interlaced input is filtered as progressive frames\n",
                     clip->in.name().c_str());
    }
    const FileKind input_kind = header != nullptr ? FileKind::kY4m : FileKind::kYc48;
    clip->out.emplace(OutputStream::open(o.output));
    clip->writer = open_writer(*clip->out, output_format, *clip->reader, input_kind);
    clip->reader->keep_originals(clip->writer->uses_original());
    return clip;
}

void apply_settings(const RunOptions& o, const host::Plugin& plugin, host::Session& session) {
    const FilterTable& t = plugin.table();
    if (!o.preset.empty()) {
        const std::optional<demo::PresetLevel> level = demo::parse_preset(o.preset);
        if (!level)
            throw ArgError("--preset takes light, medium or strong, not '" + o.preset + "'");
        const char* display = t.display_name != nullptr ? t.display_name : "";
        if (demo::preset_settings(display, *level) == nullptr)
            throw ArgError(plugin.name() + ": has no presets");
        demo::apply_settings(session, display, level);
    }
    for (const std::string& text : o.sets) {
        Assignment a = parse_assignment(text);
        int i = plugin.track_index(a.name);
        if (i < 0) {
            std::string names;
            for (int k = 0; k < t.track_count; ++k)
                names += (k ? ", " : "") + std::string(t.track_names[k]);
            throw ArgError(plugin.name() + ": no track named '" + a.name + "' (tracks: " + names +
                           ")");
        }
        if (a.value < t.track_minimums[i] || a.value > t.track_maximums[i]) {
            throw ArgError(plugin.name() + ": " + a.name + "=" + std::to_string(a.value) +
                           " is outside " + std::to_string(t.track_minimums[i]) + ".." +
                           std::to_string(t.track_maximums[i]));
        }
        session.set_track(a.name, a.value);
    }
    for (const std::string& text : o.checks) {
        Assignment a = parse_assignment(text);
        if (plugin.check_index(a.name) < 0) {
            std::string names;
            for (int k = 0; k < t.check_count; ++k)
                names += (k ? ", " : "") + std::string(t.check_names[k]);
            throw ArgError(plugin.name() + ": no check box named '" + a.name +
                           "' (check boxes: " + (names.empty() ? "none" : names) + ")");
        }
        if (a.value != 0 && a.value != 1) {
            throw ArgError(plugin.name() + ": check box " + a.name + " takes 0 or 1, not " +
                           std::to_string(a.value));
        }
        session.set_check(a.name, a.value);
    }
}

int run_command(const RunOptions& o) {
    // Everything on the command line is checked before any file is touched.
    if (!o.order.empty() && !o.frames.empty())
        throw ArgError("--order and --frames exclude each other");
    std::vector<int> order;
    if (!o.order.empty()) order = parse_frame_list(o.order);
    FrameRange range;
    if (!o.frames.empty()) range = parse_frame_range(o.frames);
    std::set<int> marked, unsaved;
    const bool auto_mark = o.mark == kAutoMark;
    if (!o.mark.empty() && !auto_mark) marked = frame_set(o.mark);
    demo::CutSettings cut_settings;
    if (!o.cut_threshold.empty()) {
        if (!auto_mark) throw ArgError("--cut-threshold needs --mark auto");
        try {
            cut_settings = demo::parse_cut_threshold(o.cut_threshold);
        } catch (const std::invalid_argument& e) {
            throw ArgError(e.what());
        }
    }
    std::optional<demo::SnapshotRequest> snapshot;
    if (!o.snapshot.empty()) {
        try {
            snapshot = demo::parse_snapshot(o.snapshot);
        } catch (const std::invalid_argument& e) {
            throw ArgError(e.what());
        }
    }
    if (!o.unsaved.empty()) unsaved = frame_set(o.unsaved);
    if (o.threads < 0) throw ArgError("--threads must not be negative");

    std::unique_ptr<host::Plugin> plugin = load_plugin(o.plugin);
    host::Session session(*plugin, o.threads);
    apply_settings(o, *plugin, session);
    session.set_unsaved(std::move(unsaved));

    std::unique_ptr<Clip> clip = open_clip(o.io);
    StreamFrameSource source(*clip->reader);
    // With --mark auto the detector sees every frame as it is read, before
    // the plug-in is called for it, and marks the cuts found.
    std::optional<demo::AutoMarkSource> marking;
    if (auto_mark) {
        marking.emplace(source, session, cut_settings, std::move(marked));
        session.set_source(*marking);
    } else {
        session.set_marked(std::move(marked));
        session.set_source(source);
    }

    std::optional<int> total;
    if (!order.empty()) {
        total = static_cast<int>(order.size());
    } else if (auto left = clip->reader->frames_left()) {
        int last = range.last ? std::min(*range.last, *left - 1) : *left - 1;
        total = std::max(0, last - range.first + 1);
    }
    Progress progress(!o.io.quiet && stderr_is_terminal(), total);

    // The lowest frame each remaining call may ask for: suffix minima of the order.
    std::vector<int> keep(order.size());
    for (size_t k = order.size(); k-- > 0;)
        keep[k] = k + 1 < order.size() ? std::min(order[k], keep[k + 1]) : order[k];

    int written = 0;
    bool snapshot_written = false;
    host::Frame out;  // its storage goes round between here and the writer
    auto filter = [&](int n) {
        session.process(n, out);
        if (snapshot && n == snapshot->frame && !snapshot_written) {
            demo::write_snapshot(snapshot->path, source.frame(n), out);
            snapshot_written = true;
        }
        clip->writer->write(out, source.original(n));
        progress.update(++written);
    };
    // Each step only needs frame n itself: frames beyond it are read when the
    // plug-in asks for them (through the session, so --mark auto sees them
    // first), and the reader thread keeps a few converted frames ready.
    // Holding more here would only add frames to memory.
    if (!order.empty()) {
        for (size_t k = 0; k < order.size(); ++k) {
            const int n = order[k];
            source.keep_from(keep[k]);
            source.release_before(keep[k]);
            if (source.frame_count(n) <= n) {
                if (source.error()) break;
                throw FileError(clip->in.name(), "has " + std::to_string(source.frames_read()) +
                                                     " frames; --order asks for frame " +
                                                     std::to_string(n));
            }
            filter(n);
        }
    } else {
        if (range.first > 0 && source.frame_count(range.first) <= range.first && !source.error()) {
            throw FileError(clip->in.name(), "has " + std::to_string(source.frames_read()) +
                                                 " frames; --frames starts at frame " +
                                                 std::to_string(range.first));
        }
        for (int n = range.first; !range.last || n <= *range.last; ++n) {
            source.keep_from(n);
            source.release_before(n);
            if (source.frame_count(n) <= n) break;
            filter(n);
        }
    }
    session.finish();
    clip->writer->finish();
    progress.finish();
    // A read fault ends the stream; the frames before it are out, now report it.
    if (source.error()) std::rethrow_exception(source.error());
    clip->out->commit();
    if (!o.io.quiet) {
        print_summary(written, progress.seconds(),
                      std::chrono::duration<double>(session.stats().in_filter).count());
        if (marking) {
            std::string cuts;
            for (int n : marking->cuts()) cuts += (cuts.empty() ? "" : ",") + std::to_string(n);
            std::fprintf(stderr, "ycfilter: scene cuts marked: %s\n",
                         cuts.empty() ? "none" : cuts.c_str());
        }
    }
    if (snapshot && !snapshot_written) {
        throw ArgError("--snapshot: frame " + std::to_string(snapshot->frame) +
                       " was not filtered in this run");
    }
    return 0;
}

int demo_command(const DemoCommandOptions& o) {
    demo::DemoOptions d;
    d.plugin_dir = plugin_folder();
    d.out_dir = o.out_dir;
    d.plugins = o.plugins;
    d.sigma = o.sigma;
    d.threads = o.threads;
    if (!o.cut_threshold.empty()) {
        try {
            d.cuts = demo::parse_cut_threshold(o.cut_threshold);
        } catch (const std::invalid_argument& e) {
            throw ArgError(e.what());
        }
    }
    if (!o.clip_size.empty()) {
        const Size size = parse_size(o.clip_size);
        d.clip.width = size.width;
        d.clip.height = size.height;
    }
    if (o.clip_frames < 1) throw ArgError("--frames must be at least 1");
    d.clip.frames = o.clip_frames;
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
        return 0;
    }

    std::vector<host::Frame> input;
    if (!o.input.empty()) {
        std::optional<Size> size;
        if (!o.size.empty()) size = parse_size(o.size);
        std::optional<FileKind> kind;
        if (!o.format.empty() && !(kind = parse_file_kind(o.format)))
            throw ArgError("unknown input format '" + o.format + "' (yc48 or y4m)");
        InputStream in = InputStream::open(o.input);
        std::unique_ptr<YcReader> reader = open_reader(in, kind, size);
        reader->keep_originals(false);  // the demo takes the YC frames only
        SourceFrame frame;
        while (reader->read(frame)) input.push_back(std::move(frame.yc));
        d.input = &input;
    }
    return demo::run_demo(d, std::cout);
}

int convert_command(const IoOptions& o) {
    std::unique_ptr<Clip> clip = open_clip(o);
    Progress progress(!o.quiet && stderr_is_terminal(), clip->reader->frames_left());
    SourceFrame frame;
    int written = 0;
    while (clip->reader->read(frame)) {
        clip->writer->write(frame.yc, frame.has_original ? &frame.original : nullptr);
        progress.update(++written);
    }
    clip->writer->finish();
    progress.finish();
    clip->out->commit();
    if (!o.quiet) print_summary(written, progress.seconds(), std::nullopt);
    return 0;
}

void print_table(const host::Plugin& plugin) {
    const FilterTable& t = plugin.table();
    auto text = [](const char* s) { return s != nullptr ? s : ""; };
    std::printf("name:         %s\n", text(t.display_name));
    std::printf("info:         %s\n", text(t.info_text));
    std::printf("flags:        0x%08x\n", static_cast<unsigned>(t.flags));
    std::printf("tracks:       %d\n", t.track_count);
    for (int i = 0; i < t.track_count; ++i) {
        std::printf("  %-20s default %5d  min %5d  max %5d\n", text(t.track_names[i]),
                    t.track_defaults[i], t.track_minimums[i], t.track_maximums[i]);
    }
    std::printf("check boxes:  %d\n", t.check_count);
    for (int i = 0; i < t.check_count; ++i) {
        std::printf("  %-20s default %5d\n", text(t.check_names[i]), t.check_defaults[i]);
    }
}

int list_command() {
    std::vector<std::string> files = list_plugin_files();
    if (files.empty()) {
        std::fprintf(stderr, "ycfilter: %s: no plug-ins found\n", plugin_folder().c_str());
        return 1;
    }
    int status = 0;
    for (const std::string& file : files) {
        std::string name = std::filesystem::path(file).stem().string();
        try {
            auto plugin = host::Plugin::load(file);
            const char* display = plugin->table().display_name;
            std::printf("%-20s %s\n", name.c_str(), display != nullptr ? display : "");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ycfilter: %s\n", e.what());
            status = 1;
        }
    }
    return status;
}

void add_io_options(CLI::App* cmd, IoOptions& io) {
    cmd->add_option("-i,--input", io.input, "Input file, - for stdin (.yc48 or .y4m)")->required();
    cmd->add_option("-o,--output", io.output, "Output file, - for stdout")->required();
    cmd->add_option("--size", io.size, "Frame size WxH of raw YC48 input");
    cmd->add_option("--format", io.format,
                    "Input format: yc48 or y4m (default: by extension or signature)");
    cmd->add_option("--output-format", io.output_format,
                    "yc48, y4m, or a Y4M colour space (420p10, 422, 444p16, mono, ...); "
                    "default: the input's format (from YC48: 4:2:0 8-bit)");
    cmd->add_flag("-q,--quiet", io.quiet, "No progress, summary or warnings");
}

int run_main(int argc, char** argv) {
    CLI::App app("Runs a video filter plug-in over YC48 or YUV4MPEG2 clips.", "ycfilter");
    app.require_subcommand(1);

    std::string info_plugin;
    CLI::App* info = app.add_subcommand("info", "Print a plug-in's filter table");
    info->add_option("PLUGIN", info_plugin, "Plug-in name or path")->required();

    CLI::App* list = app.add_subcommand("list", "List the plug-ins beside the binary");

    RunOptions run;
    CLI::App* run_cmd = app.add_subcommand("run", "Filter a clip");
    run_cmd->add_option("PLUGIN", run.plugin, "Plug-in name or path")->required();
    add_io_options(run_cmd, run.io);
    run_cmd->add_option("--set", run.sets, "Track value NAME=VALUE (repeatable)")
        ->allow_extra_args(false);
    run_cmd->add_option("--check", run.checks, "Check box NAME=0|1 (repeatable)")
        ->allow_extra_args(false);
    run_cmd->add_option("--threads", run.threads, "Worker threads (default: all hardware threads)");
    run_cmd->add_option("--order", run.order,
                        "Frames in call order, e.g. 0-9,12,11; one output frame per call");
    run_cmd->add_option("--frames", run.frames, "Only frames A-B (or A- to the end)");
    run_cmd->add_option("--mark", run.mark, "Frames with the marked flag (LIST)");
    run_cmd->add_option("--unsaved", run.unsaved,
                        "Frames left out of the output as the plug-in sees it (LIST)");
    run_cmd->add_option("--preset", run.preset,
                        "light, medium or strong: preset track values, applied before --set");
    run_cmd->add_option("--cut-threshold", run.cut_threshold,
                        "With --mark auto: ABS[:FACTOR]; frame n is a cut when the mean "
                        "absolute difference of 4x4 luma block means to frame n-1 (8-bit "
                        "levels) exceeds both ABS and FACTOR times the median of the last 10 "
                        "differences (default 20:3)");
    run_cmd->add_option("--snapshot", run.snapshot,
                        "N:FILE.png: frame N before and after the filter, side by side");
    run_cmd->footer([] {
        std::ostringstream os;
        os << "--mark auto marks the scene cuts it detects, so that the temporal plug-ins "
              "restart their history there.\n\nPresets:\n";
        demo::print_presets(os);
        return os.str();
    });

    IoOptions convert;
    CLI::App* convert_cmd = app.add_subcommand("convert", "Convert a clip without filtering");
    add_io_options(convert_cmd, convert);

    DemoCommandOptions demo_opts;
    CLI::App* demo_cmd = app.add_subcommand(
        "demo",
        "Run every plug-in on a generated noisy clip (or on -i CLIP) and report speed and PSNR");
    demo_cmd->add_option("-i,--input", demo_opts.input,
                         "Your own clip instead of the generated one (no clean reference: "
                         "speed and mean change only)");
    demo_cmd->add_option("--format", demo_opts.format, "Input format: yc48 or y4m");
    demo_cmd->add_option("--size", demo_opts.size, "Frame size WxH of raw YC48 input");
    demo_cmd
        ->add_option("--out", demo_opts.out_dir,
                     "Folder for the Y4M outputs and PNG contact sheets")
        ->capture_default_str();
    demo_cmd->add_option("--plugins", demo_opts.plugins, "Only these plug-ins")->delimiter(',');
    demo_cmd->add_option("--sigma", demo_opts.sigma, "Noise added, in 8-bit levels")
        ->capture_default_str();
    demo_cmd->add_option("--threads", demo_opts.threads,
                         "Worker threads (default: all hardware threads)");
    demo_cmd->add_option("--cut-threshold", demo_opts.cut_threshold,
                         "Scene-cut threshold ABS[:FACTOR] (see run --help)");
    demo_cmd->add_option("--clip-size", demo_opts.clip_size,
                         "Size WxH of the generated clip (default 640x360)");
    demo_cmd->add_option("--frames", demo_opts.clip_frames, "Frames of the generated clip")
        ->capture_default_str();
    demo_cmd->add_option("--write-clip", demo_opts.write_clip,
                         "Only write the generated noisy clip to this Y4M file and exit");
    demo_cmd->add_flag("-q,--quiet", demo_opts.quiet, "No messages besides errors");

    EstimateCommand estimate(app);

    if (argc < 2) {
        std::fputs(app.help().c_str(), stderr);
        return 2;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "ycfilter: %s (see ycfilter --help)\n", e.what());
        return 2;
    }

    try {
        if (*info) {
            print_table(*load_plugin(info_plugin));
            return 0;
        }
        if (*list) return list_command();
        if (*run_cmd) return run_command(run);
        if (*demo_cmd) return demo_command(demo_opts);
        if (estimate.chosen()) return estimate.run();
        return convert_command(convert);
    } catch (const ArgError& e) {
        std::fprintf(stderr, "ycfilter: %s\n", e.what());
        return 2;
    }
}

}  // namespace
}  // namespace bd::cli

int main(int argc, char** argv) {
    bd::cli::set_binary_stdio();
    try {
        return bd::cli::run_main(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "ycfilter: out of memory\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ycfilter: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "ycfilter: unknown failure\n");
    }
    return 1;
}
