// `ycfilter demo`: runs every plug-in on a generated noisy clip (or on a clip
// the caller read) and reports speed and picture quality.
//
// Without an input clip: builds the test clip (clip.h), adds Gaussian noise
// of `sigma`, finds the scene cut with the detector (scene_cut.h) and marks
// it, so that the temporal reducers restart there, then runs each plug-in
// twice, with its defaults and with the `strong` preset, and last, when all
// five plug-ins run, `ycfilter run auto` as the row "auto denoise" (its
// sheet auto.png, its clip auto-denoise.y4m). It prints one row per run: frames per second (wall
// clock, and counting only the time inside filter_proc), PSNR of the noisy clip and of the output
// against the clean clip (luma, and the mean of the three planes, as `ycfilter compare` measures
// the files written). Into `out_dir`
// it writes clean.y4m, noisy.y4m, NAME-default.y4m, NAME-strong.y4m (4:4:4, 8-bit) and NAME.png, a
// contact sheet of one frame: clean | noisy | default | strong, a crop enlarged 2x without
// smoothing.
//
// With an input clip there is no clean reference: each row reports speed
// and the mean absolute luma change the filter made, and NAME.png shows
// input | default | strong; no clip is written.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/scene_cut.h"
#include "demo/clip.h"
#include "host/session.h"

namespace bd::demo {

// The five plug-ins in the order the demo runs them.
const std::vector<std::string>& plugin_names();

struct DemoOptions {
    std::string plugin_dir = ".";  // where NAME.so / NAME.auf are
    std::string out_dir = "demo-out";
    std::vector<std::string> plugins;  // empty: all five
    ClipShape clip;                    // the generated clip
    double sigma = 8.0;                // noise, 8-bit limited-range levels
    uint64_t noise_seed = 20261212;
    int threads = 0;  // host threads; <= 0: the machine's
    analysis::CutSettings cuts;
    const std::vector<host::Frame>* input = nullptr;  // the caller's clip, if any
    bool write_files = true;
};

// One run of one plug-in.
struct DemoRow {
    std::string plugin;
    std::string setting;  // "default" or "strong"
    int frames = 0;
    double seconds_wall = 0;
    double seconds_in_filter = 0;
    Psnr noisy;              // generated clip only
    Psnr output;             // generated clip only
    double mean_change = 0;  // input clip only, 8-bit levels
};

// Prints the report to `out`; returns 0, or 1 if a plug-in could not be
// loaded or run or a file could not be written (the others still run; the
// fault is printed), or if the options are unusable (a clip smaller than
// 16x16, sigma outside 0..255, an empty input clip). `rows`, if given, receives the measurements.
int run_demo(const DemoOptions& options, std::ostream& out, std::vector<DemoRow>* rows = nullptr);

// The frames as a 4:4:4 8-bit limited-range Y4M file, converted as `run`
// converts its output. Throws std::runtime_error naming the file; the file
// appears only when complete.
void write_y4m_444(const std::string& path, const std::vector<host::Frame>& frames, int fps = 30);

}  // namespace bd::demo
