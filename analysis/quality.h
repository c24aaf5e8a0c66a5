// video::Picture quality against a reference: mean squared error per plane and
// PSNR, in 8-bit code levels, over whole clips.
//
// Both clips are taken as the files carry them (Y4M planes, any depth; a
// deeper depth is scaled to 8-bit levels). A YC48 clip, which has no planes
// of its own, is measured as the 4:4:4 8-bit limited-range picture the
// default conversion makes of it. "all" is the PSNR of the mean squared error
// over every sample of every plane, so that a 4:2:0 clip's luma weighs four
// times each chroma plane, as in most tools.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "video/picture.h"

namespace bd::analysis {

struct QualityResult {
    int frames = 0;
    int planes = 3;
    std::array<double, 3> mse{};  // 8-bit levels squared
    double mse_all = 0;
    std::array<double, 3> psnr{};  // dB; +infinity for equal planes
    double psnr_all = 0;
};

double psnr_from_mse_8bit(double mse);

class QualityMeter {
public:
    // Throws std::invalid_argument when the pictures differ in format.
    void add(const video::Picture& reference, const video::Picture& test);
    QualityResult result() const;

private:
    int frames_ = 0;
    int planes_ = 0;
    std::array<long double, 3> sum_{};  // squared differences, in the pictures' own levels
    std::array<uint64_t, 3> count_{};
    double scale_ = 1;  // squared 8-bit levels per squared level
};

}  // namespace bd::analysis
