// ycfilter run: a plug-in over a clip, frame by frame through the host layer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/arg_parse.h"
#include "cli/commands.h"
#include "cli/io_options.h"
#include "cli/plugin_paths.h"
#include "cli/presets.h"
#include "cli/progress.h"
#include "cli/scene_cut.h"
#include "cli/snapshot.h"
#include "cli/stream_source.h"
#include "host/session.h"

namespace bd::cli {

namespace {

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

// --mark takes a LIST, or "auto" for the scene-cut detector.
constexpr const char* kAutoMark = "auto";

std::set<int> frame_set(const std::string& list) {
    std::vector<int> v = parse_frame_list(list);
    return {v.begin(), v.end()};
}

void apply_settings(const RunOptions& o, const host::Plugin& plugin, host::Session& session) {
    const FilterTable& t = plugin.table();
    if (!o.preset.empty()) {
        const std::optional<PresetLevel> level = parse_preset(o.preset);
        if (!level)
            throw ArgError("--preset takes light, medium or strong, not '" + o.preset + "'");
        const char* display = t.display_name != nullptr ? t.display_name : "";
        if (preset_settings(display, *level) == nullptr)
            throw ArgError(plugin.name() + ": has no presets");
        apply_settings(session, display, level);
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

int run(const RunOptions& o) {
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
    CutSettings cut_settings;
    if (!o.cut_threshold.empty()) {
        if (!auto_mark) throw ArgError("--cut-threshold needs --mark auto");
        cut_settings = parse_cut_threshold(o.cut_threshold);
    }
    std::optional<SnapshotRequest> snapshot;
    if (!o.snapshot.empty()) {
        snapshot = parse_snapshot(o.snapshot);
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
    std::optional<AutoMarkSource> marking;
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
            write_snapshot(snapshot->path, source.frame(n), out);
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

}  // namespace

Command add_run_command(CLI::App& app) {
    auto o = std::make_shared<RunOptions>();
    CLI::App* cmd = app.add_subcommand("run", "Filter a clip");
    cmd->add_option("PLUGIN", o->plugin, "Plug-in name (any case) or path")->required();
    add_io_options(*cmd, o->io);
    cmd->add_option("--set", o->sets, "Track value, one per --set (repeat it for more)")
        ->type_name("NAME=VALUE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    cmd->add_option("--check", o->checks, "Check box, one per --check (repeat it for more)")
        ->type_name("NAME=0|1")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    cmd->add_option("--threads", o->threads, "Worker threads (default: all hardware threads)");
    cmd->add_option("--order", o->order,
                    "Frames in call order, e.g. 0-9,12,11; one output frame per call");
    cmd->add_option("--frames", o->frames, "Only frames A-B (or A- to the end)");
    cmd->add_option("--mark", o->mark, "Frames with the marked flag (LIST)");
    cmd->add_option("--unsaved", o->unsaved,
                    "Frames left out of the output as the plug-in sees it (LIST)");
    cmd->add_option("--preset", o->preset,
                    "light, medium or strong: preset track values, applied before --set");
    cmd->add_option("--cut-threshold", o->cut_threshold,
                    "With --mark auto: ABS[:FACTOR]; frame n is a cut when the mean "
                    "absolute difference of 4x4 luma block means to frame n-1 (8-bit "
                    "levels) exceeds both ABS and FACTOR times the median of the last 10 "
                    "differences (default 20:3)");
    cmd->add_option("--snapshot", o->snapshot,
                    "N:FILE.png: frame N before and after the filter, side by side");
    cmd->footer([] {
        std::ostringstream os;
        os << "--mark auto marks the scene cuts it detects, so that the temporal plug-ins "
              "restart their history there.\n\n";
        print_presets(os);
        return os.str();
    });
    return {cmd, [o] { return run(*o); }};
}

}  // namespace bd::cli
