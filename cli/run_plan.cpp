/*
 * Turns the parsed command-line options into a RunPlan, rejecting with an ArgError every
 * combination the run cannot honour. plan_run works in a fixed order: the preset file and chain
 * text come first, since stage numbers in --set and --check are checked against the chain's
 * length; then presets, frame selection, marks, snapshot and fields; the chroma-path checks come
 * last, once native_chroma is settled. parse_stage_settings is the shared parser for the per-stage
 * options.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/preset_file.h"
#include "cli/run_steps.h"

namespace bd::cli {

using analysis::parse_cut_threshold;
using analysis::parse_preset;
using analysis::PresetLevel;
using analysis::TrackSetting;
using video::ArgError;
using video::parse_snapshot;

namespace {

// Going through std::set drops repeats and sorts, so a list naming frame 5 twice and 3 once gives
// {3, 5}.
std::set<int> frame_set(const std::string& list) {
    std::vector<int> v = parse_frame_list(list);
    return {v.begin(), v.end()};
}

// `stages`: of the luma path (and of both when they share the chain), and
// of the chroma path.
template <typename T, typename Parse>
std::vector<StageSetting<T>> parse_stage_settings(const std::vector<std::string>& texts,
                                                  size_t stages, size_t chroma_stages,
                                                  const char* option, Parse parse) {
    // Each text may carry a plane path before its stage address; the path picks whose chain length
    // the stage number is checked against, and the stored stage is zero-based, so stage 1 typed
    // becomes 0. Address errors for the chroma path are reworded to name the chroma chain, and
    // every message is prefixed with the option and the text as typed.
    std::vector<StageSetting<T>> settings;
    for (const std::string& full : texts) {
        const auto [path, text] = parse_plane_path(full, option);
        const size_t n = path == PlanePath::kChroma ? chroma_stages : stages;
        StageAddressed a;
        try {
            a = parse_stage_address(text, n);
        } catch (const ArgError& e) {
            std::string why = e.what();
            if (path == PlanePath::kChroma) {
                for (auto [from, to] : {std::pair{"the chain has", "the chroma chain has"},
                                        std::pair{"stages are", "the chroma chain's stages are"}})
                    if (size_t at = why.find(from); at != std::string::npos)
                        why.replace(at, std::string_view(from).size(), to);
            }
            throw ArgError(std::string(option) + " " + full + ": " + why);
        }
        settings.push_back(
            {a.stage ? std::optional<int>(*a.stage - 1) : std::nullopt, parse(a.text), path});
    }
    return settings;
}

}  // namespace

RunPlan plan_run(const RunOptions& o) {
    RunPlan plan;
    std::vector<PresetStage> file;
    // A preset file names the plug-ins and values itself, so a PLUGIN or --preset beside it is
    // refused; without one, a chain text is required.
    if (!o.preset_file.empty()) {
        if (!o.chain.empty())
            throw ArgError("--preset-file names the plug-ins; give no PLUGIN beside it");
        if (!o.presets.empty()) throw ArgError("--preset-file and --preset exclude each other");
        file = read_preset_file(o.preset_file);
    } else if (o.chain.empty()) {
        throw ArgError("run needs a PLUGIN (or a chain, auto, or --preset-file FILE)");
    }
    std::string chain_text = o.chain;
    if (!o.chroma.empty()) {
        if (o.chroma != "native" && o.chroma != "full")
            throw ArgError("--chroma takes native or full, not '" + o.chroma + "'");
        // native_chroma and motion stay unset when their option is absent; unset native_chroma
        // lets takes_native_chroma decide later, whereas false from --chroma full rules out a
        // chroma path.
        plan.native_chroma = o.chroma == "native";
    }
    if (!o.motion.empty()) {
        if (o.motion != "auto" && o.motion != "off")
            throw ArgError("--motion takes auto or off, not '" + o.motion + "'");
        plan.motion = o.motion == "auto";
    }
    if (!o.chroma_chain.empty()) {
        if (o.chroma_chain == kAuto) throw ArgError("--chroma-chain: run auto chooses both chains");
        if (plan.native_chroma == false)
            throw ArgError("--chroma-chain is the chroma path's chain; --chroma full has none");
        plan.chroma_chain = parse_chain(o.chroma_chain);
    }
    // Stages are split into luma and chroma lists and k counts within each, so the first [chroma
    // stage] gets stage 0 even after three luma stages. The luma list becomes chain text again, so
    // the steps below treat it like a chain typed on the command line.
    if (!file.empty()) {
        std::vector<StageChoice> choices, chroma;
        for (const PresetStage& stage : file) {
            auto& list = stage.chroma ? chroma : choices;
            const int k = static_cast<int>(list.size());
            list.push_back(stage.choice);
            for (const TrackSetting& v : stage.values)
                plan.file_values.push_back({k, Assignment{v.track, v.value},
                                            stage.chroma ? PlanePath::kChroma : PlanePath::kLuma});
        }
        if (choices.empty()) throw ArgError(o.preset_file + ": no [stage] for the luma path");
        chain_text = format_chain(choices);
        if (!chroma.empty()) {
            if (!o.chroma_chain.empty())
                throw ArgError(
                    "--chroma-chain and a preset file's [chroma stage] exclude each other");
            if (plan.native_chroma == false)
                throw ArgError("--chroma full: the preset file has [chroma stage] sections");
            plan.chroma_chain = chroma;
            plan.native_chroma = true;
        } else {
            // The file's stages serve both paths, each path its own copy.
            for (size_t i = 0, n = plan.file_values.size(); i < n; ++i) {
                plan.file_values[i].path = PlanePath::kBoth;
            }
        }
    }
    {
        // Stage numbers are checked against the chain as given; auto's
        // stages are not known yet (it refuses stage numbers below).
        const size_t given = chain_text == kAuto ? SIZE_MAX : parse_chain(chain_text).size();
        const size_t chroma = plan.chroma_chain.empty() ? given : plan.chroma_chain.size();
        plan.tracks =
            parse_stage_settings<Assignment>(o.sets, given, chroma, "--set", parse_assignment);
        plan.checks =
            parse_stage_settings<Assignment>(o.checks, given, chroma, "--check", parse_assignment);
    }
    plan.auto_chain = chain_text == kAuto;
    // "auto" stands for a chain chosen later; until then it is one stage.
    plan.chain = parse_chain(plan.auto_chain ? std::string("Loamwick") : chain_text);
    const size_t stages = plan.chain.size();
    std::vector<std::string> presets;
    // A preset whose text after its path and stage address is auto is taken out here and needs a
    // one-stage chain without frame ranges; all others are parsed below.
    for (const std::string& text : o.presets) {
        if (parse_stage_address(parse_plane_path(text, "--preset").second).text != kAuto) {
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
    if (o.io.output.empty() && !o.explain)
        throw ArgError("--output is required (-o FILE, - for stdout)");
    // Parsed only now, so an auto never reaches the parser; stage counts come from the real chain,
    // since run auto has already refused any --preset.
    plan.presets = parse_stage_settings<PresetLevel>(
        presets, stages, plan.chroma_chain.empty() ? stages : plan.chroma_chain.size(), "--preset",
        [](const std::string& text) {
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
    // The mark text auto,10,20 turns the detector on and adds frames 10 and 20 to the marks; auto,
    // alone turns it on with no extra frames; any other text is a plain frame list.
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
    // Zero threads passes; only negative counts are refused.
    if (o.threads < 0) throw ArgError("--threads must not be negative");
    plan.fields_on = o.fields == "on" || o.fields.empty();  // --fields alone: on
    if (!plan.fields_on && o.fields != "auto" && o.fields != "off")
        throw ArgError("--fields takes auto, on or off, not '" + o.fields + "'");
    if (plan.fields_on && !plan.order.empty())
        throw ArgError("--order drives whole frames; --fields splits them");
    // An explicit --chroma native is refused with --order or --fields on; when the option is
    // unset, takes_native_chroma declines those cases quietly instead.
    if (plan.native_chroma == true) {
        if (!plan.order.empty())
            throw ArgError("--chroma native takes the frames in order; --order drives one chain");
        if (plan.fields_on)
            throw ArgError("--chroma native filters whole frames; --fields splits them");
    }
    // A setting for the chroma path needs one.
    if (plan.native_chroma != true && !plan.auto_chain) {
        auto refuse = [](const auto& list, const char* option) {
            for (const auto& s : list)
                if (s.path == PlanePath::kChroma)
                    throw ArgError(std::string(option) +
                                   " chroma:...: there is a chroma path only with --chroma native");
        };
        refuse(plan.tracks, "--set");
        refuse(plan.checks, "--check");
        refuse(plan.presets, "--preset");
    }
    return plan;
}

}  // namespace bd::cli
