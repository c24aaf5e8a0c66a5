// The settings side of the tuning page: the chain loaded and set from the
// command line, the changes the page sends, and what the page shows of the
// settings (its state, the command box, the preset file it saves).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <list>
#include <map>
#include <utility>

#include "analysis/presets.h"
#include "analysis/quality.h"
#include "cli/arg_parse.h"
#include "cli/plugin_notes.h"
#include "cli/plugin_paths.h"
#include "cli/preset_file.h"
#include "host/chain.h"
#include "tune/tune_preview.h"

namespace bd::tune {

using analysis::auto_chroma_settings;
using analysis::auto_settings;
using analysis::AutoScene;
using analysis::parse_preset;
using analysis::preset_settings;
using analysis::PresetLevel;
using analysis::SceneNoise;
using analysis::TrackSetting;
using cli::added_plugin_folders;
using cli::Assignment;
using cli::control_meaning;
using cli::format_chain;
using cli::format_preset_file;
using cli::list_names;
using cli::parse_assignment;
using cli::parse_stage_address;
using cli::PlanePath;
using cli::plugin_description;
using cli::PresetStage;
using cli::resolve_plugin;
using cli::shell_quoted;
using cli::StageAddressed;
using host::StageChoice;
using video::ArgError;
using video::OutputStream;
using video::Y4mHeader;

namespace {

// Linear search of a plug-in's name table; the first match wins. Returns -1 when name is not among
// the first count entries, and callers treat -1 as unknown.
int index_of(const char* const* names, int count, std::string_view name) {
    for (int i = 0; i < count; ++i)
        if (name == names[i]) return i;
    return -1;
}

std::string output_name(const std::string& input) {
    const size_t slash = input.find_last_of('/');
    const size_t dot = input.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return input + ".tuned.y4m";
    return input.substr(0, dot) + ".tuned" + input.substr(dot);
}

// Throws a 400 when the value is absent, not a whole number, or outside lo..hi; the message shows
// the value as it was sent.
int json_int(const Json* v, const char* what, int lo, int hi) {
    if (v == nullptr) throw RequestError(400, std::string("no \"") + what + "\" given");
    // An integer of any size, or a number written with a fraction or an
    // exponent whose value is whole (16.0, 1e1): JSON does not tell them apart.
    const double number = v->is_number() ? v->get<double>() : 0.5;
    // A string, boolean, array or null was mapped to 0.5 above, so it fails here as "must be an
    // integer".
    if (number != std::floor(number))
        throw RequestError(400, std::string("\"") + what + "\" must be an integer");
    // The range test runs on the double, before the cast, so a huge value such as 1e30 is refused
    // instead of wrapping into an int.
    if (number < lo || number > hi)
        throw RequestError(400, std::string("\"") + what + "\" " + v->dump() + " is outside " +
                                    std::to_string(lo) + ".." + std::to_string(hi));
    return static_cast<int>(number);
}

std::string json_string(const Json* v, const char* what) {
    // An absent member and a non-string value both get the same 400, naming the member.
    if (v == nullptr || !v->is_string())
        throw RequestError(400, std::string("\"") + what + "\" must be a string");
    return v->get<std::string>();
}

}  // namespace

// When a stage's path has one stage, the name is the plug-in alone. Otherwise the stage is
// numbered from 1 within its own path, with a path prefix only under native chroma. With luma
// stages 0 and 1 and a single chroma stage 2, k = 1 gives "luma path: stage 2 (P)" and k = 2 gives
// "chroma path: P".
std::string TunePreview::stage_name(size_t k) const {
    const size_t stages = path_stages(in_chroma_path(k));
    const std::string path = !native_ ? "" : in_chroma_path(k) ? "chroma path: " : "luma path: ";
    return path + (stages == 1 ? chain_[k].plugin
                               : "stage " + std::to_string(index_in_path(k) + 1) + " (" +
                                     chain_[k].plugin + ")");
}

// Loads the plug-ins of chain_ and sets their values: the preset file's or
// the automatic choice, then --set and --check, each checked as `run` checks
// it.
void TunePreview::set_up_chain(const std::vector<std::vector<TrackSetting>>& initial,
                               const std::string& where) {
    // paths records each plug-in file loaded so far. The first use of a file goes through load; a
    // repeated file, or any stage of the chroma path, goes through load_instance.
    std::set<std::string> paths;
    for (size_t k = 0; k < chain_.size(); ++k) {
        const StageChoice& choice = chain_[k];
        const std::string path = resolve_plugin(choice.plugin);
        // Each path has plug-in instances of its own, as in run.
        const bool again = !paths.insert(path).second || in_chroma_path(k);
        plugins_.push_back(again ? host::Plugin::load_instance(path, choice.plugin)
                                 : host::Plugin::load(path, choice.plugin));
        const FilterTable& t = plugins_.back()->table();
        // Every stage starts at its plug-in's defaults. settings_.tracks[k] and checks[k] follow
        // the plug-in's name tables, and stage k lines up across chain_, plugins_ and settings_.
        settings_.tracks.emplace_back(t.track_defaults, t.track_defaults + t.track_count);
        settings_.checks.emplace_back(t.check_defaults, t.check_defaults + t.check_count);
        // One temporal stage makes the whole chain temporal, which command() turns into --mark
        // auto.
        if (t.flags & kFlagTemporal) temporal_ = true;
    }

    // Sets one named control of stage k: a track, or a check box when check_box is true. An
    // unknown name returns false, so the caller can try the other kind or other stages. A known
    // name with a value out of range throws an ArgError naming where and the stage. A check box
    // takes only 0 or 1.
    auto set_value = [&](size_t k, const std::string& name, int v, bool check_box,
                         const std::string& where) {
        const FilterTable& t = plugins_[k]->table();
        if (!check_box) {
            const int i = index_of(t.track_names, t.track_count, name);
            if (i < 0) return false;
            if (v < t.track_minimums[i] || v > t.track_maximums[i])
                throw ArgError(where + stage_name(k) + ": " + name + "=" + std::to_string(v) +
                               " is outside " + std::to_string(t.track_minimums[i]) + ".." +
                               std::to_string(t.track_maximums[i]));
            settings_.tracks[k][static_cast<size_t>(i)] = v;
            return true;
        }
        const int i = index_of(t.check_names, t.check_count, name);
        if (i < 0) return false;
        if (v != 0 && v != 1)
            throw ArgError(where + stage_name(k) + ": check box " + name + " takes 0 or 1, not " +
                           std::to_string(v));
        settings_.checks[k][static_cast<size_t>(i)] = v;
        return true;
    };
    // Each initial value is tried as a track first, then as a check box, and a name that is
    // neither throws. Stages past the end of initial keep their defaults.
    for (size_t k = 0; k < initial.size(); ++k)
        for (const TrackSetting& v : initial[k])
            if (!set_value(k, v.track, v.value, false, where) &&
                !set_value(k, v.track, v.value, true, where))
                throw ArgError(where + stage_name(k) + ": no track or check box named '" + v.track +
                               "'");
    // Every --set is applied before any --check, each list in command-line order, so a later
    // assignment to the same control wins.
    for (const bool check_box : {false, true}) {
        for (const std::string& text : check_box ? setup_.checks : setup_.sets) {
            const char* option = check_box ? "--check" : "--set";
            const std::pair<PlanePath, std::string> addressed_path =
                cli::parse_plane_path(text, option);
            const PlanePath path = addressed_path.first;
            const std::string& rest = addressed_path.second;
            if (path == PlanePath::kChroma && !native_)
                throw ArgError(std::string(option) + " " + text +
                               ": there is a chroma path only with --chroma native");
            // Without native chroma every stage belongs to the one chain, so the path is treated
            // as the luma path's.
            const bool chroma = native_ && path == PlanePath::kChroma;
            const StageAddressed a = parse_stage_address(rest);
            const Assignment value = parse_assignment(a.text);
            const size_t stages = path_stages(chroma);
            // a.stage counts from 1, so only a number above the path's stage count is refused
            // here: a stage of 3 in a chain of 2 throws "the chain has 2 stages".
            if (a.stage && static_cast<size_t>(*a.stage) > stages)
                throw ArgError(std::string(option) + " " + text + ": the " +
                               (chroma ? "chroma chain" : "chain") + " has " +
                               std::to_string(stages) + (stages == 1 ? " stage" : " stages"));
            // Without a path a setting goes to both paths; a stage number
            // without one means the luma path's when the chroma path has a
            // chain of its own.
            auto addressed = [&](size_t k) {
                const bool in_chroma = in_chroma_path(k);
                if (path == PlanePath::kLuma && in_chroma) return false;
                if (path == PlanePath::kChroma && !in_chroma) return false;
                if (path == PlanePath::kBoth && in_chroma && a.stage && own_chroma_) return false;
                // With a stage number, k matches when its 0-based place in its path is that number
                // minus 1: --set 2:NAME=5 reaches index_in_path 1 of each path it addresses.
                return !a.stage || index_in_path(k) == static_cast<size_t>(*a.stage - 1);
            };
            // An assignment reaches every addressed stage that has the name. It fails only when
            // none of them has it, so a stage that lacks the name is skipped without complaint.
            bool found = false;
            std::optional<size_t> first;
            for (size_t k = 0; k < chain_.size(); ++k)
                if (addressed(k)) {
                    if (!first) first = k;
                    found |= set_value(k, value.name, value.value, check_box, "");
                }
            if (!found) {
                // first is empty only when no stage was addressed; the names of stage 0 are listed
                // then.
                const FilterTable& t = plugins_[first.value_or(0)]->table();
                throw ArgError(std::string(option) + " " + text + ": no " +
                               (check_box ? "check box" : "track") + " named '" + value.name +
                               "' (" +
                               (check_box ? list_names(t.check_names, t.check_count)
                                          : list_names(t.track_names, t.track_count)) +
                               ")");
            }
        }
    }
}

// Applies one change to the copy s and never to settings_, so a throw leaves the live settings
// untouched. An unknown path, stage or name is answered 404; a malformed value is answered 400.
void TunePreview::apply_change(Settings& s, const Json& change) const {
    if (!change.is_object()) throw RequestError(400, "a change must be a JSON object");
    bool chroma = false;
    if (const Json* path = json_member(change, "path")) {
        const std::string name = json_string(path, "path");
        if (name != "luma" && name != "chroma")
            throw RequestError(404, "unknown path '" + name + "' (luma or chroma)");
        if (name == "chroma" && !native_)
            throw RequestError(404, "there is no chroma path: the previews filter whole frames");
        chroma = name == "chroma";
    }
    const std::string chain = !native_ ? "the chain" : chroma ? "the chroma path" : "the luma path";
    const int stages = static_cast<int>(path_stages(chroma));
    const Json* stage_value = json_member(change, "stage");
    // A number outside 0..stages-1 gets a 404 here that lists the valid range, before json_int,
    // which would answer 400. Non-numbers and fractions are left to json_int. For example, stage 3
    // in a 2-stage chain gives "unknown stage 3 (the chain has 2 stages: 0..1)".
    if (stage_value && stage_value->is_number() &&
        (stage_value->get<double>() < 0 || stage_value->get<double>() >= stages))
        throw RequestError(
            404,
            "unknown stage " + stage_value->dump() + " (" + chain + " has " +
                std::to_string(stages) +
                (stages == 1 ? " stage: 0)" : " stages: 0.." + std::to_string(stages - 1) + ")"));
    // k is the stage's index in the whole chain_, with the chroma path's stages offset by
    // luma_stages_: stage 0 of the chroma path, after 2 luma stages, is k = 2.
    const size_t k = static_cast<size_t>(json_int(stage_value, "stage", 0, stages - 1)) +
                     (chroma ? luma_stages_ : 0);
    // As the request counts: from 0.
    const std::string stage = (native_ ? (chroma ? "chroma path " : "luma path ") : "") +
                              std::string("stage ") + std::to_string(index_in_path(k)) + " (" +
                              chain_[k].plugin + ")";
    const FilterTable& t = plugins_[k]->table();
    // The first of "track", "check" and "preset" that is present decides the kind of change; the
    // others in the same object are ignored.
    if (const Json* track = json_member(change, "track")) {
        const std::string name = json_string(track, "track");
        const int i = index_of(t.track_names, t.track_count, name);
        if (i < 0) throw RequestError(404, stage + " has no track '" + name + "'");
        // The value must lie within this track's own minimum..maximum, otherwise the whole change
        // list fails.
        s.tracks[k][static_cast<size_t>(i)] = json_int(json_member(change, "value"), "value",
                                                       t.track_minimums[i], t.track_maximums[i]);
    } else if (const Json* check = json_member(change, "check")) {
        const std::string name = json_string(check, "check");
        const int i = index_of(t.check_names, t.check_count, name);
        if (i < 0) throw RequestError(404, stage + " has no check box '" + name + "'");
        s.checks[k][static_cast<size_t>(i)] = json_int(json_member(change, "value"), "value", 0, 1);
    } else if (const Json* preset = json_member(change, "preset")) {
        const std::string level = json_string(preset, "preset");
        std::vector<TrackSetting> values;
        // "default" restores both the tracks and the check boxes of the stage; every other preset
        // touches only tracks.
        if (level == "default") {
            s.tracks[k].assign(t.track_defaults, t.track_defaults + t.track_count);
            s.checks[k].assign(t.check_defaults, t.check_defaults + t.check_count);
            return;
        }
        if (level == "auto") {
            // "frame" picks the scene whose measured noise drives the automatic values, and .at(0)
            // takes the first stage's settings of that result.
            const int n = json_int(json_member(change, "frame"), "frame", 0, frames() - 1);
            const AutoScene& scene = scene_of(n);
            try {
                // A chroma path's stage from the chroma planes' noise.
                values = (chroma ? auto_chroma_settings(scene.sigma_c, scene.still, t.display_name)
                                 : auto_settings(scene.sigma_y, scene.sigma_c, scene.still,
                                                 t.display_name))
                             .at(0)
                             .tracks;
            } catch (const ArgError& e) {
                // An ArgError from the automatic choice becomes a 400 carrying its message.
                throw RequestError(400, e.what());
            }
        } else if (const std::optional<PresetLevel> l = parse_preset(level)) {
            const std::vector<TrackSetting>* p = preset_settings(t.display_name, *l);
            // preset_settings returns null for a plug-in without presets, which is answered 400.
            if (p == nullptr) throw RequestError(400, chain_[k].plugin + " has no presets");
            values = *p;
        } else {
            throw RequestError(
                400, "unknown preset '" + level + "' (light, medium, strong, auto or default)");
        }
        // Preset values for tracks the plug-in lacks are skipped. Each value is clamped into its
        // track's range instead of refused, unlike a single track change.
        for (const TrackSetting& v : values) {
            const int i = index_of(t.track_names, t.track_count, v.track);
            if (i >= 0)
                s.tracks[k][static_cast<size_t>(i)] =
                    std::clamp(v.value, t.track_minimums[i], t.track_maximums[i]);
        }
    } else {
        throw RequestError(400, "a change names a \"track\", a \"check\" or a \"preset\"");
    }
}

// Under settings_mutex_, every change goes to a copy. Only when all of them succeed does the copy
// replace settings_, with the version one higher, so a failing list leaves both values and version
// as they were. An empty list still moves the version on.
void TunePreview::apply_changes(const std::vector<Json>& changes) {
    std::lock_guard lock(settings_mutex_);
    Settings s = settings_;
    for (const Json& change : changes) apply_change(s, change);
    s.version = settings_.version + 1;
    settings_ = std::move(s);
}

// Builds the run command from one snapshot of the settings: the luma (or only) chain as run's
// chain, the chroma chain only when it was given apart, then a --set or --check for each control
// that differs from its plug-in's default. Every word is shell-quoted.
std::string TunePreview::command() const {
    const Settings s = settings();
    std::vector<std::string> args{"ycfilter"};
    for (const std::string& folder : added_plugin_folders()) {
        args.push_back("--plugin-dir");
        args.push_back(folder);
    }
    // chain_ holds the luma path's stages first, so its first luma_stages_ entries are the luma
    // chain, or the whole chain without native chroma.
    const std::vector<StageChoice> luma(chain_.begin(),
                                        chain_.begin() + static_cast<long>(luma_stages_));
    for (const std::string& a : {std::string("run"), format_chain(luma), std::string("-i"),
                                 setup_.input, std::string("-o"), output_name(setup_.input)})
        args.push_back(a);
    if (!setup_.size.empty()) args.insert(args.end(), {"--size", setup_.size});
    if (!setup_.format.empty()) args.insert(args.end(), {"--format", setup_.format});
    if (native_) {
        args.insert(args.end(), {"--chroma", "native"});
        if (own_chroma_)
            args.insert(
                args.end(),
                {"--chroma-chain",
                 format_chain({chain_.begin() + static_cast<long>(luma_stages_), chain_.end()})});
    }
    // The cuts the previews mark; a chain without a history is not affected.
    if (temporal_) args.insert(args.end(), {"--mark", "auto"});
    // The previews filter whole frames; run would split interlaced ones.
    if (const Y4mHeader* header = clip_->y4m_header(); header && header->interlaced)
        args.insert(args.end(), {"--fields", "off"});
    // Stage addresses follow run's syntax: a "luma:" or "chroma:" prefix under native chroma, and
    // a number such as "2:" only when that path has more than one stage. Stage 1 of two luma
    // stages gives --set luma:1:NAME=V.
    for (size_t k = 0; k < chain_.size(); ++k) {
        const FilterTable& t = plugins_[k]->table();
        // Each path's stages by their path and, in a chain, their number.
        const size_t stages = path_stages(in_chroma_path(k));
        const std::string stage = (native_ ? (in_chroma_path(k) ? "chroma:" : "luma:") : "") +
                                  (stages > 1 ? std::to_string(index_in_path(k) + 1) + ":" : "");
        for (int i = 0; i < t.track_count; ++i)
            if (s.tracks[k][static_cast<size_t>(i)] != t.track_defaults[i])
                args.insert(args.end(),
                            {"--set", stage + t.track_names[i] + "=" +
                                          std::to_string(s.tracks[k][static_cast<size_t>(i)])});
        for (int i = 0; i < t.check_count; ++i)
            if (s.checks[k][static_cast<size_t>(i)] != t.check_defaults[i])
                args.insert(args.end(),
                            {"--check", stage + t.check_names[i] + "=" +
                                            std::to_string(s.checks[k][static_cast<size_t>(i)])});
    }
    std::string line;
    for (const std::string& a : args) {
        if (!line.empty()) line += ' ';
        line += shell_quoted(a);
    }
    return line;
}

// Writes every control, default or not, unlike command(), which lists only the changed ones.
std::string TunePreview::preset_text() const {
    const Settings s = settings();
    std::vector<PresetStage> stages;
    for (size_t k = 0; k < chain_.size(); ++k) {
        const FilterTable& t = plugins_[k]->table();
        // With native chroma every chroma stage is written as one, which
        // also tells run to take that path.
        PresetStage stage{chain_[k], {}, in_chroma_path(k)};
        for (int i = 0; i < t.track_count; ++i)
            stage.values.push_back({t.track_names[i], s.tracks[k][static_cast<size_t>(i)]});
        for (int i = 0; i < t.check_count; ++i)
            stage.values.push_back({t.check_names[i], s.checks[k][static_cast<size_t>(i)]});
        stages.push_back(std::move(stage));
    }
    return format_preset_file(stages);
}

// Answers 409 when no --save-to was given. Otherwise the text is made first, then written and
// committed through OutputStream, and the file's name is returned.
std::string TunePreview::save() const {
    if (setup_.save_to.empty())
        throw RequestError(409, "no file to save to: start tune with --save-to FILE");
    const std::string text = preset_text();
    OutputStream out = OutputStream::open(setup_.save_to);
    out.write(text.data(), text.size());
    out.commit();
    return setup_.save_to;
}

std::string TunePreview::state_json() const {
    // Version and values come from one snapshot, so they agree with each other in the answer.
    const Settings s = settings();
    const auto text_or_null = [](const std::string& text) {
        return text.empty() ? JsonAnswer(nullptr) : JsonAnswer(text);
    };
    JsonAnswer j;
    j["version"] = s.version;
    j["input"] = clip_->name();
    j["width"] = clip_->width();
    j["height"] = clip_->height();
    j["frames"] = frames();
    j["warmup"] = setup_.warmup;
    j["temporal"] = temporal_;
    // With native chroma: the chroma planes' size, which the chroma path
    // filters (the luma path filters the picture's).
    if (native_) {
        const video::PictureFormat& f = clip_->y4m_header()->format;
        j["chroma"] = {{"width", f.chroma_width()}, {"height", f.chroma_height()}};
    } else {
        j["chroma"] = nullptr;
    }
    j["reference"] = reference_ ? JsonAnswer(reference_->name()) : JsonAnswer(nullptr);
    j["save_to"] = text_or_null(setup_.save_to);
    // cuts_ is a std::set, so the cut frames are listed in ascending order without duplicates.
    j["cuts"] = cuts_;
    JsonAnswer& scenes = j["scenes"] = JsonAnswer::array();
    // scenes_ and auto_scenes_ are read with the same index i, so they hold one entry per scene in
    // the same order. Each sigma is rounded to 2 places, or null where it was not measured.
    for (size_t i = 0; i < scenes_.size(); ++i) {
        const SceneNoise& sc = scenes_[i];
        JsonAnswer sigma = JsonAnswer::array();
        for (const std::optional<double>& v : sc.sigma)
            sigma.push_back(v ? json_rounded(*v, 2) : JsonAnswer(nullptr));
        scenes.push_back({{"first", sc.first},
                          {"last", sc.last},
                          {"sigma", std::move(sigma)},
                          {"still", auto_scenes_[i].still}});
    }
    JsonAnswer& stages = j["stages"] = JsonAnswer::array();
    for (size_t k = 0; k < chain_.size(); ++k) {
        const FilterTable& t = plugins_[k]->table();
        // The stage is formatted as run would write it; whatever follows its '@' is shown as the
        // stage's frames, and the string is empty when there is no '@'.
        const std::string chain = format_chain({chain_[k]});
        const size_t at = chain.find('@');
        JsonAnswer tracks = JsonAnswer::array(), checks = JsonAnswer::array();
        for (int i = 0; i < t.track_count; ++i) {
            std::string about = control_meaning(t.display_name, t.track_names[i]);
            // The luma path carries luma in every channel and filters them
            // all with the luma strengths.
            const std::string name = t.track_names[i];
            // Under native chroma, a luma-path track whose name starts with chroma_str and has a
            // luma_ twin is described as unused. substr(7) drops "chroma_", so chroma_strength is
            // paired with luma_strength.
            if (native_ && !in_chroma_path(k) && name.rfind("chroma_str", 0) == 0 &&
                index_of(t.track_names, t.track_count, "luma_" + name.substr(7)) >= 0)
                about = "not used in the luma path, which takes luma_" + name.substr(7) +
                        " for every channel";
            tracks.push_back({{"name", t.track_names[i]},
                              {"min", t.track_minimums[i]},
                              {"max", t.track_maximums[i]},
                              {"default", t.track_defaults[i]},
                              {"value", s.tracks[k][static_cast<size_t>(i)]},
                              {"about", about}});
        }
        for (int i = 0; i < t.check_count; ++i)
            checks.push_back({{"name", t.check_names[i]},
                              {"default", t.check_defaults[i]},
                              {"value", s.checks[k][static_cast<size_t>(i)]},
                              {"about", control_meaning(t.display_name, t.check_names[i])}});
        // "presets" tells whether preset_settings has the light level for this plug-in, which the
        // page uses to decide whether to offer presets at all.
        stages.push_back(
            {{"path",
              native_ ? JsonAnswer(in_chroma_path(k) ? "chroma" : "luma") : JsonAnswer(nullptr)},
             {"stage", index_in_path(k)},
             {"plugin", chain_[k].plugin},
             {"name", t.display_name},
             {"about", plugin_description(t.display_name)},
             {"frames", at == std::string::npos ? std::string() : chain.substr(at + 1)},
             {"temporal", (t.flags & kFlagTemporal) != 0},
             {"presets", preset_settings(t.display_name, PresetLevel::light) != nullptr},
             {"tracks", std::move(tracks)},
             {"checks", std::move(checks)}});
    }
    // The command line comes from its own call to settings(), after the values above were read.
    j["command"] = command();
    return json_text(j);
}

}  // namespace bd::tune
