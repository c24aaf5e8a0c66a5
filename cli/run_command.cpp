// ycfilter run: a plug-in, or a chain of them, over a clip, frame by frame
// through the host layer: its options, run auto's choice of the chain from
// the measured noise, and the order of the steps (run_steps.h).
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/auto_settings.h"
#include "analysis/noise_estimate.h"
#include "cli/commands.h"
#include "cli/plugin_paths.h"
#include "cli/run_steps.h"

namespace bd::cli {

using analysis::auto_scenes;
using analysis::auto_settings;
using analysis::AutoChain;
using analysis::AutoScene;
using analysis::ClipEstimateSettings;
using analysis::ClipNoiseEstimator;
using analysis::describe;
using analysis::estimate_clip_noise;
using analysis::plan_auto_chain;
using analysis::print_presets;
using analysis::SceneNoise;
using analysis::TrackSetting;
using video::ArgError;
using video::FileError;
using video::InputStream;
using video::PrefixReader;
using video::SourceFrame;
using video::YcReader;

namespace {

// The noise and kind of shot of each scene. A file is read through once
// before the run (luma of every frame for the cuts, a sample of frames
// measured); a stream only in its first frames, which the run then takes from
// memory, and its first scene's settings serve the whole stream.
std::vector<AutoScene> measure_scenes(const RunPlan& plan, const RunOptions& o, Clip& clip) {
    // Cuts go into the settings only with --mark auto; otherwise the defaults stand, and scene
    // splitting is left to the estimator.
    ClipEstimateSettings settings;
    if (plan.auto_mark) settings.cuts = plan.cuts;  // the cuts --mark auto marks
    std::vector<SceneNoise> scenes;
    if (clip.in.is_stdin()) {
        // The PrefixReader takes over the clip's reader and holds its first kAutoPrefixFrames
        // frames, so the stream's opening is measured without being lost to the run.
        auto prefix = std::make_unique<PrefixReader>(std::move(clip.reader), kAutoPrefixFrames);
        ClipNoiseEstimator estimator(settings);
        for (const SourceFrame& frame : prefix->prefix()) estimator.push(frame);
        scenes = estimator.finish();
        // Only the first scene is kept, even if the prefix held cuts: the rest of a stream is
        // never measured, so that scene's settings serve it all.
        if (!scenes.empty()) scenes.resize(1);
        // The reader must go back into the clip: it is now the prefix reader, which hands the
        // buffered frames over again before reading on.
        clip.reader = std::move(prefix);
    } else {
        // A second, separate open of the file, so the clip's own reader stays at frame 0 for the
        // run that follows.
        InputStream in = InputStream::open(o.io.input);
        std::unique_ptr<YcReader> reader = open_input_reader(in, o.io);
        // Read in parts at once, each by a reader of its own.
        const std::optional<int> frames = reader->frames_left();
        // `frames` is dereferenced only in the parts > 1 branch below.
        const int parts = analysis_parts(frames, o.threads);
        if (parts > 1) {
            const InputForm form = parse_input_form(o.io.format, o.io.size);
            // The factory is called once per part, each call opening a fresh reader on the same
            // file with the input form parsed once here.
            scenes = estimate_clip_noise([&] { return open_file_reader(o.io.input, form); },
                                         in.name(), *frames, parts, settings);
        } else {
            scenes = estimate_clip_noise(*reader, settings);
        }
    }
    // Both branches can return nothing for an empty input; the run is refused here rather than
    // planned over no scenes.
    if (scenes.empty()) throw FileError(clip.in.name(), "has no frames");
    return auto_scenes(scenes);
}

// Collapses runs of consecutive frames into ranges, in ascending order: {3,4,5,9,11,12} gives
// "3-5,9,11-12", and an empty set gives "".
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
// Without -o (--explain alone) it names the output OUT.y4m or OUT.yc48, a
// placeholder of the output's format, since the command needs one to run.
std::string explicit_command(const RunOptions& o, const RunPlan& plan,
                             const std::vector<std::string>& user_sets, const std::string& output) {
    std::vector<std::string> args{"ycfilter"};
    // Empty values are skipped, so string options the user never gave leave no trace in the
    // command line.
    auto option = [&](const char* name, const std::string& value) {
        if (value.empty()) return;
        args.push_back(name);
        args.push_back(value);
    };
    // Plug-in folders are placed before the subcommand name "run".
    for (const std::string& folder : added_plugin_folders()) option("--plugin-dir", folder);
    for (const std::string& a : {std::string("run"), format_chain(plan.chain), std::string("-i"),
                                 o.io.input, std::string("-o"), output})
        args.push_back(a);
    option("--size", o.io.size);
    option("--format", o.io.format);
    option("--output-format", o.io.output_format);
    option("--fps", o.io.fps);
    option("--sar", o.io.sar);
    option("--encoder", o.io.encoder);
    for (const std::string& text : o.io.encoder_options) option("--encoder-opt", text);
    if (o.io.lossless) args.push_back("--lossless");
    if (o.io.video_only) args.push_back("--video-only");
    if (o.io.quiet) args.push_back("-q");
    // 0 threads is the default and is left out.
    if (o.threads > 0) option("--threads", std::to_string(o.threads));
    option("--frames", o.frames);
    const std::string marked = frame_list_text(plan.marked);
    // Without --mark auto the plain list is given, and it is omitted when empty. With it,
    // kAutoMark stands alone or is followed by a comma and the list. run_auto has already added
    // the scene starts to plan.marked when --mark auto is off.
    option("--mark", !plan.auto_mark  ? marked
                     : marked.empty() ? std::string(kAutoMark)
                                      : std::string(kAutoMark) + "," + marked);
    option("--cut-threshold", o.cut_threshold);
    option("--unsaved", o.unsaved);
    option("--snapshot", o.snapshot);
    // plan.motion is optional; `== true` holds only when it is set and true, and run_auto sets an
    // unset value to true.
    if (plan.motion == true) option("--motion", "auto");
    if (plan.native_chroma == true) {
        option("--chroma", "native");
        if (!plan.chroma_chain.empty()) option("--chroma-chain", format_chain(plan.chroma_chain));
    }
    // After run_auto only the chosen tracks still carry a stage, because it reset the stage of
    // every user --set.
    for (const auto& set : plan.tracks) {
        if (!set.stage) continue;  // the user's own come below, as given
        const char* path = set.path == PlanePath::kLuma     ? "luma:"
                           : set.path == PlanePath::kChroma ? "chroma:"
                                                            : "";
        // Stages are printed 1-based: stage 0 on the chroma path with track NAME at 5 gives
        // "chroma:1:NAME=5".
        option("--set", path + std::to_string(*set.stage + 1) + ":" + set.value.name + "=" +
                            std::to_string(set.value.value));
    }
    for (const std::string& text : user_sets) option("--set", text);
    for (const std::string& text : o.checks) option("--check", text);
    std::string line;
    // Each argument is quoted for the shell on its own, then joined with single spaces.
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + shell_quoted(a);
    return line;
}

int run_auto(RunPlan& plan, const RunOptions& o) {
    std::unique_ptr<Clip> clip = open_input(o.io);
    // For stdin this swaps clip->reader for the prefix reader, so clip must stay the one object
    // for the whole run.
    std::vector<AutoScene> scenes = measure_scenes(plan, o, *clip);

    std::string family, stage_name;
    bool temporal = true;  // the chain auto chooses has a temporal stage
    // Only with --preset auto is the family fixed by the named plug-in; with run auto, family and
    // stage_name stay empty and `temporal` stays true.
    if (plan.auto_preset) {
        stage_name = plan.chain[0].plugin;
        const auto plugin = load_plugin(stage_name);
        family = plugin->table().display_name;
        temporal = (plugin->table().flags & kFlagTemporal) != 0;
    }
    // On a canvas that follows the camera a pan stands still: its scenes take
    // the settings of a still shot.
    if (!plan.motion) plan.motion = true;
    std::vector<bool> followed(scenes.size());
    for (size_t i = 0; i < scenes.size(); ++i)
        if (*plan.motion && temporal && scenes[i].panned) {
            scenes[i].still = true;
            followed[i] = true;
        }
    const AutoChain chosen = plan_auto_chain(scenes, family, stage_name);
    const bool native = takes_native_chroma(plan, o, *clip, plan.auto_chain);
    AutoChain chosen_chroma;
    // Without native chroma, chosen_chroma stays empty, so no chroma tracks are added below and
    // plan.chroma_chain ends up empty.
    if (native) chosen_chroma = plan_auto_chain(scenes, family, stage_name, true);

    // The chosen values first, then the user's --set values: plain, since
    // every stage of --preset auto is the one plug-in named.
    std::vector<StageSetting<Assignment>> tracks;
    // Without a chroma path, the luma choices apply to both planes.
    const PlanePath luma_path = native ? PlanePath::kLuma : PlanePath::kBoth;
    for (size_t k = 0; k < chosen.tracks.size(); ++k)
        for (const TrackSetting& t : chosen.tracks[k])
            tracks.push_back({static_cast<int>(k), Assignment{t.track, t.value}, luma_path});
    for (size_t k = 0; k < chosen_chroma.tracks.size(); ++k)
        for (const TrackSetting& t : chosen_chroma.tracks[k])
            tracks.push_back(
                {static_cast<int>(k), Assignment{t.track, t.value}, PlanePath::kChroma});
    std::vector<std::string> user_sets;
    // Each user --set loses its stage number, so it reaches every stage whose plug-in has that
    // track. Its text is rebuilt without the number for the explicit command.
    for (size_t i = 0; i < plan.tracks.size(); ++i) {
        StageSetting<Assignment> set = plan.tracks[i];
        if (set.path == PlanePath::kChroma && !native)
            throw ArgError(
                "--set chroma:...: this run has no chroma path (--chroma full, or "
                "input without subsampled chroma)");
        set.stage.reset();
        tracks.push_back(set);
        const char* prefix = set.path == PlanePath::kLuma     ? "luma:"
                             : set.path == PlanePath::kChroma ? "chroma:"
                                                              : "";
        user_sets.push_back(prefix + set.value.name + "=" + std::to_string(set.value.value));
    }
    plan.tracks = std::move(tracks);
    // Checks lose their stage numbers too, for the same reason as the --set values.
    for (auto& check : plan.checks) check.stage.reset();
    plan.chain = chosen.chain;
    plan.chroma_chain = chosen_chroma.chain;
    plan.native_chroma = native;
    // Each scene starts afresh, as --mark auto would have it.
    if (!plan.auto_mark)
        for (const AutoScene& scene : scenes)
            if (scene.first > 0) plan.marked.insert(scene.first);

    // --explain shows this report even with -q.
    if (!o.io.quiet || o.explain) {
        for (size_t i = 0; i < scenes.size(); ++i) {
            const AutoScene& scene = scenes[i];
            // A scene without a known end (last < 0) prints with an open end, e.g. "120-".
            const std::string frames =
                std::to_string(scene.first) + "-" +
                (scene.last >= 0 ? std::to_string(scene.last) : std::string());
            std::string choice =
                describe(auto_settings(scene.sigma_y, scene.sigma_c, scene.still, family));
            // With native chroma, the chroma settings are chosen from the chroma noise alone and
            // described separately.
            if (native)
                choice =
                    "luma: " + choice + "; chroma at its own resolution: " +
                    describe(analysis::auto_chroma_settings(scene.sigma_c, scene.still, family));
            std::fprintf(stderr,
                         "ycfilter: auto: frames %s%s: noise %.1f luma, %.1f chroma (8-bit "
                         "levels), %s: %s\n",
                         frames.c_str(),
                         clip->in.is_stdin() ? " (measured on the stream's first frames)" : "",
                         scene.sigma_y, scene.sigma_c,
                         followed[i]   ? "pan followed as a still shot"
                         : scene.still ? "still shot"
                                       : "moving camera",
                         choice.c_str());
        }
    }
    // --explain stops here with success: the input was opened and measured, but nothing is
    // filtered or written.
    if (o.explain) {
        std::string output = o.io.output;
        if (output.empty()) {
            // With no --output-format, the placeholder follows the input (Y4M if it has a Y4M
            // header). With one, any kind but yc48 is named .y4m.
            const bool y4m =
                o.io.output_format.empty()
                    ? clip->reader->y4m_header() != nullptr
                    : video::parse_output_format(o.io.output_format).kind != video::FileKind::kYc48;
            output = y4m ? "OUT.y4m" : "OUT.yc48";
            std::fprintf(stderr, "ycfilter: auto: no -o given: put the output's name for %s\n",
                         output.c_str());
        }
        // The command goes to stdout while every report goes to stderr, so it can be captured
        // alone.
        std::printf("%s\n", explicit_command(o, plan, user_sets, output).c_str());
        return 0;
    }
    if (native) return filter_native(plan, o, *clip);
    // The chain is opened only now, because plan.chain was replaced by the chosen chain above.
    LoadedChain loaded = open_chain(plan, o.threads);
    open_fields(plan, o, *clip, loaded);
    return filter_frames(plan, o, loaded, *clip);
}

// Checks that need only the options come first, so a bad command fails before any input is opened
// or any plug-in loaded.
int run(const RunOptions& o) {
    RunPlan plan = plan_run(o);
    // --order is refused for encoded video files, since these store frames by time, not in call
    // order.
    if (!plan.order.empty() && writes_video_file(o.io))
        throw video::ArgError(
            "--order writes the frames in call order, an encoded file keeps them in the order "
            "of their times: write .y4m or .yc48");
    // Auto runs branch off before any chain is opened, because their chain is known only after the
    // noise is measured.
    if (plan.auto_chain || plan.auto_preset) return run_auto(plan, o);
    if (plan.native_chroma == true) {
        // Both chains are checked before a file is opened.
        open_chain(path_plan(plan, PlanePath::kLuma), 1);
        open_chain(path_plan(plan, PlanePath::kChroma), 1, true);
        check_output_options(o.io);
        std::unique_ptr<Clip> clip = open_input(o.io);
        // The return value is ignored here: the user asked for native chroma, and the call is made
        // with its last argument true.
        takes_native_chroma(plan, o, *clip, true);
        return filter_native(plan, o, *clip);
    }
    LoadedChain loaded = open_chain(plan, o.threads);
    check_output_options(o.io);  // before a file is opened
    std::unique_ptr<Clip> clip = open_input(o.io);
    open_fields(plan, o, *clip, loaded);
    return filter_frames(plan, o, loaded, *clip);
}

}  // namespace

// The options live in a shared_ptr captured by the callback, so CLI11 can parse into them after
// this function returns and run() reads them later.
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
    add_io_options(*cmd, o->io, true);  // --explain needs no -o
    // expected(1) with TakeAll takes one value per occurrence and keeps every occurrence. No extra
    // arguments means a following positional is not swallowed.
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
    // LEVEL takes an optional N: prefix like --set; auto is among the levels.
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
    // expected(0, 1) lets --fields be given with no value.
    cmd->add_option("--fields", o->fields,
                    "on: each frame split into its two fields, the top fields filtered as one "
                    "half-height clip and the bottom fields as another, then woven back; auto "
                    "(default): on for Y4M input marked interlaced; off: whole frames")
        ->type_name("[auto|on|off]")
        ->expected(0, 1);
    cmd->add_option("--chroma", o->chroma,
                    "native: for subsampled Y4M (4:2:0, 4:2:2), the chroma planes filtered at "
                    "their own resolution by a chain of their own and the luma by the chain, "
                    "each a path whose settings --set/--preset/--check address as luma:... or "
                    "chroma:...; full: every frame as YC at full resolution (the default, except "
                    "for run auto, which takes native where it can)")
        ->type_name("native|full");
    cmd->add_option("--motion", o->motion,
                    "auto: a chain with a temporal plug-in runs on a canvas that follows the "
                    "camera's pans, so that its history stays where the picture is (the "
                    "default for run auto); off: frames as they are (the default otherwise)")
        ->type_name("auto|off");
    // The chroma chain is read only with --chroma native.
    cmd->add_option("--chroma-chain", o->chroma_chain,
                    "With --chroma native: the chroma path's chain (default: PLUGIN's)")
        ->type_name("CHAIN");
    // A flag, taking no value; the help text notes it works even with -q.
    cmd->add_flag("--progress", o->progress,
                  "Progress also when stderr is no terminal (a log): a line of frames, fps and "
                  "time left every 2 s and at the end; also with -q");
    cmd->add_flag("--explain", o->explain,
                  "With run auto or --preset auto: print the explicit command line that does "
                  "the same (the chosen chain and tracks) instead of filtering");
    // The footer is built only when help is shown, with the preset table appended after the fixed
    // notes.
    cmd->footer([] {
        std::ostringstream os;
        os << "--mark auto marks the scene cuts it detects, so that the temporal plug-ins "
              "restart their history there.\n\n"
              "In a chain every stage sees the same marked and left-out frames, and stage N's "
              "input of frame n is stage N-1's output of frame n.\n\n";
        print_presets(os);
        return os.str();
    });
    // The Command pairs the subcommand with a callback that runs the parsed options and returns
    // run's exit code.
    return {cmd, [o] { return run(*o); }};
}

}  // namespace bd::cli
