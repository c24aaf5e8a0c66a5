/*
 * Serves the tune page: it checks the options, loads and sets the chain, and reads the clip once
 * to measure noise per scene and find its cuts. It then renders single-frame previews on request.
 * The settings live in settings_ under settings_mutex_ with a version number that apply_changes
 * raises. The other methods, including command, preset_text, state_json and preview, each work on
 * a copied snapshot of the settings. Only one render runs at a time. A request for a different
 * version or frame raises generation_, which makes older waiting or running requests fail with
 * 409. Frames come from a shared FrameCache, so previews and "before" pictures share each read.
 */
#include "cli/tune/tune_preview.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <list>
#include <map>
#include <utility>

#include "cli/arg_parse.h"
#include "cli/plugin_notes.h"
#include "cli/plugin_paths.h"
#include "cli/preset_file.h"
#include "cli/presets.h"
#include "cli/quality.h"
#include "host/chain.h"

namespace bd::cli {

// Folds each byte in with xor and then a multiply, FNV-1a order, so the result depends on byte
// order. An empty string returns the starting value unchanged. render uses it to give each
// preview's output bytes a short fingerprint the page can compare.
uint64_t fnv1a64(const std::string& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        // The cast keeps bytes above 127 from sign-extending into the high bits before the xor.
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

// The frames read most recently, shared by the previews and the page's
// "before" pictures; a frame stays alive while a preview holds it.
class TunePreview::FrameCache {
public:
    // Holds clip_ by reference, so the clip must outlive the cache; the constructor creates the
    // cache only after clip_ exists.
    FrameCache(SeekableClip& clip, size_t capacity) : clip_(clip), capacity_(capacity) {}

    // The lookup and the insert are locked, but the read is not, so a slow read does not block
    // other requests' lookups. Two requests for the same missing frame may both read it; the
    // re-check then keeps the first copy stored and drops the other.
    std::shared_ptr<const SourceFrame> get(int n) {
        {
            std::lock_guard lock(mutex_);
            if (auto f = find(n)) return f;
        }
        auto frame = std::make_shared<SourceFrame>();
        clip_.read(n, *frame);
        std::lock_guard lock(mutex_);
        if (auto f = find(n)) return f;  // read meanwhile by another request
        recent_.emplace_front(n, frame);
        // The list is kept most recent first, so the back is the least recently used. With
        // capacity 4 and four frames held, reading a fifth drops the back one. Previews still
        // holding that frame keep it alive through their shared_ptr.
        if (recent_.size() > capacity_) recent_.pop_back();
        return frame;
    }

private:
    // Under mutex_: the frame, moved to the front.
    std::shared_ptr<const SourceFrame> find(int n) {
        // splice relinks the node to the front without invalidating `it`, so it->second is still
        // valid after the move.
        for (auto it = recent_.begin(); it != recent_.end(); ++it)
            if (it->first == n) {
                recent_.splice(recent_.begin(), recent_, it);
                return it->second;
            }
        return nullptr;
    }

    SeekableClip& clip_;
    size_t capacity_;
    std::mutex mutex_;
    std::list<std::pair<int, std::shared_ptr<const SourceFrame>>> recent_;
};

namespace {

// A preview's input: frames from the cache, each held until the session
// releases it.
class PreviewSource : public host::FrameSource {
public:
    // frame_count ignores its argument and gives the whole clip's length for every call.
    PreviewSource(TunePreview::FrameCache& cache, const SeekableClip& clip)
        : cache_(cache), clip_(clip) {}
    int width() const override { return clip_.width(); }
    int height() const override { return clip_.height(); }
    int frame_count(int) override { return clip_.frames(); }
    // operator[] makes an empty entry on the first request for n, which is then filled from the
    // cache. held_ keeps the frame alive, so the returned reference stays valid even after the
    // cache evicts it.
    const host::Frame& frame(int n) override {
        std::shared_ptr<const SourceFrame>& f = held_[n];
        if (!f) f = cache_.get(n);
        return f->yc;
    }
    // lower_bound(n) is the first key not below n, so with 3, 4 and 5 held, release_before(5)
    // keeps only 5.
    void release_before(int n) override { held_.erase(held_.begin(), held_.lower_bound(n)); }

private:
    TunePreview::FrameCache& cache_;
    const SeekableClip& clip_;
    std::map<int, std::shared_ptr<const SourceFrame>> held_;
};

// Joins the names with ", "; with a count of zero it gives "none", so error messages never show an
// empty list.
std::string list_names(const char* const* names, int count) {
    std::string text;
    for (int k = 0; k < count; ++k) text += (k ? ", " : "") + std::string(names[k]);
    return text.empty() ? "none" : text;
}

// Exact, case-sensitive match; the first match wins, and -1 means absent.
int index_of(const char* const* names, int count, std::string_view name) {
    for (int i = 0; i < count; ++i)
        if (name == names[i]) return i;
    return -1;
}

// Frames in cache: the warm-up and the few a temporal plug-in reads ahead,
// within about 1 GiB.
size_t cache_capacity(int warmup, int width, int height) {
    // The YC frame, 6 bytes a pixel, and the input picture: 1.5 bytes a
    // pixel for 4:2:0 8-bit, up to 6 for 4:4:4 16-bit.
    const double frame_bytes = 9.0 * width * height;
    // For 1920x1080, frame_bytes is 18,662,400, and 2^30 divided by that is about 57.5, which
    // truncates to 57. With a warm-up of 10, the capacity is then min(26, 57) = 26. At 3840x2160
    // the memory bound is 14. However large the frame, at least 4 frames are kept.
    const auto by_memory = static_cast<size_t>(std::max(4.0, (1u << 30) / frame_bytes));
    return std::min(static_cast<size_t>(warmup) + 16, by_memory);
}

// Puts ".tuned" before the last extension and ignores a dot that lies in a folder name.
// "clips/a.y4m" becomes "clips/a.tuned.y4m", and both "dir.v2/clip" and "clip" get ".tuned.y4m"
// appended. Only '/' counts as a separator.
std::string output_name(const std::string& input) {
    const size_t slash = input.find_last_of('/');
    const size_t dot = input.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return input + ".tuned.y4m";
    return input.substr(0, dot) + ".tuned" + input.substr(dot);
}

// Each failure is a 400: missing, not a number, fractional (2.5 is "must be an integer"), or
// outside lo..hi. The range is checked before the cast, so the cast only sees values within
// lo..hi.
int json_int(const JsonValue* v, const char* what, int lo, int hi) {
    if (v == nullptr) throw RequestError(400, std::string("no \"") + what + "\" given");
    if (v->kind != JsonValue::Kind::kNumber || v->number != std::floor(v->number))
        throw RequestError(400, std::string("\"") + what + "\" must be an integer");
    if (v->number < lo || v->number > hi)
        throw RequestError(400, std::string("\"") + what + "\" " + json_number(v->number, 0) +
                                    " is outside " + std::to_string(lo) + ".." +
                                    std::to_string(hi));
    return static_cast<int>(v->number);
}

// A missing value and a value of the wrong kind give the same message.
std::string json_string(const JsonValue* v, const char* what) {
    if (v == nullptr || v->kind != JsonValue::Kind::kString)
        throw RequestError(400, std::string("\"") + what + "\" must be a string");
    return v->text;
}

}  // namespace

// The cheap checks come first, then the preset file and the chain, then loading the plug-ins, and
// only then the possibly long pass over the clip. Any fault throws ArgError before the server
// starts.
TunePreview::TunePreview(const TuneSetup& setup) : setup_(setup) {
    if (setup_.warmup < 0) throw ArgError("--warmup must not be negative");
    if (setup_.threads < 0) throw ArgError("--threads must not be negative");
    std::optional<Size> size;
    if (!setup_.size.empty()) size = parse_size(setup_.size);
    std::optional<FileKind> kind;
    // kind is assigned inside the condition: it is set only when --format is given, and an unknown
    // name throws.
    if (!setup_.format.empty() && !(kind = parse_file_kind(setup_.format)))
        throw ArgError("unknown input format '" + setup_.format + "' (yc48 or y4m)");

    // The preset file and the chain are checked before the clip is read.
    std::vector<PresetStage> file;
    // The preset file and PLUGIN exclude each other; chain_ is taken stage by stage from the file,
    // so the file's stage k is chain_'s stage k.
    if (!setup_.preset_file.empty()) {
        if (!setup_.chain.empty())
            throw ArgError("--preset-file names the plug-ins; give no PLUGIN beside it");
        file = read_preset_file(setup_.preset_file);
        for (const PresetStage& stage : file) chain_.push_back(stage.choice);
    } else if (setup_.chain.empty()) {
        throw ArgError("tune needs a PLUGIN (or a chain, auto, or --preset-file FILE)");
    }
    // "auto" is matched exactly. When a preset file gave the chain, chain_ is already filled and
    // is not parsed again.
    const bool auto_chain = setup_.chain == "auto";
    if (!auto_chain && file.empty()) chain_ = parse_chain(setup_.chain);

    // A chain named on the command line is loaded and set before the clip is
    // read, so that its faults show at once; run auto's is known only after.
    if (!auto_chain) set_up_chain(file, {});

    // One pass over the clip: its frame offsets, its noise per scene and the
    // cuts that --mark auto finds.
    ClipNoiseEstimator estimator;
    // The callback sees every frame while the clip is indexed, so the estimator covers the whole
    // clip in that same single pass before finish is called.
    clip_ = std::make_unique<SeekableClip>(setup_.input, kind, size,
                                           [&](const SourceFrame& f) { estimator.push(f); });
    scenes_ = estimator.finish();
    auto_scenes_ = auto_scenes(scenes_);
    // A scene starting at frame 0 is the start of the clip, not a cut. cuts_ feeds start_frame,
    // the chain's marked frames and the page's cut list.
    for (const SceneNoise& s : scenes_)
        if (s.first > 0) cuts_.insert(s.first);
    if (!setup_.reference.empty()) {
        // The reference gets the input's --size but no --format, so its kind is found on its own;
        // it must then match the input's picture format exactly.
        reference_ = std::make_unique<SeekableClip>(setup_.reference, std::nullopt, size);
        if (!(reference_->picture_format() == clip_->picture_format()))
            throw ArgError("--reference " + setup_.reference +
                           ": differs from the input in size or format");
    }
    // Created after clip_, since the cache holds *clip_ by reference and sizes itself from the
    // clip's width and height.
    cache_ = std::make_unique<FrameCache>(
        *clip_, cache_capacity(setup_.warmup, clip_->width(), clip_->height()));
    if (auto_chain) {
        // The chain is chosen from the per-scene noise; its tracks are passed in as the automatic
        // values, applied after the preset file and before --set.
        AutoChain a = plan_auto_chain(auto_scenes_);
        chain_ = a.chain;
        set_up_chain(file, a.tracks);
    }
}

// Loads the plug-ins of chain_ and sets their values: from the preset file,
// the automatic choice, --set and --check, in that order, each checked as
// `run` checks it.
void TunePreview::set_up_chain(const std::vector<PresetStage>& file,
                               const std::vector<std::vector<TrackSetting>>& chosen) {
    // A resolved path seen before is loaded with load_instance rather than load, so a plug-in
    // named twice does not reuse the first load.
    std::set<std::string> paths;
    for (const StageChoice& choice : chain_) {
        const std::string path = resolve_plugin(choice.plugin);
        const bool again = !paths.insert(path).second;
        plugins_.push_back(again ? host::Plugin::load_instance(path, choice.plugin)
                                 : host::Plugin::load(path, choice.plugin));
        const FilterTable& t = plugins_.back()->table();
        // settings_ is indexed by stage, then by the table's own index, and starts from the
        // table's defaults. Later steps only overwrite entries.
        settings_.tracks.emplace_back(t.track_defaults, t.track_defaults + t.track_count);
        settings_.checks.emplace_back(t.check_defaults, t.check_defaults + t.check_count);
        // One temporal stage makes the whole chain count as temporal: start_frame then warms up,
        // and command adds --mark auto.
        if (t.flags & kFlagTemporal) temporal_ = true;
    }

    const size_t stages = chain_.size();
    auto stage_name = [&](size_t k) {
        return stages == 1 ? chain_[k].plugin
                           : "stage " + std::to_string(k + 1) + " (" + chain_[k].plugin + ")";
    };
    // Returns false when the stage has no track (or check box) of that name, so callers can try
    // the other kind or other stages. It throws only when the name exists and the value is out of
    // range; for a track with range 0..100, 150 gives "... is outside 0..100".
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
    // Each preset-file value is tried as a track first, then as a check box; a name that is
    // neither is an error.
    for (size_t k = 0; k < file.size(); ++k)
        for (const TrackSetting& v : file[k].values)
            if (!set_value(k, v.track, v.value, false, "preset file: ") &&
                !set_value(k, v.track, v.value, true, "preset file: "))
                throw ArgError("preset file: " + stage_name(k) + ": no track or check box named '" +
                               v.track + "'");
    // Automatic values only touch tracks, and a name the plug-in lacks is skipped without an
    // error.
    for (size_t k = 0; k < chosen.size(); ++k)
        for (const TrackSetting& v : chosen[k]) set_value(k, v.track, v.value, false, "auto: ");
    // --set is applied before --check, and both after the file and the automatic values, so for
    // the same name the later source wins.
    for (const bool check_box : {false, true}) {
        for (const std::string& text : check_box ? setup_.checks : setup_.sets) {
            const StageAddressed a = parse_stage_address(text);
            const Assignment value = parse_assignment(a.text);
            const char* option = check_box ? "--check " : "--set ";
            // Stage numbers in --set and --check count from 1, since stage N matches index N-1.
            // With 3 stages, "4:strength=5" is rejected here.
            if (a.stage && static_cast<size_t>(*a.stage) > stages)
                throw ArgError(option + text + ": the chain has " + std::to_string(stages) +
                               (stages == 1 ? " stage" : " stages"));
            // Without a stage, the value goes to every stage that has the name, and it is an error
            // only when none has it. The message then lists the names of stage 1, or of the stage
            // that was addressed.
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

// Defined here, where FrameCache is a complete type, because destroying cache_'s unique_ptr needs
// the full definition.
TunePreview::~TunePreview() = default;

// Returns a copy under the lock, so callers read one consistent version even while apply_changes
// replaces settings_.
TunePreview::Settings TunePreview::settings() const {
    std::lock_guard lock(settings_mutex_);
    return settings_;
}

// Gives a 400 naming the valid range; for a clip of 100 frames it reads "0..99".
void TunePreview::check_frame(int n) const {
    if (n < 0 || n >= frames())
        throw RequestError(400, "frame " + std::to_string(n) + " is past the end (the clip has " +
                                    std::to_string(frames()) + " frames: 0.." +
                                    std::to_string(frames() - 1) + ")");
}

// A negative last marks a scene that runs to the end. When nothing matches, the last scene is
// returned, which relies on auto_scenes_ not being empty.
const AutoScene& TunePreview::scene_of(int n) const {
    for (const AutoScene& s : auto_scenes_)
        if (n >= s.first && (s.last < 0 || n <= s.last)) return s;
    return auto_scenes_.back();
}

// A change is {"stage": k} plus "track" and "value", or "check" and "value", or "preset". Here
// stage k counts from 0, unlike --set. When several keys are present, track wins over check, and
// check over preset.
void TunePreview::apply_change(Settings& s, const JsonValue& change) const {
    if (change.kind != JsonValue::Kind::kObject)
        throw RequestError(400, "a change must be a JSON object");
    const int stages = static_cast<int>(chain_.size());
    const JsonValue* stage_value = change.find("stage");
    // A numeric but out-of-range stage gives a 404 here before json_int would give a 400. With 2
    // stages, stage 5 reads "unknown stage 5 (the chain has 2 stages: 0..1)". A missing or
    // non-numeric stage falls through to json_int's 400.
    if (stage_value && stage_value->kind == JsonValue::Kind::kNumber &&
        (stage_value->number < 0 || stage_value->number >= stages))
        throw RequestError(
            404,
            "unknown stage " + json_number(stage_value->number, 0) + " (the chain has " +
                std::to_string(stages) +
                (stages == 1 ? " stage: 0)" : " stages: 0.." + std::to_string(stages - 1) + ")"));
    const size_t k = static_cast<size_t>(json_int(stage_value, "stage", 0, stages - 1));
    const FilterTable& t = plugins_[k]->table();
    if (const JsonValue* track = change.find("track")) {
        const std::string name = json_string(track, "track");
        const int i = index_of(t.track_names, t.track_count, name);
        if (i < 0)
            throw RequestError(404, "stage " + std::to_string(k) + " (" + chain_[k].plugin +
                                        ") has no track '" + name + "'");
        s.tracks[k][static_cast<size_t>(i)] =
            json_int(change.find("value"), "value", t.track_minimums[i], t.track_maximums[i]);
    } else if (const JsonValue* check = change.find("check")) {
        const std::string name = json_string(check, "check");
        const int i = index_of(t.check_names, t.check_count, name);
        if (i < 0)
            throw RequestError(404, "stage " + std::to_string(k) + " (" + chain_[k].plugin +
                                        ") has no check box '" + name + "'");
        s.checks[k][static_cast<size_t>(i)] = json_int(change.find("value"), "value", 0, 1);
    } else if (const JsonValue* preset = change.find("preset")) {
        const std::string level = json_string(preset, "preset");
        std::vector<TrackSetting> values;
        // "default" resets both the tracks and the check boxes of the stage; every other level
        // changes only tracks.
        if (level == "default") {
            s.tracks[k].assign(t.track_defaults, t.track_defaults + t.track_count);
            s.checks[k].assign(t.check_defaults, t.check_defaults + t.check_count);
            return;
        }
        if (level == "auto") {
            // "auto" needs a "frame" to pick the scene whose noise it uses. Only the first
            // choice's tracks are taken, and an ArgError from the choice becomes a 400.
            const int n = json_int(change.find("frame"), "frame", 0, frames() - 1);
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
        // Preset names the table lacks are skipped, and values are clamped rather than rejected:
        // 120 on a 0..100 track becomes 100.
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

// Every change is applied to a copy, so if one throws, settings_ and its version stay as they
// were. The version rises once per call, even for an empty list.
void TunePreview::apply_changes(const std::vector<JsonValue>& changes) {
    std::lock_guard lock(settings_mutex_);
    Settings s = settings_;
    for (const JsonValue& change : changes) apply_change(s, change);
    s.version = settings_.version + 1;
    settings_ = std::move(s);
}

// Rebuilds a `run` command that gives the previewed settings: only values that differ from the
// defaults are passed. For a chain of more than one stage, each value carries a 1-based "N:"
// prefix, the form set_up_chain reads back. For example, stage 2's strength at 30 gives "--set
// 2:strength=30". Every argument is shell-quoted.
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

// Unlike command, writes every value, default or not, so the file is complete for each stage.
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

// Gives a 409 when tune was started without --save-to. The text is written in full and then
// committed, and the path is returned for the page to show.
std::string TunePreview::save() const {
    if (setup_.save_to.empty())
        throw RequestError(409, "no file to save to: start tune with --save-to FILE");
    const std::string text = preset_text();
    OutputStream out = OutputStream::open(setup_.save_to);
    out.write(text.data(), text.size());
    out.commit();
    return setup_.save_to;
}

// The JSON is built by hand, with every string passed through json_quoted. "version" is what the
// page sends back to preview to detect stale settings.
std::string TunePreview::state_json() const {
    const Settings s = settings();
    std::string j = "{";
    j += "\"version\":" + std::to_string(s.version);
    j += ",\"input\":" + json_quoted(clip_->name());
    j += ",\"width\":" + std::to_string(clip_->width());
    j += ",\"height\":" + std::to_string(clip_->height());
    j += ",\"frames\":" + std::to_string(frames());
    j += ",\"warmup\":" + std::to_string(setup_.warmup);
    j += ",\"temporal\":" + std::string(temporal_ ? "true" : "false");
    j += ",\"reference\":" + (reference_ ? json_quoted(reference_->name()) : std::string("null"));
    j += ",\"save_to\":" +
         (setup_.save_to.empty() ? std::string("null") : json_quoted(setup_.save_to));
    j += ",\"cuts\":[";
    for (auto it = cuts_.begin(); it != cuts_.end(); ++it)
        j += (it == cuts_.begin() ? "" : ",") + std::to_string(*it);
    j += "],\"scenes\":[";
    for (size_t i = 0; i < scenes_.size(); ++i) {
        const SceneNoise& sc = scenes_[i];
        j += i ? "," : "";
        j += "{\"first\":" + std::to_string(sc.first) + ",\"last\":" + std::to_string(sc.last) +
             ",\"sigma\":[";
        for (int p = 0; p < 3; ++p)
            j +=
                (p ? "," : "") + (sc.sigma[p] ? json_number(*sc.sigma[p], 2) : std::string("null"));
        // Indexes auto_scenes_ by the scene's position, so this relies on auto_scenes giving one
        // entry per scene, in the same order as scenes_.
        j += "],\"still\":" + std::string(auto_scenes_[i].still ? "true" : "false") + "}";
    }
    j += "],\"stages\":[";
    for (size_t k = 0; k < chain_.size(); ++k) {
        const FilterTable& t = plugins_[k]->table();
        // "frames" is the text after '@' in the stage's chain form, or empty when the stage has no
        // frame range.
        const std::string chain = format_chain({chain_[k]});
        const size_t at = chain.find('@');
        j += k ? "," : "";
        j += "{\"plugin\":" + json_quoted(chain_[k].plugin);
        j += ",\"name\":" + json_quoted(t.display_name);
        j += ",\"about\":" + json_quoted(plugin_description(t.display_name));
        j += ",\"frames\":" + json_quoted(at == std::string::npos ? "" : chain.substr(at + 1));
        j += ",\"temporal\":" + std::string(t.flags & kFlagTemporal ? "true" : "false");
        // Having a light preset is taken as the plug-in having presets at all.
        j += ",\"presets\":" +
             std::string(preset_settings(t.display_name, PresetLevel::light) ? "true" : "false");
        j += ",\"tracks\":[";
        for (int i = 0; i < t.track_count; ++i) {
            j += i ? "," : "";
            j += "{\"name\":" + json_quoted(t.track_names[i]) +
                 ",\"min\":" + std::to_string(t.track_minimums[i]) +
                 ",\"max\":" + std::to_string(t.track_maximums[i]) +
                 ",\"default\":" + std::to_string(t.track_defaults[i]) +
                 ",\"value\":" + std::to_string(s.tracks[k][static_cast<size_t>(i)]) +
                 ",\"about\":" + json_quoted(control_meaning(t.display_name, t.track_names[i])) +
                 "}";
        }
        j += "],\"checks\":[";
        for (int i = 0; i < t.check_count; ++i) {
            j += i ? "," : "";
            j += "{\"name\":" + json_quoted(t.check_names[i]) +
                 ",\"default\":" + std::to_string(t.check_defaults[i]) +
                 ",\"value\":" + std::to_string(s.checks[k][static_cast<size_t>(i)]) +
                 ",\"about\":" + json_quoted(control_meaning(t.display_name, t.check_names[i])) +
                 "}";
        }
        j += "]}";
    }
    j += "],\"command\":" + json_quoted(command());
    return j + "}";
}

std::shared_ptr<const SourceFrame> TunePreview::input(int n) {
    check_frame(n);
    return cache_->get(n);
}

// A spatial chain starts at n itself. A temporal chain starts warmup frames earlier, but never
// before the last cut at or before n. With cuts {50, 120} and a warm-up of 10: n=55 gives max(50,
// 45) = 50, n=100 gives 90, and n=30 gives max(0, 20) = 20.
int TunePreview::start_frame(int n) const {
    if (!temporal_) return n;
    auto after = cuts_.upper_bound(n);
    const int cut = after == cuts_.begin() ? 0 : *std::prev(after);
    return std::max(cut, n - setup_.warmup);
}

std::shared_ptr<const Preview> TunePreview::preview(int n, std::optional<uint64_t> version) {
    check_frame(n);
    const Settings s = settings();
    // An optional version lets the page refuse a preview of settings it no longer shows.
    if (version && *version != s.version)
        throw RequestError(
            409, "the settings have changed (now version " + std::to_string(s.version) + ")");
    const Key key{s.version, n};
    std::unique_lock lock(render_mutex_);
    // Only a different key raises the generation, so repeated requests for the same key wait for
    // one render and share last_.
    if (!(wanted_ == key)) {
        wanted_ = key;
        ++generation_;
    }
    const uint64_t generation = generation_;
    // Each pass checks first for a finished result, then whether this request was superseded, then
    // waits while another render is running.
    for (;;) {
        if (last_ && last_->version == key.version && last_->frame == key.frame) return last_;
        if (generation_ != generation) throw RequestError(409, "superseded by a newer request");
        if (!rendering_) break;
        render_done_.wait(lock);
    }
    // The lock is released during the render so new requests can raise generation_; render
    // compares it before each frame and stops early.
    rendering_ = true;
    lock.unlock();
    std::shared_ptr<Preview> p;
    std::exception_ptr error;
    try {
        p = render(n, s, generation_, generation);
    } catch (...) {
        // The error is held until rendering_ is reset and the waiters are woken; rethrowing at
        // once would leave rendering_ true and every later request waiting.
        error = std::current_exception();
    }
    lock.lock();
    rendering_ = false;
    // Only a successful render replaces last_, so a failed or superseded one leaves the previous
    // preview in place.
    if (p) last_ = p;
    render_done_.notify_all();
    if (error) std::rethrow_exception(error);
    return p;
}

// Builds a new host::Chain for each render from the shared plug-in objects, set from the snapshot
// s, so a change made during the render does not reach it.
std::shared_ptr<Preview> TunePreview::render(int n, const Settings& s,
                                             const std::atomic<uint64_t>& current,
                                             uint64_t generation) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    auto p = std::make_shared<Preview>();
    p->frame = n;
    p->version = s.version;
    p->first = start_frame(n);

    std::vector<host::Chain::Stage> stages;
    for (size_t k = 0; k < chain_.size(); ++k)
        stages.push_back({plugins_[k].get(), host::FrameRanges(chain_[k].ranges)});
    host::Chain chain(stages, setup_.threads);
    for (size_t k = 0; k < chain_.size(); ++k) {
        const FilterTable& t = plugins_[k]->table();
        for (int i = 0; i < t.track_count; ++i)
            chain.session(k).set_track(t.track_names[i], s.tracks[k][static_cast<size_t>(i)]);
        for (int i = 0; i < t.check_count; ++i)
            chain.session(k).set_check(t.check_names[i], s.checks[k][static_cast<size_t>(i)]);
    }
    // The source lives only for this render, but its frames come from the shared cache.
    PreviewSource source(*cache_, *clip_);
    chain.set_source(source);
    // Passes the detected cuts as marked frames, the same cuts the command passes with --mark
    // auto.
    chain.set_marked(cuts_);
    for (int f = p->first; f <= n; ++f) {
        // Checked before every frame, so a superseded render stops after at most one more frame of
        // work.
        if (current != generation) throw RequestError(409, "superseded by a newer request");
        chain.process(f, p->after);
    }
    chain.finish();
    // filter_seconds is the chain's own time in the filters, while seconds below is the whole
    // render, PSNR included.
    p->filter_seconds = std::chrono::duration<double>(chain.stats().in_filter).count();
    p->before = cache_->get(n);

    const Picture* original = p->before->has_original ? &p->before->original : nullptr;
    // Hashes what clip_->file_bytes makes of the filtered frame, using the input's original
    // picture when it has one.
    p->hash_file = fnv1a64(clip_->file_bytes(p->after, original));
    // PSNR is measured only when the reference reaches frame n. Input and output are each measured
    // against the same reference picture, over all planes and over plane 0 alone.
    if (reference_ && n < reference_->frames()) {
        SourceFrame ref;
        reference_->read(n, ref);
        Picture ref_picture, in_picture, out_picture;
        reference_->to_picture(ref.yc, ref.has_original ? &ref.original : nullptr, ref_picture);
        clip_->to_picture(p->before->yc, original, in_picture);
        clip_->to_picture(p->after, original, out_picture);
        QualityMeter in, out;
        in.add(ref_picture, in_picture);
        out.add(ref_picture, out_picture);
        p->psnr_in = in.result().psnr_all;
        p->psnr_in_y = in.result().psnr[0];
        p->psnr_out = out.result().psnr_all;
        p->psnr_out_y = out.result().psnr[0];
    }
    p->seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return p;
}

}  // namespace bd::cli
