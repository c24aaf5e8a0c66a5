/*
 * Measures how far test pictures are from reference pictures, summing squared sample differences
 * per plane over many frames and turning the totals into MSE and PSNR on an 8-bit scale. The first
 * add fixes the plane count and the depth scale; later frames must share that format. result can
 * be called at any point and reports the frames added so far.
 */
#include "analysis/quality.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace bd::analysis {

using video::Picture;
using video::PictureFormat;

double psnr_from_mse_8bit(double mse) {
    // A zero MSE gives +infinity, which is also what a meter with no frames reports for psnr_all.
    if (mse <= 0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

void QualityMeter::add(const Picture& reference, const Picture& test) {
    if (!(reference.format == test.format))
        throw std::invalid_argument("the clips differ in size or format");
    const PictureFormat& f = reference.format;
    if (frames_ == 0) {
        planes_ = f.plane_count();
        // step is 2^(bits-8). For 10-bit samples step is 4 and scale_ is 1/16, so a difference of
        // 4 codes counts as one 8-bit level.
        const double step = std::ldexp(1.0, f.bits - 8);
        scale_ = 1.0 / (step * step);
    }
    for (int p = 0; p < f.plane_count(); ++p) {
        const video::PlaneSamples& a = reference.planes[p];
        const video::PlaneSamples& b = test.planes[p];
        uint64_t sum = 0;  // a frame's plane: at most 2^28 samples of 2^32 each fits
        for (size_t i = 0; i < a.size(); ++i) {
            const int64_t d = static_cast<int64_t>(a[i]) - b[i];
            sum += static_cast<uint64_t>(d * d);
        }
        // Each frame's exact integer sum goes into a long double running total, which holds a
        // whole clip's sums.
        sum_[p] += static_cast<long double>(sum);
        count_[p] += a.size();
    }
    ++frames_;
}

QualityResult QualityMeter::result() const {
    QualityResult r;
    r.frames = frames_;
    r.planes = planes_;
    long double total = 0;
    uint64_t samples = 0;
    // All three slots are visited. Slots at or beyond planes_ keep MSE 0 and PSNR 0.
    for (int p = 0; p < 3; ++p) {
        if (p < planes_ && count_[p] > 0) {
            r.mse[p] = static_cast<double>(sum_[p] / count_[p]) * scale_;
            total += sum_[p];
            samples += count_[p];
        }
        r.psnr[p] = p < planes_ ? psnr_from_mse_8bit(r.mse[p]) : 0;
    }
    // The average is weighted by sample count, so in 4:2:0 the luma plane counts four times as
    // much as each chroma plane.
    r.mse_all = samples > 0 ? static_cast<double>(total / samples) * scale_ : 0;
    r.psnr_all = psnr_from_mse_8bit(r.mse_all);
    return r;
}

}  // namespace bd::analysis
