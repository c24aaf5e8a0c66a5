// ycfilter run: a plug-in, or a chain of them, over a clip, frame by frame
// through the host layer. Three steps: the command line is checked as a
// whole before any file is touched (RunPlan), then the plug-ins are loaded
// and set and the clip opened, then the frames are filtered.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/arg_parse.h"
#include "cli/auto_settings.h"
#include "cli/chain_text.h"
#include "cli/commands.h"
#include "cli/fields.h"
#include "cli/io_options.h"
#include "cli/noise_estimate.h"
#include "cli/plugin_paths.h"
#include "cli/preset_file.h"
#include "cli/presets.h"
#include "cli/progress.h"
#include "cli/scene_cut.h"
#include "cli/snapshot.h"
#include "cli/stream_source.h"
#include "host/chain.h"
#include "host/session.h"

namespace bd::cli {

namespace {

struct RunOptions {
    std::string chain;
    IoOptions io;
    std::vector<std::string> sets;
    std::vector<std::string> checks;
    std::vector<std::string> presets;
    int threads = 0;
    std::string order;
    std::string frames;
    std::string mark;
    std::string unsaved;
    std::string cut_threshold;
    std::string snapshot;
    std::string preset_file;
    bool explain = false;
    bool progress = false;
    std::string fields = "auto";
};

// --mark takes a LIST, or "auto" for the scene-cut detector; PLUGIN and
// --preset take "auto" for settings chosen from the noise.
constexpr const char* kAuto = "auto";
constexpr const char* kAutoMark = kAuto;

// Frames that `run auto` reads ahead from a stream it cannot read twice, to
// measure the noise: a few, since each is held in full.
constexpr int kAutoPrefixFrames = 6;

std::set<int> frame_set(const std::string& list) {
    std::vector<int> v = parse_frame_list(list);
    return {v.begin(), v.end()};
}

// A setting for one stage or for all ("[N:]NAME=VALUE", "[N:]LEVEL").
template <typename T>
struct StageSetting {
    std::optional<int> stage;  // 0-based
    T value;
};

// What the command line asks for, checked before any file is touched.
struct RunPlan {
    std::vector<StageChoice> chain;
    std::vector<StageSetting<PresetLevel>> presets;
    std::vector<StageSetting<Assignment>> tracks;
    std::vector<StageSetting<Assignment>> checks;
    // A preset file's values: tracks or check boxes, as each plug-in has them.
    std::vector<StageSetting<Assignment>> file_values;
    std::vector<int> order;  // empty: the frames of `range`, in order
    FrameRange range;
    std::set<int> marked;
    std::set<int> unsaved;
    bool auto_mark = false;
    CutSettings cuts;
    std::optional<SnapshotRequest> snapshot;
    bool auto_chain = false;   // PLUGIN is "auto"
    bool auto_preset = false;  // --preset auto
    bool fields_on = false;    // --fields on: whatever the input says
    bool fields = false;       // each field filtered as a clip of its own
};

template <typename T, typename Parse>
std::vector<StageSetting<T>> parse_stage_settings(const std::vector<std::string>& texts,
                                                  size_t stages, const char* option, Parse parse) {
    std::vector<StageSetting<T>> settings;
    for (const std::string& text : texts) {
        const StageAddressed a = parse_stage_address(text);
        if (a.stage && static_cast<size_t>(*a.stage) > stages)
            throw ArgError(std::string(option) + " " + text + ": the chain has " +
                           std::to_string(stages) + (stages == 1 ? " stage" : " stages"));
        settings.push_back(
            {a.stage ? std::optional<int>(*a.stage - 1) : std::nullopt, parse(a.text)});
    }
    return settings;
}

RunPlan validate(const RunOptions& o) {
    RunPlan plan;
    std::vector<PresetStage> file;
    if (!o.preset_file.empty()) {
        if (!o.chain.empty())
            throw ArgError("--preset-file names the plug-ins; give no PLUGIN beside it");
        if (!o.presets.empty()) throw ArgError("--preset-file and --preset exclude each other");
        file = read_preset_file(o.preset_file);
    } else if (o.chain.empty()) {
        throw ArgError("run needs a PLUGIN (or a chain, auto, or --preset-file FILE)");
    }
    std::string chain_text = o.chain;
    if (!file.empty()) {
        std::vector<StageChoice> choices;
        for (size_t k = 0; k < file.size(); ++k) {
            choices.push_back(file[k].choice);
            for (const TrackSetting& v : file[k].values)
                plan.file_values.push_back({static_cast<int>(k), Assignment{v.track, v.value}});
        }
        chain_text = format_chain(choices);
    }
    {
        // Stage numbers are checked against the chain as given ("auto": one).
        const size_t given = chain_text == kAuto ? 1 : parse_chain(chain_text).size();
        plan.tracks = parse_stage_settings<Assignment>(o.sets, given, "--set", parse_assignment);
        plan.checks =
            parse_stage_settings<Assignment>(o.checks, given, "--check", parse_assignment);
    }
    plan.auto_chain = chain_text == kAuto;
    // "auto" stands for a chain chosen later; until then it is one stage.
    plan.chain = parse_chain(plan.auto_chain ? std::string("Loamwick") : chain_text);
    const size_t stages = plan.chain.size();
    std::vector<std::string> presets;
    for (const std::string& text : o.presets) {
        if (parse_stage_address(text).text != kAuto) {
            presets.push_back(text);
            continue;
        }
        if (stages > 1 || !plan.chain[0].ranges.empty())
            throw ArgError(
                "--preset auto sets one plug-in over the whole clip; for a chain "
                "use run auto");
        plan.auto_preset = true;
    }
    if (plan.auto_chain && (plan.auto_preset || !presets.empty()))
        throw ArgError("run auto chooses every track; --preset does not apply");
    if (plan.auto_chain)
        for (const auto* list : {&plan.tracks, &plan.checks})
            for (const auto& s : *list)
                if (s.stage)
                    throw ArgError(
                        "run auto: its stages are not known before the clip is; "
                        "give --set NAME=VALUE without a stage");
    if (o.explain && !plan.auto_chain && !plan.auto_preset)
        throw ArgError("--explain shows what run auto or --preset auto chooses");
    plan.presets =
        parse_stage_settings<PresetLevel>(presets, stages, "--preset", [](const std::string& text) {
            const std::optional<PresetLevel> level = parse_preset(text);
            if (!level)
                throw ArgError("--preset takes light, medium, strong or auto, not '" + text + "'");
            return *level;
        });

    if (!o.order.empty() && !o.frames.empty())
        throw ArgError("--order and --frames exclude each other");
    if (!o.order.empty()) {
        if (stages > 1 || !plan.chain[0].ranges.empty())
            throw ArgError(
                "--order drives a single plug-in over all frames; a chain takes the "
                "frames in order (--frames A-B)");
        plan.order = parse_frame_list(o.order);
    }
    if (!o.frames.empty()) plan.range = parse_frame_range(o.frames);
    // "auto", or "auto,LIST": the cuts found and the frames of LIST.
    const std::string auto_list = std::string(kAutoMark) + ",";
    plan.auto_mark = o.mark == kAutoMark || o.mark.starts_with(auto_list);
    if (plan.auto_mark && o.mark.size() > auto_list.size()) {
        plan.marked = frame_set(o.mark.substr(auto_list.size()));
    } else if (!o.mark.empty() && !plan.auto_mark) {
        plan.marked = frame_set(o.mark);
    }
    if (!o.cut_threshold.empty()) {
        if (!plan.auto_mark) throw ArgError("--cut-threshold needs --mark auto");
        plan.cuts = parse_cut_threshold(o.cut_threshold);
    }
    if (!o.snapshot.empty()) plan.snapshot = parse_snapshot(o.snapshot);
    if (!o.unsaved.empty()) plan.unsaved = frame_set(o.unsaved);
    if (o.threads < 0) throw ArgError("--threads must not be negative");
    plan.fields_on = o.fields == "on" || o.fields.empty();  // --fields alone: on
    if (!plan.fields_on && o.fields != "auto" && o.fields != "off")
        throw ArgError("--fields takes auto, on or off, not '" + o.fields + "'");
    if (plan.fields_on && !plan.order.empty())
        throw ArgError("--order drives whole frames; --fields splits them");
    return plan;
}

// The chain's plug-ins, loaded and set. A plug-in named twice is loaded
// twice, so that each stage has its own module state.
struct LoadedChain {
    std::vector<std::unique_ptr<host::Plugin>> plugins;
    std::unique_ptr<host::Chain> chain;
    // With --fields: the chain that filters the bottom fields (`chain` the
    // top ones), with plug-in instances of its own.
    std::vector<std::unique_ptr<host::Plugin>> bottom_plugins;
    std::unique_ptr<host::Chain> bottom;
};

std::string stage_name(const RunPlan& plan, size_t k) {
    const std::string& name = plan.chain[k].plugin;
    return plan.chain.size() == 1 ? name : "stage " + std::to_string(k + 1) + " (" + name + ")";
}

std::string list_names(const char* const* names, int count) {
    std::string text;
    for (int k = 0; k < count; ++k) text += (k ? ", " : "") + std::string(names[k]);
    return text.empty() ? "none" : text;
}

// Presets first, then a preset file's values, then the --set and --check
// values in the order given.
void apply_settings(const RunPlan& plan, host::Chain& chain) {
    const size_t stages = chain.size();
    auto applies = [](const auto& setting, size_t k) {
        return !setting.stage || static_cast<size_t>(*setting.stage) == k;
    };
    for (const auto& value : plan.file_values) {
        const size_t k = static_cast<size_t>(*value.stage);
        const host::Plugin& plugin = chain.plugin(k);
        const FilterTable& t = plugin.table();
        const std::string& name = value.value.name;
        const int v = value.value.value;
        const std::string where = "preset file: " + stage_name(plan, k) + ": ";
        if (const int i = plugin.track_index(name); i >= 0) {
            if (v < t.track_minimums[i] || v > t.track_maximums[i])
                throw ArgError(where + name + "=" + std::to_string(v) + " is outside " +
                               std::to_string(t.track_minimums[i]) + ".." +
                               std::to_string(t.track_maximums[i]));
            chain.session(k).set_track(name, v);
        } else if (plugin.check_index(name) >= 0) {
            if (v != 0 && v != 1)
                throw ArgError(where + "check box " + name + " takes 0 or 1, not " +
                               std::to_string(v));
            chain.session(k).set_check(name, v);
        } else {
            throw ArgError(where + "no track or check box named '" + name +
                           "' (tracks: " + list_names(t.track_names, t.track_count) +
                           "; check boxes: " + list_names(t.check_names, t.check_count) + ")");
        }
    }
    for (const auto& preset : plan.presets) {
        for (size_t k = 0; k < stages; ++k) {
            if (!applies(preset, k)) continue;
            const char* display = chain.plugin(k).table().display_name;
            if (preset_settings(display, preset.value) == nullptr)
                throw ArgError(stage_name(plan, k) + ": has no presets");
            apply_settings(chain.session(k), display, preset.value);
        }
    }
    for (const auto& set : plan.tracks) {
        bool found = false;
        for (size_t k = 0; k < stages; ++k) {
            if (!applies(set, k)) continue;
            const FilterTable& t = chain.plugin(k).table();
            const int i = chain.plugin(k).track_index(set.value.name);
            if (i < 0) {
                if (!set.stage) continue;  // the plain form skips stages without the track
                throw ArgError(stage_name(plan, k) + ": no track named '" + set.value.name +
                               "' (tracks: " + list_names(t.track_names, t.track_count) + ")");
            }
            const int v = set.value.value;
            if (v < t.track_minimums[i] || v > t.track_maximums[i])
                throw ArgError(stage_name(plan, k) + ": " + set.value.name + "=" +
                               std::to_string(v) + " is outside " +
                               std::to_string(t.track_minimums[i]) + ".." +
                               std::to_string(t.track_maximums[i]));
            chain.session(k).set_track(set.value.name, v);
            found = true;
        }
        if (!found) {
            const FilterTable& t = chain.plugin(0).table();
            throw ArgError(
                stages == 1 ? stage_name(plan, 0) + ": no track named '" + set.value.name +
                                  "' (tracks: " + list_names(t.track_names, t.track_count) + ")"
                            : "no stage of the chain has a track named '" + set.value.name + "'");
        }
    }
    for (const auto& check : plan.checks) {
        bool found = false;
        for (size_t k = 0; k < stages; ++k) {
            if (!applies(check, k)) continue;
            const FilterTable& t = chain.plugin(k).table();
            if (chain.plugin(k).check_index(check.value.name) < 0) {
                if (!check.stage) continue;
                throw ArgError(stage_name(plan, k) + ": no check box named '" + check.value.name +
                               "' (check boxes: " + list_names(t.check_names, t.check_count) + ")");
            }
            if (check.value.value != 0 && check.value.value != 1)
                throw ArgError(stage_name(plan, k) + ": check box " + check.value.name +
                               " takes 0 or 1, not " + std::to_string(check.value.value));
            chain.session(k).set_check(check.value.name, check.value.value);
            found = true;
        }
        if (!found) {
            const FilterTable& t = chain.plugin(0).table();
            throw ArgError(
                stages == 1
                    ? stage_name(plan, 0) + ": no check box named '" + check.value.name +
                          "' (check boxes: " + list_names(t.check_names, t.check_count) + ")"
                    : "no stage of the chain has a check box named '" + check.value.name + "'");
        }
    }
}

// The second chain of a --fields run: every plug-in loaded once more as a
// private instance, so that no module state is shared with the first.
void open_bottom_chain(const RunPlan& plan, int threads, LoadedChain& loaded) {
    std::vector<host::Chain::Stage> stages;
    for (const StageChoice& choice : plan.chain) {
        loaded.bottom_plugins.push_back(
            host::Plugin::load_instance(resolve_plugin(choice.plugin), choice.plugin));
        stages.push_back({loaded.bottom_plugins.back().get(), host::FrameRanges(choice.ranges)});
    }
    loaded.bottom = std::make_unique<host::Chain>(stages, threads);
    apply_settings(plan, *loaded.bottom);
    loaded.bottom->set_unsaved(plan.unsaved);
}

LoadedChain open_chain(const RunPlan& plan, int threads) {
    LoadedChain loaded;
    std::vector<host::Chain::Stage> stages;
    std::set<std::string> paths;
    for (const StageChoice& choice : plan.chain) {
        const std::string path = resolve_plugin(choice.plugin);
        const bool again = !paths.insert(path).second;
        loaded.plugins.push_back(again ? host::Plugin::load_instance(path, choice.plugin)
                                       : host::Plugin::load(path, choice.plugin));
        stages.push_back({loaded.plugins.back().get(), host::FrameRanges(choice.ranges)});
    }
    loaded.chain = std::make_unique<host::Chain>(stages, threads);
    apply_settings(plan, *loaded.chain);
    loaded.chain->set_unsaved(plan.unsaved);
    return loaded;
}

// A snapshot of a frame the run does not filter is refused before the first
// frame: one outside --frames or --order, or past the end of a file.
void check_snapshot(const SnapshotRequest& snapshot, const RunPlan& plan, Clip& clip) {
    const int n = snapshot.frame;
    const std::string what = "--snapshot: frame " + std::to_string(n);
    if (!plan.order.empty()) {
        if (std::find(plan.order.begin(), plan.order.end(), n) == plan.order.end())
            throw ArgError(what + " is not in the --order list");
        return;
    }
    if (n < plan.range.first || (plan.range.last && n > *plan.range.last))
        throw ArgError(what + " is outside --frames");
    if (std::optional<int> frames = clip.reader->frames_left(); frames && n >= *frames)
        throw FileError(clip.in.name(), "has " + std::to_string(*frames) +
                                            " frames; --snapshot asks for frame " +
                                            std::to_string(n));
}

// One line per stage with the track values it ran with, after presets, a
// preset file and --set: what a log needs to redo the run.
void print_applied_tracks(const RunPlan& plan, host::Chain& chain) {
    for (size_t k = 0; k < chain.size(); ++k) {
        const FilterTable& t = chain.plugin(k).table();
        std::string line;
        for (int i = 0; i < t.track_count; ++i)
            line += std::string(i ? " " : "") + t.track_names[i] + "=" +
                    std::to_string(chain.session(k).track(t.track_names[i]));
        std::fprintf(stderr, "ycfilter: %s: %s\n", stage_name(plan, k).c_str(),
                     line.empty() ? "no tracks" : line.c_str());
    }
}

// Options that are legal but most likely not what was meant.
void warn_about_options(const RunPlan& plan, const RunOptions& o, host::Chain& chain) {
    if (o.io.quiet) return;
    const unsigned hardware = std::thread::hardware_concurrency();
    if (hardware > 0 && static_cast<unsigned>(o.threads) > hardware)
        std::fprintf(stderr,
                     "ycfilter: warning: --threads %d exceeds the %u hardware threads; the "
                     "extra threads only add overhead\n",
                     o.threads, hardware);
    // run auto marks its scenes for the chain it chooses, whatever that is.
    if (plan.auto_mark && !plan.auto_chain) {
        bool temporal = false;
        for (size_t k = 0; k < chain.size(); ++k)
            temporal |= (chain.plugin(k).table().flags & kFlagTemporal) != 0;
        if (!temporal)
            std::fprintf(stderr,
                         "ycfilter: warning: --mark auto: no stage keeps a history (a temporal "
                         "plug-in), so the cuts marked change nothing\n");
    }
}

// The frames asked for, filtered in the plan's order and written.
int filter_frames(const RunPlan& plan, const RunOptions& o, LoadedChain& loaded, Clip& clip) {
    host::Chain& chain = *loaded.chain;
    host::Chain* bottom = loaded.bottom.get();
    StreamFrameSource source(*clip.reader);
    // With --mark auto the detector sees every frame as it is read, before
    // the plug-ins are called for it, and marks the cuts found.
    std::optional<AutoMarkSource> marking;
    auto set_marked = [&](const std::set<int>& marks) {
        chain.set_marked(marks);
        if (bottom) bottom->set_marked(marks);
    };
    host::FrameSource* frames = &source;
    if (plan.auto_mark) {
        marking.emplace(source, set_marked, plan.cuts, plan.marked);
        frames = &*marking;
    } else {
        set_marked(plan.marked);
    }
    // With fields, the cut detector still sees whole frames; both parities
    // restart at the same cuts.
    std::optional<FieldSource> top_fields, bottom_fields;
    if (bottom) {
        top_fields.emplace(*frames, 0);
        bottom_fields.emplace(*frames, 1);
        chain.set_source(*top_fields);
        bottom->set_source(*bottom_fields);
    } else {
        chain.set_source(*frames);
    }

    const std::vector<int>& order = plan.order;
    const FrameRange& range = plan.range;
    if (plan.snapshot) check_snapshot(*plan.snapshot, plan, clip);
    std::optional<int> total;
    if (!order.empty()) {
        total = static_cast<int>(order.size());
    } else if (auto left = clip.reader->frames_left()) {
        int last = range.last ? std::min(*range.last, *left - 1) : *left - 1;
        total = std::max(0, last - range.first + 1);
    } else if (range.last) {
        total = std::max(0, *range.last - range.first + 1);  // a stream may end before
    }
    warn_about_options(plan, o, chain);
    Progress progress(Progress::mode_for(o.io.quiet, o.progress), total);

    // The lowest frame each remaining call may ask for: suffix minima of the order.
    std::vector<int> keep(order.size());
    for (size_t k = order.size(); k-- > 0;)
        keep[k] = k + 1 < order.size() ? std::min(order[k], keep[k + 1]) : order[k];

    int written = 0;
    bool snapshot_written = false;
    host::Frame out;  // its storage goes round between here and the writer
    host::Frame field;
    auto filter = [&](int n) {
        if (bottom) {
            // Both fields cover every row: only the size needs setting.
            if (out.width != source.width() || out.height != source.height() ||
                out.pixels.size() != static_cast<size_t>(source.width()) * source.height())
                out = host::Frame(source.width(), source.height());
            chain.process(n, field);
            weave_field(field, 0, out);
            bottom->process(n, field);
            weave_field(field, 1, out);
        } else {
            chain.process(n, out);
        }
        if (plan.snapshot && n == plan.snapshot->frame && !snapshot_written) {
            write_snapshot(plan.snapshot->path, source.frame(n), out);
            snapshot_written = true;
        }
        clip.writer->write(out, source.original(n));
        progress.update(++written);
    };
    // Each step only needs frame n itself: frames beyond it are read when a
    // plug-in asks for them (through the chain, so --mark auto sees them
    // first), and the reader thread keeps a few converted frames ready.
    // Holding more here would only add frames to memory.
    if (!order.empty()) {
        for (size_t k = 0; k < order.size(); ++k) {
            const int n = order[k];
            source.keep_from(keep[k]);
            source.release_before(keep[k]);
            if (source.frame_count(n) <= n) {
                if (source.error()) break;
                throw FileError(clip.in.name(), "has " + std::to_string(source.frames_read()) +
                                                    " frames; --order asks for frame " +
                                                    std::to_string(n));
            }
            filter(n);
        }
    } else {
        // The frames before the range are passed over unread, so that a run
        // that starts deep in a file (a segment of a long film) starts at
        // once. --mark auto must see them all: its detector starts at frame 0.
        if (!plan.auto_mark) {
            source.keep_from(range.first);
            source.release_before(range.first);
        }
        if (range.first > 0 && source.frame_count(range.first) <= range.first && !source.error()) {
            throw FileError(clip.in.name(), "has " + std::to_string(source.frames_read()) +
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
    chain.finish();
    if (bottom) bottom->finish();
    clip.writer->finish();
    progress.finish();
    // A read fault ends the stream; the frames before it are out, now report it.
    if (source.error()) std::rethrow_exception(source.error());
    // A snapshot of a frame a stream did not have fails the run, before any
    // output appears.
    if (plan.snapshot && !snapshot_written) {
        throw FileError(clip.in.name(), "has " + std::to_string(source.frames_read()) +
                                            " frames; --snapshot asks for frame " +
                                            std::to_string(plan.snapshot->frame));
    }
    clip.out->commit();
    if (!o.io.quiet) {
        // With the summary, so that a failed run's error stays its only line.
        if (!plan.auto_chain && !plan.auto_preset) print_applied_tracks(plan, chain);
        auto in_filter = chain.stats().in_filter;
        if (bottom) in_filter += bottom->stats().in_filter;
        print_summary(written, progress.seconds(),
                      std::chrono::duration<double>(in_filter).count());
        if (marking) {
            std::string cuts;
            for (int n : marking->cuts()) cuts += (cuts.empty() ? "" : ",") + std::to_string(n);
            std::fprintf(stderr, "ycfilter: scene cuts marked: %s\n",
                         cuts.empty() ? "none" : cuts.c_str());
        }
    }
    return 0;
}

// Whether the frames are filtered as fields (--fields on, or auto and the
// input says it is interlaced); then the second chain. Then the output.
void open_fields(RunPlan& plan, const RunOptions& o, Clip& clip, LoadedChain& loaded) {
    const Y4mHeader* header = clip.reader->y4m_header();
    plan.fields = plan.fields_on || (o.fields == "auto" && header != nullptr &&
                                     header->interlaced && plan.order.empty());
    if (plan.fields && clip.reader->height() < 2)
        throw FileError(clip.in.name(), "frames of one row have no second field");
    if (plan.fields) open_bottom_chain(plan, o.threads, loaded);
    IoOptions io = o.io;
    io.fields = plan.fields;
    open_output(clip, io);
    // The writer is then the only reader of the input pictures; --mark auto's
    // detector looks at them too, on every frame alike.
    if (!plan.auto_mark) clip.reader->originals_only_where_needed(true);
}

// The noise and kind of shot of each scene. A file is read through once
// before the run (luma of every frame for the cuts, a sample of frames
// measured); a stream only in its first frames, which the run then takes from
// memory, and its first scene's settings serve the whole stream.
std::vector<AutoScene> measure_scenes(const RunPlan& plan, const RunOptions& o, Clip& clip) {
    ClipEstimateSettings settings;
    if (plan.auto_mark) settings.cuts = plan.cuts;  // the cuts --mark auto marks
    std::vector<SceneNoise> scenes;
    if (clip.in.is_stdin()) {
        auto prefix = std::make_unique<PrefixReader>(std::move(clip.reader), kAutoPrefixFrames);
        ClipNoiseEstimator estimator(settings);
        for (const SourceFrame& frame : prefix->prefix()) estimator.push(frame);
        scenes = estimator.finish();
        if (!scenes.empty()) scenes.resize(1);
        clip.reader = std::move(prefix);
    } else {
        InputStream in = InputStream::open(o.io.input);
        std::unique_ptr<YcReader> reader = open_input_reader(in, o.io);
        scenes = estimate_clip_noise(*reader, settings);
    }
    if (scenes.empty()) throw FileError(clip.in.name(), "has no frames");
    return auto_scenes(scenes);
}

std::string frame_list_text(const std::set<int>& frames) {
    std::string text;
    for (auto it = frames.begin(); it != frames.end();) {
        int first = *it, last = first;
        while (++it != frames.end() && *it == last + 1) last = *it;
        text += (text.empty() ? "" : ",") + std::to_string(first);
        if (last > first) text += "-" + std::to_string(last);
    }
    return text;
}

// The explicit command line that does what this automatic run does: the
// chosen chain and every chosen track, then the user's own options as given.
std::string explicit_command(const RunOptions& o, const RunPlan& plan,
                             const std::vector<std::string>& user_sets) {
    std::vector<std::string> args{"ycfilter"};
    auto option = [&](const char* name, const std::string& value) {
        if (value.empty()) return;
        args.push_back(name);
        args.push_back(value);
    };
    for (const std::string& folder : added_plugin_folders()) option("--plugin-dir", folder);
    for (const std::string& a : {std::string("run"), format_chain(plan.chain), std::string("-i"),
                                 o.io.input, std::string("-o"), o.io.output})
        args.push_back(a);
    option("--size", o.io.size);
    option("--format", o.io.format);
    option("--output-format", o.io.output_format);
    option("--fps", o.io.fps);
    option("--sar", o.io.sar);
    if (o.io.quiet) args.push_back("-q");
    if (o.threads > 0) option("--threads", std::to_string(o.threads));
    option("--frames", o.frames);
    const std::string marked = frame_list_text(plan.marked);
    option("--mark", !plan.auto_mark  ? marked
                     : marked.empty() ? std::string(kAutoMark)
                                      : std::string(kAutoMark) + "," + marked);
    option("--cut-threshold", o.cut_threshold);
    option("--unsaved", o.unsaved);
    option("--snapshot", o.snapshot);
    for (const auto& set : plan.tracks) {
        if (!set.stage) continue;  // the user's own come below, as given
        option("--set", std::to_string(*set.stage + 1) + ":" + set.value.name + "=" +
                            std::to_string(set.value.value));
    }
    for (const std::string& text : user_sets) option("--set", text);
    for (const std::string& text : o.checks) option("--check", text);
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + shell_quoted(a);
    return line;
}

int run_auto(RunPlan& plan, const RunOptions& o) {
    std::unique_ptr<Clip> clip = open_input(o.io);
    const std::vector<AutoScene> scenes = measure_scenes(plan, o, *clip);

    std::string family, stage_name;
    if (plan.auto_preset) {
        stage_name = plan.chain[0].plugin;
        const auto plugin = load_plugin(stage_name);
        family = plugin->table().display_name;
    }
    const AutoChain chosen = plan_auto_chain(scenes, family, stage_name);

    // The chosen values first, then the user's --set values: plain, since
    // every stage of --preset auto is the one plug-in named.
    std::vector<StageSetting<Assignment>> tracks;
    for (size_t k = 0; k < chosen.tracks.size(); ++k)
        for (const TrackSetting& t : chosen.tracks[k])
            tracks.push_back({static_cast<int>(k), Assignment{t.track, t.value}});
    std::vector<std::string> user_sets;
    for (size_t i = 0; i < plan.tracks.size(); ++i) {
        StageSetting<Assignment> set = plan.tracks[i];
        set.stage.reset();
        tracks.push_back(set);
        user_sets.push_back(set.value.name + "=" + std::to_string(set.value.value));
    }
    plan.tracks = std::move(tracks);
    for (auto& check : plan.checks) check.stage.reset();
    plan.chain = chosen.chain;
    // Each scene starts afresh, as --mark auto would have it.
    if (!plan.auto_mark)
        for (const AutoScene& scene : scenes)
            if (scene.first > 0) plan.marked.insert(scene.first);

    if (!o.io.quiet || o.explain) {
        for (const AutoScene& scene : scenes) {
            const std::string frames =
                std::to_string(scene.first) + "-" +
                (scene.last >= 0 ? std::to_string(scene.last) : std::string());
            std::fprintf(
                stderr,
                "ycfilter: auto: frames %s%s: noise %.1f luma, %.1f chroma (8-bit "
                "levels), %s: %s\n",
                frames.c_str(),
                clip->in.is_stdin() ? " (measured on the stream's first frames)" : "",
                scene.sigma_y, scene.sigma_c, scene.still ? "still shot" : "moving camera",
                describe(auto_settings(scene.sigma_y, scene.sigma_c, scene.still, family)).c_str());
        }
    }
    if (o.explain) {
        std::printf("%s\n", explicit_command(o, plan, user_sets).c_str());
        return 0;
    }
    LoadedChain loaded = open_chain(plan, o.threads);
    open_fields(plan, o, *clip, loaded);
    return filter_frames(plan, o, loaded, *clip);
}

int run(const RunOptions& o) {
    RunPlan plan = validate(o);
    if (plan.auto_chain || plan.auto_preset) return run_auto(plan, o);
    LoadedChain loaded = open_chain(plan, o.threads);
    check_output_options(o.io);  // before a file is opened
    std::unique_ptr<Clip> clip = open_input(o.io);
    open_fields(plan, o, *clip, loaded);
    return filter_frames(plan, o, loaded, *clip);
}

}  // namespace

Command add_run_command(CLI::App& app) {
    auto o = std::make_shared<RunOptions>();
    CLI::App* cmd = app.add_subcommand("run", "Filter a clip with a plug-in or a chain of them");
    cmd->add_option("--preset-file", o->preset_file,
                    "FILE: the chain and its settings from a preset file (as ycfilter tune "
                    "saves it) instead of PLUGIN; --set and --check apply after it");
    cmd->add_option(
        "PLUGIN", o->chain,
        "Plug-in name (any case) or path; a chain A,B,... applied left to right (a stage "
        "NAME@A-B works on frames A-B only and passes the others through); or auto: "
        "plug-ins, passes and tracks chosen per scene from the measured noise");
    add_io_options(*cmd, o->io);
    cmd->add_option("--set", o->sets,
                    "Track value, one per --set (repeat it for more); N: addresses stage N of a "
                    "chain, without it every stage whose plug-in has that track")
        ->type_name("[N:]NAME=VALUE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    cmd->add_option("--check", o->checks,
                    "Check box, one per --check (repeat it for more); N: as for --set")
        ->type_name("[N:]NAME=0|1")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    cmd->add_option("--preset", o->presets,
                    "light, medium or strong: preset track values, applied before --set, to "
                    "stage N or every stage; auto: the plug-in's tracks chosen per scene from "
                    "the measured noise")
        ->type_name("[N:]LEVEL")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    cmd->add_option("--threads", o->threads, "Worker threads (default: all hardware threads)");
    cmd->add_option("--order", o->order,
                    "Frames in call order, e.g. 0-9,12,11; one output frame per call "
                    "(a single plug-in only)");
    cmd->add_option("--frames", o->frames, "Only frames A-B (or A- to the end)");
    cmd->add_option("--mark", o->mark,
                    "Frames with the marked flag (LIST); auto: the scene cuts detected; "
                    "auto,LIST: both");
    cmd->add_option("--unsaved", o->unsaved,
                    "Frames left out of the output as the plug-in sees it (LIST)");
    cmd->add_option("--cut-threshold", o->cut_threshold,
                    "With --mark auto: ABS[:FACTOR]; frame n is a cut when the mean "
                    "absolute difference of 4x4 luma block means to frame n-1 (8-bit "
                    "levels) exceeds both ABS and FACTOR times the median of the last 10 "
                    "differences (default 20:3)");
    cmd->add_option("--snapshot", o->snapshot,
                    "N:FILE.png: frame N before and after the filter, side by side");
    cmd->add_option("--fields", o->fields,
                    "on: each frame split into its two fields, the top fields filtered as one "
                    "half-height clip and the bottom fields as another, then woven back; auto "
                    "(default): on for Y4M input marked interlaced; off: whole frames")
        ->type_name("[auto|on|off]")
        ->expected(0, 1);
    cmd->add_flag("--progress", o->progress,
                  "Progress also when stderr is no terminal (a log): a line of frames, fps and "
                  "time left every 2 s and at the end; also with -q");
    cmd->add_flag("--explain", o->explain,
                  "With run auto or --preset auto: print the explicit command line that does "
                  "the same (the chosen chain and tracks) instead of filtering");
    cmd->footer([] {
        std::ostringstream os;
        os << "--mark auto marks the scene cuts it detects, so that the temporal plug-ins "
              "restart their history there.\n\n"
              "In a chain every stage sees the same marked and left-out frames, and stage N's "
              "input of frame n is stage N-1's output of frame n.\n\n";
        print_presets(os);
        return os.str();
    });
    return {cmd, [o] { return run(*o); }};
}

}  // namespace bd::cli
