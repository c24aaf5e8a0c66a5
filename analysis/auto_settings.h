// Settings from the noise: what `ycfilter run auto` (plug-ins, passes and
// every track) and `--preset auto` (one plug-in's tracks) choose for a scene
// of a given noise level and kind of shot.
//
// The choices come from a table that bench/quality/calibrate.py writes
// (auto_table.cpp): for each calibration noise level (Gaussian sigma in
// 8-bit levels: 2, 3, 5, ... 40) and kind of shot (moving camera or still
// tripod shot), the chain and tracks that gave the best PSNR-Y on its
// calibration clips at no less than the speed of the peer denoiser, and the
// best tracks of each plug-in alone. A scene takes the row nearest to its
// noise in ratio; its thresholds, which act on squared coefficients, are
// scaled by (sigma / row sigma)^2, and the temporal motion threshold, which
// acts on a sum of differences, by sigma / row sigma, all within the tracks'
// bounds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/noise_estimate.h"
#include "analysis/presets.h"
#include "host/chain.h"

namespace bd::analysis {

struct AutoStage {
    std::string plugin;  // display name
    std::vector<TrackSetting> tracks;
};

struct AutoRow {
    double sigma;   // 8-bit levels
    bool still;     // a still shot (else a moving camera)
    double psnr_y;  // mean over the row's calibration clips, for the record
    std::vector<AutoStage> stages;
    const char* family = "auto";  // "auto", or the plug-in the row is for
};

// Written by the calibration script.
const std::vector<AutoRow>& auto_table();

// The chain and tracks for a scene; `plugin` empty for the whole choice
// (run auto), else that plug-in's own row (--preset auto), which has exactly
// one stage. sigma_y is the luma noise, sigma_c the chroma noise (both 8-bit
// levels). Throws ArgError for a plug-in without rows.
std::vector<AutoStage> auto_settings(double sigma_y, double sigma_c, bool still,
                                     std::string_view plugin = {});

// The chroma path's chain and tracks (run --chroma native) for chroma
// planes of noise sigma_c: the rows calibrated on chroma planes (family
// "auto-chroma", or "PLUGIN-chroma" for --preset auto) where the table has
// them, else the luma rows at that noise.
std::vector<AutoStage> auto_chroma_settings(double sigma_c, bool still,
                                            std::string_view plugin = {});

// Whether a scene counts as a still shot: its typical frame-to-frame change
// (the scene-cut detector's measure, 8-bit levels) is what its luma noise
// alone would give.
bool is_still_shot(double typical_change, double sigma_y);

// Whether a scene's camera moves as a whole (three quarters of its measured
// frames a reliable translation) by a pixel a frame or more. Slower drifts
// are left to the moving-camera settings: a slow zoom whose crop drifts by
// half a pixel a frame passes for a translation, and the still-shot
// settings cost it 0.2 dB.
bool is_followed_pan(const SceneMotion& motion);

// One scene of a clip as the noise estimate saw it.
struct AutoScene {
    int first = 0;
    int last = 0;  // -1: to the end of the clip
    double sigma_y = 0;
    double sigma_c = 0;
    bool still = false;
    // A pan or a tilt: a canvas that follows the camera holds it still.
    bool panned = false;
};

// The estimate's scenes as auto sees them: luma and mean chroma noise, and
// whether the shot is still; the last scene reaches to the end of the clip.
std::vector<AutoScene> auto_scenes(const std::vector<SceneNoise>& scenes);

// The chain for a whole clip: every scene's settings, stages limited to the
// frames of the scenes they serve when the scenes differ, one chain without
// limits when they all agree. `tracks[k]` are stage k's values.
struct AutoChain {
    std::vector<host::StageChoice> chain;
    std::vector<std::vector<TrackSetting>> tracks;
};
// `plugin` as for auto_settings; `stage_name` names that plug-in's stages in
// the chain (the user's spelling or path), unused for the whole choice.
// `chroma`: the chroma path's chain (auto_chroma_settings).
AutoChain plan_auto_chain(const std::vector<AutoScene>& scenes, std::string_view plugin = {},
                          const std::string& stage_name = {}, bool chroma = false);

// "Loamwick n_shift=12 matrixL1..14=250..420 + ...": a line for people.
std::string describe(const std::vector<AutoStage>& stages);

}  // namespace bd::analysis
