// How noisy a clip is: the standard deviation of its noise per plane, per
// scene, from a few frames of each scene.
//
// Unit: 8-bit limited-range code levels of the file's own planes, whatever
// the file holds. A b-bit limited-range plane is divided by 2^(b-8); a
// full-range plane and raw YC48 go through the maps of yc_convert.h, so that
// one level is 1/219 of the luma range and 1/224 of the chroma range. Chroma
// is measured at its own resolution (a 4:2:0 plane, not the upsampled YC
// frame, whose repeated samples would hide half the noise).
//
// Per picture and plane, the estimate looks at 8x8 blocks of samples:
//  - texture:  g, the sum of squared horizontal and vertical neighbour
//              differences after taking out the block's mean of each (so a
//              smooth slope costs nothing);
//  - noise:    v, the mean square of the Laplacian mask [1 -2 1]^T [1 -2 1]
//              over the block's inner 6x6 positions, divided by 36: for white
//              noise of deviation s, E v = s^2, and polynomials of degree one
//              in x and y (and x^2, y^2) give 0. Positions whose 3x3
//              neighbourhood touches a clipped code (the depth's 0 or maximum,
//              or the ends of YC48's nominal range) are left out.
// Blocks are sorted into eight bins by the brightness of the luma they cover
// (the block's own for luma, the co-located luma's for chroma), since sensor
// noise grows with brightness. Per bin the estimate iterates from the median
// over all blocks: keep the blocks whose g stays below the 99th percentile
// that pure noise of the current s reaches, and whose mean lies at least
// 2.5 s from the clipping ends; s^2 = median of their v divided by the median
// pure noise gives under the same selection. Both percentiles come from one
// simulation of Gaussian noise with a fixed seed. Texture, whose spectrum is
// not white, needs a larger g per v than noise and drops out as s falls; a
// bin left with fewer than kMinBlocks blocks has no estimate of its own.
//
// The single figure per plane is the RMS of the noise deviation over the
// picture's samples, sqrt(sum_b w_b s_b^2) with w_b the share of the plane's
// blocks in bin b: the deviation of white Gaussian noise of the same power.
// Bins without an estimate take the variance interpolated linearly between
// the nearest bins that have one (the nearest one beyond the ends). With
// signal-independent noise all bins agree and this is just s.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/global_motion.h"
#include "analysis/scene_cut.h"
#include "host/session.h"
#include "video/clip_io.h"
#include "video/picture.h"

namespace bd::analysis {

// One deviation per plane (y, cb, cr); nullopt for a plane the input does not
// have (mono) or one too small or too clipped to measure.
using PlaneSigmas = std::array<std::optional<double>, 3>;

// Gathers the block measures of one or more pictures of one scene and
// estimates from all of them together.
class NoiseEstimator {
public:
    // A picture in the file's own planes (any layout, 8 to 16 bits).
    void add(const video::Picture& picture);
    // A raw YC48 frame (4:4:4, YC units).
    void add(const host::Frame& frame);
    // Takes in the measures of another estimator (of the same format).
    void merge(const NoiseEstimator& other);
    PlaneSigmas estimate() const;
    int pictures() const { return pictures_; }

    struct Block {
        float g;      // texture measure, code units squared
        float v;      // noise measure, code units squared
        float level;  // luma brightness, 8-bit levels
        float mean;   // the block's own mean, 8-bit levels
    };
    struct Plane {
        double unit = 1;          // 8-bit levels per code unit
        double lo = 0, hi = 255;  // clipping ends, 8-bit levels
        std::vector<Block> blocks;
    };

private:
    std::array<Plane, 3> planes_;
    int plane_count_ = 0;
    int pictures_ = 0;
};

// What white Gaussian noise of deviation 1 gives in 8x8 blocks: the
// percentile of g that the texture test keeps, and the median of v over all
// blocks and over the blocks kept. The estimate uses fixed figures found by
// simulate_pure_noise(200000, 1); the tests check them.
struct PureNoiseFigures {
    double g_limit = 0;
    double v_median = 0;
    double v_median_kept = 0;
};
PureNoiseFigures simulate_pure_noise(int blocks, uint64_t seed);
extern const PureNoiseFigures kPureNoiseFigures;

// One picture alone.
PlaneSigmas estimate_noise(const video::Picture& picture);

// The camera's motion over a scene: each measured frame after the scene's
// first against the frame before it (global_motion.h).
struct SceneMotion {
    int pairs = 0;          // frames measured against the one before
    double translated = 0;  // the share of them whose motion is a reliable translation
    double dx = 0, dy = 0;  // the median of those motions, pixels a frame; 0 without
    // The median of their residuals (global_motion.h) in 8-bit levels: about
    // 1.1 sigma where following the camera leaves a still picture.
    double residual = 0;
};

// A frame's luma, kept to measure the next frame's motion against.
class LumaCopy {
public:
    void take(const video::SourceFrame& frame);
    bool empty() const { return width_ == 0; }
    LumaView view() const;
    // Sample units per 8-bit level.
    double units_per_level() const { return units_per_level_; }

private:
    std::vector<int16_t> samples_;  // the YC frame's y (raw YC48)
    std::vector<uint16_t> codes_;   // the picture's luma codes
    bool codes_kept_ = false;
    int width_ = 0, height_ = 0;
    double units_per_level_ = 1;
};
// A motion with the units of its samples.
struct MeasuredMotion {
    Motion motion;
    double units_per_level = 1;
};
// The motion of `frame` against `previous` (the frame before it).
MeasuredMotion motion_between(const LumaCopy& previous, const video::SourceFrame& frame);
// The scene's figures from its frames' motions.
SceneMotion scene_motion(const std::vector<MeasuredMotion>& pairs);

struct SceneNoise {
    int first = 0;
    int last = 0;
    PlaneSigmas sigma;
    std::vector<int> frames;  // the frames measured, ascending
    // The median over the scene of the scene-cut detector's frame-to-frame
    // change (mean absolute difference of 4x4 luma block means, 16 host
    // units a level): noise alone gives about a third of the luma sigma, any
    // camera move over texture far more. 0 for a scene of one frame.
    double change = 0;
    SceneMotion motion;
};

struct ClipEstimateSettings {
    CutSettings cuts;
    // Frames measured per scene: every `first_stride`-th frame from the
    // scene's first; when a scene holds more than `max_per_scene`, every
    // other one is dropped and the stride doubles, so a long scene keeps
    // max/2 .. max frames spread over its whole length.
    int max_per_scene = 8;
    int first_stride = 2;
};

// Fed every frame of a clip in order: each goes to the scene-cut detector
// (the same cuts as `run --mark auto`, from the same luma values), and the
// frames the sampling picks are measured. Only the block measures of the
// sampled frames are kept, never the frames.
class ClipNoiseEstimator {
public:
    explicit ClipNoiseEstimator(ClipEstimateSettings settings = {});
    // A frame as a reader gives it: the picture when it has one, else the YC
    // frame (raw YC48). The YC frame of a Y4M input is not looked at, so a
    // reader may skip the conversion (video::YcReader::pictures_only).
    void push(const video::SourceFrame& frame);
    // The scenes, in order.
    std::vector<SceneNoise> finish();

private:
    struct Sample {
        int frame;
        NoiseEstimator measures;
        std::optional<MeasuredMotion> motion;  // against the frame before, in the scene
    };
    void close_scene();
    void keep_if_measured_next(const video::SourceFrame& frame, int n);

    ClipEstimateSettings settings_;
    SourceCutDetector detector_;
    int next_ = 0;
    int scene_first_ = 0;
    int stride_ = 1;
    std::vector<Sample> samples_;
    std::vector<double> changes_;  // the detector's d of the scene's frames after its first
    LumaCopy previous_;            // the frame before, when this one is measured
    int previous_at_ = -1;
    std::vector<SceneNoise> scenes_;
};

// Reads `reader` to the end (asking it for pictures only) and estimates.
// Throws what the reader throws.
std::vector<SceneNoise> estimate_clip_noise(video::YcReader& reader,
                                            ClipEstimateSettings settings = {});

// The same scenes for a file of `frames` frames (as its reader says before
// reading), read in `parts` parts at once, each by a reader of its own that
// `open` makes (a fresh one over the same file for every call, from any
// thread); `name` names the file in messages. First every part's cuts and frame-to-frame changes,
// each part's detector starting early enough to decide the cut at its first frame (cut_part_start);
// then the frames the sampling keeps, which depend on the scenes' lengths alone, measured by
// readers that pass over the rest. No frame the sampling would drop is measured. The last part
// reads to the file's end, so a fault there and the true length show as in one pass. Throws what a
// reader throws, the first in the file's order.
std::vector<SceneNoise> estimate_clip_noise(
    const std::function<std::unique_ptr<video::YcReader>()>& open, const std::string& name,
    int frames, int parts, ClipEstimateSettings settings = {});

}  // namespace bd::analysis
