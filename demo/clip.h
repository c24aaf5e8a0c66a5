// The demo's test material: a deterministic synthetic clip with one scene
// cut, Gaussian noise of a known strength, and the picture-quality measures
// the demo reports.
//
// Every figure in 8-bit levels is in the codes of the 8-bit limited-range
// files the demo writes, the scale of `ycfilter estimate` and `compare`:
// 4096 / 219 host units are one luma level (0..4096 <-> codes 16..235) and
// 4096 / 224 one chroma level (-2048..2048 <-> codes 16..240).
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/gaussian.h"
#include "host/session.h"

namespace bd::demo {

using host::Frame;

// Size and timing of the generated clip. Frames before `cut_at` show scene A
// (a bright outdoor view: sky, a panel of fine stripes, a brick wall, grass,
// a ball moving across); from `cut_at` on scene B (a dark room: checkered
// floor, a ring target, a bright bar sweeping across), so `cut_at` is the
// clip's only scene cut. Both scenes have a still camera, so the temporal
// reducers can work on their static parts. Any size from 16x16 up works;
// the layout scales with the frame, texture sizes stay in pixels.
struct ClipShape {
    int width = 640;
    int height = 360;
    int frames = 30;
    int cut_at = 15;
};

// Frame n of the clip (0 <= n < shape.frames). Integer arithmetic only, so the
// result is the same on every platform.
Frame make_test_frame(const ClipShape& shape, int n);
std::vector<Frame> make_test_clip(const ClipShape& shape);

// The clip plus independent Gaussian noise of standard deviation `sigma`
// 8-bit limited-range levels (sigma * 4096 / 219 host units on y, sigma *
// 4096 / 224 on cb and cr), clamped to the nominal ranges, drawn from
// analysis::GaussianSource(seed) in the order y, cb, cr of each pixel.
std::vector<Frame> add_noise(const std::vector<Frame>& clip, double sigma, uint64_t seed);

// Peak signal-to-noise ratio over a whole clip as `ycfilter compare` gives
// it for the demo's files: both clips as the 4:4:4 8-bit limited-range
// pictures the demo writes, 10 log10(255^2 / MSE) over every sample of every
// frame. `average` uses the mean of the three planes' MSE ("all" of
// compare). +infinity when the pictures are equal.
struct Psnr {
    double y = 0;
    double average = 0;
};
double psnr_from_mse(double mse_8bit);
// Throws std::invalid_argument when the clips differ in length or geometry.
Psnr psnr(const std::vector<Frame>& reference, const std::vector<Frame>& test);

// Mean absolute luma difference in 8-bit limited-range levels between two
// clips (or two frames) of equal geometry; how much a filter changed its input.
double mean_abs_luma_change(const std::vector<Frame>& a, const std::vector<Frame>& b);
double mean_abs_luma_difference(const Frame& a, const Frame& b);

// FNV-1a over the samples (y, cb, cr per pixel, little-endian), for tests
// that pin down generated content.
uint64_t frame_hash(const Frame& f);

}  // namespace bd::demo
