#include <optional>
#include <string>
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

std::set<int> frame_set(const std::string& list) {
    std::vector<int> v = parse_frame_list(list);
    return {v.begin(), v.end()};
}

template <typename T, typename Parse>
std::vector<StageSetting<T>> parse_stage_settings(const std::vector<std::string>& texts,
                                                  size_t stages, const char* option, Parse parse) {
    std::vector<StageSetting<T>> settings;
    for (const std::string& text : texts) {
        StageAddressed a;
        try {
            a = parse_stage_address(text, stages);
        } catch (const ArgError& e) {
            throw ArgError(std::string(option) + " " + text + ": " + e.what());
        }
        settings.push_back(
            {a.stage ? std::optional<int>(*a.stage - 1) : std::nullopt, parse(a.text)});
    }
    return settings;
}

}  // namespace

RunPlan plan_run(const RunOptions& o) {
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
        // Stage numbers are checked against the chain as given; auto's
        // stages are not known yet (it refuses stage numbers below).
        const size_t given = chain_text == kAuto ? SIZE_MAX : parse_chain(chain_text).size();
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
    if (o.io.output.empty() && !o.explain)
        throw ArgError("--output is required (-o FILE, - for stdout)");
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

}  // namespace bd::cli
