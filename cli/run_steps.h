// ycfilter run in three steps, one source each: the command line is checked
// as a whole before any file is touched (run_plan.cpp), then the plug-ins are
// loaded and set and the clip and the output opened (run_open.cpp), then the
// frames are filtered and written (run_frames.cpp). run_command.cpp holds the
// options, run auto's choice and the order of the steps.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analysis/presets.h"
#include "analysis/scene_cut.h"
#include "cli/arg_parse.h"
#include "cli/chain_text.h"
#include "cli/io_options.h"
#include "host/chain.h"
#include "host/session.h"
#include "video/snapshot.h"

namespace bd::cli {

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
    std::string chroma;        // --chroma: "", native or full
    std::string chroma_chain;  // --chroma-chain: the chroma path's own chain
    std::string motion;        // --motion: "", auto or off
};

// --mark takes a LIST, or "auto" for the scene-cut detector; PLUGIN and
// --preset take "auto" for settings chosen from the noise.
inline constexpr const char* kAuto = "auto";
inline constexpr const char* kAutoMark = kAuto;

// Frames that `run auto` reads ahead from a stream it cannot read twice, to
// measure the noise: a few, since each is held in full.
inline constexpr int kAutoPrefixFrames = 6;

// A setting for one stage or for all ("[PATH:][N:]NAME=VALUE",
// "[PATH:][N:]LEVEL", PATH luma or chroma).
template <typename T>
struct StageSetting {
    std::optional<int> stage;  // 0-based
    T value;
    PlanePath path = PlanePath::kBoth;
};

// What the command line asks for, checked before any file is touched.
struct RunPlan {
    std::vector<StageChoice> chain;
    std::vector<StageSetting<analysis::PresetLevel>> presets;
    std::vector<StageSetting<Assignment>> tracks;
    std::vector<StageSetting<Assignment>> checks;
    // A preset file's values: tracks or check boxes, as each plug-in has them.
    std::vector<StageSetting<Assignment>> file_values;
    std::vector<int> order;  // empty: the frames of `range`, in order
    FrameRange range;
    std::set<int> marked;
    std::set<int> unsaved;
    bool auto_mark = false;
    analysis::CutSettings cuts;
    std::optional<video::SnapshotRequest> snapshot;
    bool auto_chain = false;   // PLUGIN is "auto"
    bool auto_preset = false;  // --preset auto
    bool fields_on = false;    // --fields on: whatever the input says
    bool fields = false;       // each field filtered as a clip of its own
    // --chroma: unset (run auto: native for subsampled Y4M), native or full.
    std::optional<bool> native_chroma;
    // The chroma path's chain when it differs from `chain` (--chroma-chain,
    // a preset file's chroma stages, run auto's choice).
    std::vector<StageChoice> chroma_chain;
    // --motion: unset (on for run auto), auto (a chain with a temporal stage
    // runs on a canvas that follows the camera) or off.
    std::optional<bool> motion;
    // In messages, before a stage's name: "chroma path: " and the like.
    std::string path_label;
};

// Step 1. Throws ArgError for a command line that cannot run.
RunPlan plan_run(const RunOptions& o);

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

// "Loamwick", or in a chain "stage 2 (Loamwick)", for messages.
std::string stage_name(const RunPlan& plan, size_t k);

// Step 2. The chain's plug-ins, loaded and set.
// `private_instances`: every plug-in as a private instance (a second chain
// beside one already loaded, which must share no module state with it).
LoadedChain open_chain(const RunPlan& plan, int threads, bool private_instances = false);

// Whether the frames are filtered as fields (--fields on, or auto and the
// input says it is interlaced); then the second chain. Then the output.
void open_fields(RunPlan& plan, const RunOptions& o, Clip& clip, LoadedChain& loaded);

// Step 3. The frames asked for, filtered in the plan's order and written.
int filter_frames(const RunPlan& plan, const RunOptions& o, LoadedChain& loaded, Clip& clip);

// The chroma path at the planes' own resolution (run_paths.cpp).
// Whether the run takes it: --chroma native (ArgError or FileError where the
// input or the options cannot have it), or unset and `by_default` for a
// subsampled Y4M input that nothing else keeps on whole frames.
bool takes_native_chroma(const RunPlan& plan, const RunOptions& o, const Clip& clip,
                         bool by_default);
// The plan of one path: its chain and the settings addressed to it.
RunPlan path_plan(const RunPlan& plan, PlanePath path);
// Steps 2 and 3 for both paths: the chains opened, the output opened, the
// frames filtered and written.
int filter_native(const RunPlan& plan, const RunOptions& o, Clip& clip);

}  // namespace bd::cli
