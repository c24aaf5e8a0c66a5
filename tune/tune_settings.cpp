// The settings side of the tuning page: the chain loaded and set from the
// command line, the changes the page sends, and what the page shows of the
// settings (its state, the command box, the preset file it saves).
#include "tune/tune_preview.h"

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

namespace bd::tune {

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
using cli::parse_assignment;
using cli::parse_stage_address;
using cli::plugin_description;
using cli::PresetStage;
using cli::list_names;
using cli::resolve_plugin;
using cli::shell_quoted;
using cli::StageAddressed;
using host::StageChoice;
using video::ArgError;
using video::OutputStream;
using video::Y4mHeader;

namespace {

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

int json_int(const Json* v, const char* what, int lo, int hi) {
    if (v == nullptr) throw RequestError(400, std::string("no \"") + what + "\" given");
    // An integer of any size, or a number written with a fraction or an
    // exponent whose value is whole (16.0, 1e1): JSON does not tell them apart.
    const double number = v->is_number() ? v->get<double>() : 0.5;
    if (number != std::floor(number))
        throw RequestError(400, std::string("\"") + what + "\" must be an integer");
    if (number < lo || number > hi)
        throw RequestError(400, std::string("\"") + what + "\" " + v->dump() + " is outside " +
                                    std::to_string(lo) + ".." + std::to_string(hi));
    return static_cast<int>(number);
}

std::string json_string(const Json* v, const char* what) {
    if (v == nullptr || !v->is_string())
        throw RequestError(400, std::string("\"") + what + "\" must be a string");
    return v->get<std::string>();
}

}  // namespace

// Loads the plug-ins of chain_ and sets their values: from the preset file,
// the automatic choice, --set and --check, in that order, each checked as
// `run` checks it.
void TunePreview::set_up_chain(const std::vector<PresetStage>& file,
                               const std::vector<std::vector<TrackSetting>>& chosen) {
    std::set<std::string> paths;
    for (const StageChoice& choice : chain_) {
        const std::string path = resolve_plugin(choice.plugin);
        const bool again = !paths.insert(path).second;
        plugins_.push_back(again ? host::Plugin::load_instance(path, choice.plugin)
                                 : host::Plugin::load(path, choice.plugin));
        const FilterTable& t = plugins_.back()->table();
        settings_.tracks.emplace_back(t.track_defaults, t.track_defaults + t.track_count);
        settings_.checks.emplace_back(t.check_defaults, t.check_defaults + t.check_count);
        if (t.flags & kFlagTemporal) temporal_ = true;
    }

    const size_t stages = chain_.size();
    auto stage_name = [&](size_t k) {
        return stages == 1 ? chain_[k].plugin
                           : "stage " + std::to_string(k + 1) + " (" + chain_[k].plugin + ")";
    };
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
    for (size_t k = 0; k < file.size(); ++k)
        for (const TrackSetting& v : file[k].values)
            if (!set_value(k, v.track, v.value, false, "preset file: ") &&
                !set_value(k, v.track, v.value, true, "preset file: "))
                throw ArgError("preset file: " + stage_name(k) + ": no track or check box named '" +
                               v.track + "'");
    for (size_t k = 0; k < chosen.size(); ++k)
        for (const TrackSetting& v : chosen[k]) set_value(k, v.track, v.value, false, "auto: ");
    for (const bool check_box : {false, true}) {
        for (const std::string& text : check_box ? setup_.checks : setup_.sets) {
            const StageAddressed a = parse_stage_address(text);
            const Assignment value = parse_assignment(a.text);
            const char* option = check_box ? "--check " : "--set ";
            if (a.stage && static_cast<size_t>(*a.stage) > stages)
                throw ArgError(option + text + ": the chain has " + std::to_string(stages) +
                               (stages == 1 ? " stage" : " stages"));
            bool found = false;
            for (size_t k = 0; k < stages; ++k)
                if (!a.stage || static_cast<size_t>(*a.stage - 1) == k)
                    found |= set_value(k, value.name, value.value, check_box, "");
            if (!found) {
                const FilterTable& t = plugins_[a.stage ? *a.stage - 1 : 0]->table();
                throw ArgError(option + text + ": no " + (check_box ? "check box" : "track") +
                               " named '" + value.name + "' (" +
                               (check_box ? list_names(t.check_names, t.check_count)
                                          : list_names(t.track_names, t.track_count)) +
                               ")");
            }
        }
    }
}

void TunePreview::apply_change(Settings& s, const Json& change) const {
    if (!change.is_object()) throw RequestError(400, "a change must be a JSON object");
    const int stages = static_cast<int>(chain_.size());
    const Json* stage_value = json_member(change, "stage");
    if (stage_value && stage_value->is_number() &&
        (stage_value->get<double>() < 0 || stage_value->get<double>() >= stages))
        throw RequestError(
            404,
            "unknown stage " + stage_value->dump() + " (the chain has " +
                std::to_string(stages) +
                (stages == 1 ? " stage: 0)" : " stages: 0.." + std::to_string(stages - 1) + ")"));
    const size_t k = static_cast<size_t>(json_int(stage_value, "stage", 0, stages - 1));
    const FilterTable& t = plugins_[k]->table();
    if (const Json* track = json_member(change, "track")) {
        const std::string name = json_string(track, "track");
        const int i = index_of(t.track_names, t.track_count, name);
        if (i < 0)
            throw RequestError(404, "stage " + std::to_string(k) + " (" + chain_[k].plugin +
                                        ") has no track '" + name + "'");
        s.tracks[k][static_cast<size_t>(i)] =
            json_int(json_member(change, "value"), "value", t.track_minimums[i], t.track_maximums[i]);
    } else if (const Json* check = json_member(change, "check")) {
        const std::string name = json_string(check, "check");
        const int i = index_of(t.check_names, t.check_count, name);
        if (i < 0)
            throw RequestError(404, "stage " + std::to_string(k) + " (" + chain_[k].plugin +
                                        ") has no check box '" + name + "'");
        s.checks[k][static_cast<size_t>(i)] = json_int(json_member(change, "value"), "value", 0, 1);
    } else if (const Json* preset = json_member(change, "preset")) {
        const std::string level = json_string(preset, "preset");
        std::vector<TrackSetting> values;
        if (level == "default") {
            s.tracks[k].assign(t.track_defaults, t.track_defaults + t.track_count);
            s.checks[k].assign(t.check_defaults, t.check_defaults + t.check_count);
            return;
        }
        if (level == "auto") {
            const int n = json_int(json_member(change, "frame"), "frame", 0, frames() - 1);
            const AutoScene& scene = scene_of(n);
            try {
                values = auto_settings(scene.sigma_y, scene.sigma_c, scene.still, t.display_name)
                             .at(0)
                             .tracks;
            } catch (const ArgError& e) {
                throw RequestError(400, e.what());
            }
        } else if (const std::optional<PresetLevel> l = parse_preset(level)) {
            const std::vector<TrackSetting>* p = preset_settings(t.display_name, *l);
            if (p == nullptr) throw RequestError(400, chain_[k].plugin + " has no presets");
            values = *p;
        } else {
            throw RequestError(
                400, "unknown preset '" + level + "' (light, medium, strong, auto or default)");
        }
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

void TunePreview::apply_changes(const std::vector<Json>& changes) {
    std::lock_guard lock(settings_mutex_);
    Settings s = settings_;
    for (const Json& change : changes) apply_change(s, change);
    s.version = settings_.version + 1;
    settings_ = std::move(s);
}

std::string TunePreview::command() const {
    const Settings s = settings();
    std::vector<std::string> args{"ycfilter"};
    for (const std::string& folder : added_plugin_folders()) {
        args.push_back("--plugin-dir");
        args.push_back(folder);
    }
    for (const std::string& a : {std::string("run"), format_chain(chain_), std::string("-i"),
                                 setup_.input, std::string("-o"), output_name(setup_.input)})
        args.push_back(a);
    if (!setup_.size.empty()) args.insert(args.end(), {"--size", setup_.size});
    if (!setup_.format.empty()) args.insert(args.end(), {"--format", setup_.format});
    // The cuts the previews mark; a chain without a history is not affected.
    if (temporal_) args.insert(args.end(), {"--mark", "auto"});
    // The previews filter whole frames; run would split interlaced ones.
    if (const Y4mHeader* header = clip_->y4m_header(); header && header->interlaced)
        args.insert(args.end(), {"--fields", "off"});
    for (size_t k = 0; k < chain_.size(); ++k) {
        const FilterTable& t = plugins_[k]->table();
        const std::string stage = chain_.size() > 1 ? std::to_string(k + 1) + ":" : "";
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
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + shell_quoted(a);
    return line;
}

std::string TunePreview::preset_text() const {
    const Settings s = settings();
    std::vector<PresetStage> stages;
    for (size_t k = 0; k < chain_.size(); ++k) {
        const FilterTable& t = plugins_[k]->table();
        PresetStage stage{chain_[k], {}};
        for (int i = 0; i < t.track_count; ++i)
            stage.values.push_back({t.track_names[i], s.tracks[k][static_cast<size_t>(i)]});
        for (int i = 0; i < t.check_count; ++i)
            stage.values.push_back({t.check_names[i], s.checks[k][static_cast<size_t>(i)]});
        stages.push_back(std::move(stage));
    }
    return format_preset_file(stages);
}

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
    j["reference"] = reference_ ? JsonAnswer(reference_->name()) : JsonAnswer(nullptr);
    j["save_to"] = text_or_null(setup_.save_to);
    j["cuts"] = cuts_;
    JsonAnswer& scenes = j["scenes"] = JsonAnswer::array();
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
        const std::string chain = format_chain({chain_[k]});
        const size_t at = chain.find('@');
        JsonAnswer tracks = JsonAnswer::array(), checks = JsonAnswer::array();
        for (int i = 0; i < t.track_count; ++i)
            tracks.push_back({{"name", t.track_names[i]},
                              {"min", t.track_minimums[i]},
                              {"max", t.track_maximums[i]},
                              {"default", t.track_defaults[i]},
                              {"value", s.tracks[k][static_cast<size_t>(i)]},
                              {"about", control_meaning(t.display_name, t.track_names[i])}});
        for (int i = 0; i < t.check_count; ++i)
            checks.push_back({{"name", t.check_names[i]},
                              {"default", t.check_defaults[i]},
                              {"value", s.checks[k][static_cast<size_t>(i)]},
                              {"about", control_meaning(t.display_name, t.check_names[i])}});
        stages.push_back(
            {{"plugin", chain_[k].plugin},
             {"name", t.display_name},
             {"about", plugin_description(t.display_name)},
             {"frames", at == std::string::npos ? std::string() : chain.substr(at + 1)},
             {"temporal", (t.flags & kFlagTemporal) != 0},
             {"presets", preset_settings(t.display_name, PresetLevel::light) != nullptr},
             {"tracks", std::move(tracks)},
             {"checks", std::move(checks)}});
    }
    j["command"] = command();
    return json_text(j);
}

}  // namespace bd::tune
