/*
 * Builds the filter chains a run needs from its RunPlan and readies them before any frame is
 * filtered. open_chain and open_bottom_chain both load each stage's plug-in into a host::Chain,
 * then attach a camera tracker when asked, write the settings into each session and pass on the
 * unsaved frames; the bottom chain of a field run uses a private instance of every plug-in.
 * open_fields decides whether frames go through as fields, opens the second chain if so, and only
 * then opens the output.
 */
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analysis/global_motion.h"
#include "analysis/presets.h"
#include "cli/plugin_notes.h"
#include "cli/plugin_paths.h"
#include "cli/run_steps.h"
#include "video/clip_io.h"

namespace bd::cli {

using analysis::apply_settings;
using analysis::preset_settings;
using video::ArgError;
using video::FileError;
using video::Y4mHeader;

namespace {

// Presets first, then a preset file's values, then the --set and --check
// values in the order given.
void apply_settings(const RunPlan& plan, host::Chain& chain) {
    // The settings go in as four passes: preset-file values, then presets, then --set tracks, then
    // --check boxes, each pass ending before the next. A setting naming a stage fails loudly
    // there; a plain one is offered to every stage.
    const size_t stages = chain.size();
    // Stage numbers here are zero-based (plan_run subtracts one from the number typed), so a
    // setting given for stage 2 matches only k == 1; one without a stage matches every k.
    auto applies = [](const auto& setting, size_t k) {
        return !setting.stage || static_cast<size_t>(*setting.stage) == k;
    };
    // Preset-file values always carry the stage index plan_run gave them, so the stage is read
    // without a test; a name is tried as a track, then as a check box, and one that is neither
    // stops the run with both name lists.
    for (const auto& value : plan.file_values) {
        const size_t k = static_cast<size_t>(*value.stage);
        const host::Plugin& plugin = chain.plugin(k);
        const FilterTable& t = plugin.table();
        const std::string& name = value.value.name;
        const int v = value.value.value;
        const std::string where = "preset file: " + stage_name(plan, k) + ": ";
        if (const int i = plugin.track_index(name); i >= 0) {
            // Both ends of the plug-in's range are allowed: with 0..100, 0 and 100 pass and 101
            // throws.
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
            // Presets are looked up by display name; a plain --preset on a chain throws at the
            // first stage that has none, even if other stages have some.
            const char* display = chain.plugin(k).table().display_name;
            if (preset_settings(display, preset.value) == nullptr)
                throw ArgError(stage_name(plan, k) + ": has no presets");
            apply_settings(chain.session(k), display, preset.value);
        }
    }
    // A --set without a stage passes over stages lacking the track and sets the rest, each checked
    // against its own limits; on a two-stage chain where only stage 2 has the track, stage 1 is
    // skipped and found becomes true at stage 2.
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
        // No stage took the value: a one-stage chain reports that plug-in's track list, a longer
        // chain only that no stage has the name.
        if (!found) {
            const FilterTable& t = chain.plugin(0).table();
            throw ArgError(stages == 1
                               ? stage_name(plan, 0) + ": no track named '" + set.value.name +
                                     "' (tracks: " + list_names(t.track_names, t.track_count) + ")"
                               : plan.path_label + "no stage of the chain has a track named '" +
                                     set.value.name + "'");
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
            throw ArgError(stages == 1
                               ? stage_name(plan, 0) + ": no check box named '" + check.value.name +
                                     "' (check boxes: " + list_names(t.check_names, t.check_count) +
                                     ")"
                               : plan.path_label + "no stage of the chain has a check box named '" +
                                     check.value.name + "'");
        }
    }
}

// With --motion auto, a chain with a temporal stage runs on a canvas that
// follows the camera; a chain of smoothers alone keeps nothing between
// frames and has nothing to gain.
void follow_motion(const RunPlan& plan, const std::vector<std::unique_ptr<host::Plugin>>& plugins,
                   host::Chain& chain) {
    // An unset --motion counts as off; at most one tracker is attached, since the loop returns at
    // the first temporal plug-in.
    if (!plan.motion.value_or(false)) return;
    for (const auto& p : plugins)
        if ((p->table().flags & kFlagTemporal) != 0) {
            chain.follow_motion(std::make_unique<analysis::CameraTracker>());
            return;
        }
}

// The second chain of a --fields run: every plug-in loaded once more as a
// private instance, so that no module state is shared with the first.
void open_bottom_chain(const RunPlan& plan, int threads, LoadedChain& loaded) {
    // Every stage goes through load_instance, even a plug-in the first chain already loaded; the
    // stages hold raw pointers into bottom_plugins, which owns the plug-ins.
    std::vector<host::Chain::Stage> stages;
    for (const StageChoice& choice : plan.chain) {
        loaded.bottom_plugins.push_back(
            host::Plugin::load_instance(resolve_plugin(choice.plugin), choice.plugin));
        stages.push_back({loaded.bottom_plugins.back().get(), host::FrameRanges(choice.ranges)});
    }
    loaded.bottom = std::make_unique<host::Chain>(stages, threads);
    follow_motion(plan, loaded.bottom_plugins, *loaded.bottom);
    apply_settings(plan, *loaded.bottom);
    loaded.bottom->set_unsaved(plan.unsaved);
}

}  // namespace

// With the label 'luma path: ', stage k = 1 of a three-stage chain whose plug-in is P reads 'luma
// path: stage 2 (P)'; a one-stage chain gives 'luma path: P'.
std::string stage_name(const RunPlan& plan, size_t k) {
    const std::string& name = plan.chain[k].plugin;
    return plan.path_label +
           (plan.chain.size() == 1 ? name : "stage " + std::to_string(k + 1) + " (" + name + ")");
}

LoadedChain open_chain(const RunPlan& plan, int threads, bool private_instances) {
    LoadedChain loaded;
    std::vector<host::Chain::Stage> stages;
    std::set<std::string> paths;
    for (const StageChoice& choice : plan.chain) {
        const std::string path = resolve_plugin(choice.plugin);
        // The first stage resolving to a file gets load; a later stage resolving to the same file,
        // or every stage under private_instances, gets load_instance. A chain A,B,A gives load,
        // load, load_instance.
        const bool again = !paths.insert(path).second || private_instances;
        loaded.plugins.push_back(again ? host::Plugin::load_instance(path, choice.plugin)
                                       : host::Plugin::load(path, choice.plugin));
        stages.push_back({loaded.plugins.back().get(), host::FrameRanges(choice.ranges)});
    }
    loaded.chain = std::make_unique<host::Chain>(stages, threads);
    follow_motion(plan, loaded.plugins, *loaded.chain);
    apply_settings(plan, *loaded.chain);
    loaded.chain->set_unsaved(plan.unsaved);
    return loaded;
}

// Whether the frames are filtered as fields (--fields on, or auto and the
// input says it is interlaced); then the second chain. Then the output.
void open_fields(RunPlan& plan, const RunOptions& o, Clip& clip, LoadedChain& loaded) {
    // In auto mode fields are used only when the reader has a Y4M header marked interlaced and no
    // --order was given; a null header keeps whole frames.
    const Y4mHeader* header = clip.reader->y4m_header();
    plan.fields = plan.fields_on || (o.fields == "auto" && header != nullptr &&
                                     header->interlaced && plan.order.empty());
    if (plan.fields && clip.reader->height() < 2)
        throw FileError(clip.in.name(), "frames of one row have no second field");
    // The second chain is opened before the output, which learns through io.fields how frames
    // arrive.
    if (plan.fields) open_bottom_chain(plan, o.threads, loaded);
    IoOptions io = o.io;
    io.fields = plan.fields;
    open_output(clip, io);
    // The writer is then the only reader of the input pictures; --mark auto's
    // detector looks at them too, on every frame alike.
    if (!plan.auto_mark) clip.reader->originals_only_where_needed(true);
}

}  // namespace bd::cli
