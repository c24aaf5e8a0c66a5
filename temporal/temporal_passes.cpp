// Difference, shifts and blend passes of the temporal reducers.
#include "temporal/temporal_passes.h"

#include <algorithm>
#include <cstdlib>

#include "filters/band_blocks.h"
#include "filters/grid.h"

namespace bd::temporal {
namespace {

// The three samples of a pixel, so that the per-component steps can loop.
constexpr int16_t YcPixel::*kPlanes[3] = {&YcPixel::y, &YcPixel::cb, &YcPixel::cr};

// 16-bit addition with wrap-around: accum_image counts modulo 65536.
int16_t add_wrap(int16_t a, int16_t b) {
    return static_cast<int16_t>(static_cast<uint16_t>(a) + static_cast<uint16_t>(b));
}

// num / den truncated towards zero (den > 0). Both blends are weighted means
// whose products overflow 32 bits only for samples far outside the host's
// range; they are formed in 64 bits, but divided in 32 bits whenever that
// suffices, since a 64-bit division is a library call on 32-bit x86.
int32_t divide(int64_t num, int64_t den) {
    if (num >= INT32_MIN && num <= INT32_MAX && den <= INT32_MAX)
        return static_cast<int32_t>(num) / static_cast<int32_t>(den);
    return static_cast<int32_t>(num / den);
}

// n / d for 0 <= n < 2^31 and a divisor d that is fixed for the frame, as a
// multiplication and a shift (Granlund-Montgomery): with l = ceil(log2 d) and
// m = ceil(2^(31+l) / d), m*d exceeds 2^(31+l) by less than 2^l, which makes
// (n*m) >> (31+l) = floor(n/d) for every n below 2^31; n*m < 2^63.
class FrameDivisor {
public:
    explicit FrameDivisor(uint32_t d) {
        int l = 0;
        while ((uint64_t{1} << l) < d) ++l;
        shift_ = 31 + l;
        multiplier_ = ((uint64_t{1} << shift_) + d - 1) / d;
    }
    int32_t divide(uint32_t n) const { return static_cast<int32_t>((n * multiplier_) >> shift_); }

private:
    uint64_t multiplier_;
    int shift_;
};

const YcPixel* row(const YcPixel* image, ptrdiff_t stride, int r) { return image + r * stride; }
YcPixel* row(YcPixel* image, ptrdiff_t stride, int r) { return image + r * stride; }

}  // namespace

void BD_CDECL difference_pass(int32_t thread_index, int32_t thread_count, void* proc_info,
                              void* params) {
    const ProcInfo& pi = *static_cast<const ProcInfo*>(proc_info);
    const TemporalParams p = *static_cast<const TemporalParams*>(params);
    const Band rows = band(thread_index, thread_count, pi.height);
    for (int r = rows.begin; r < rows.end; ++r) {
        const YcPixel* in = row(p.input_frames[0], pi.width, r);
        const YcPixel* hist = row(p.history_image, pi.width, r);
        YcPixel* out = row(pi.temp_image, pi.pitch, r);
        for (int x = 0; x < pi.width; ++x)
            for (auto c : kPlanes)
                // In [-4096, 4095]: the shift rounds towards minus infinity.
                out[x].*c = static_cast<int16_t>((int32_t{in[x].*c} - int32_t{hist[x].*c}) >> 4);
    }
}

namespace {

// Adds temp_image into accum_image at the pixels of the band's rows that no
// block of grid g covers.
void add_uncovered(const ProcInfo& pi, YcPixel* accum, const Grid& g, Band rows) {
    for_each_uncovered(g, pi.width, rows.begin, rows.end, [&](int r, int x_begin, int x_end) {
        const YcPixel* diff = row(pi.temp_image, pi.pitch, r);
        YcPixel* acc = row(accum, pi.width, r);
        for (int x = x_begin; x < x_end; ++x)
            for (auto c : kPlanes) acc[x].*c = add_wrap(acc[x].*c, diff[x].*c);
    });
}

void add_wrap_span(YcPixel* dst, const YcPixel* src, int n) {
    for (int x = 0; x < n; ++x)
        for (auto c : kPlanes) dst[x].*c = add_wrap(dst[x].*c, src[x].*c);
}

}  // namespace

void BD_CDECL shifts_pass(int32_t /*thread_index*/, int32_t thread_count, void* proc_info,
                          void* params) {
    const ProcInfo& pi = *static_cast<const ProcInfo*>(proc_info);
    const TemporalParams p = *static_cast<const TemporalParams*>(params);
    ShrinkLevels levels;
    std::fill_n(levels.luma, 64, p.luma_str1);
    std::fill_n(levels.chroma, 64, p.chroma_str1);
    for (Band rows; p.bands->take(thread_count, rows);) {
        std::fill_n(row(p.accum_image, pi.width, rows.begin),
                    static_cast<size_t>(rows.end - rows.begin) * pi.width, YcPixel{0, 0, 0});
        for (int k = 0; k < p.n_shift; ++k) {
            const Grid g = grid_of(pi.width, pi.height, k);
            add_band_blocks(pi.temp_image, pi.pitch, p.accum_image, pi.width, g, rows, p.block_row,
                            levels, add_wrap_span);
            add_uncovered(pi, p.accum_image, g, rows);
        }
    }
}

void BD_CDECL temporal_blend_pass(int32_t thread_index, int32_t thread_count, void* proc_info,
                                  void* params) {
    const ProcInfo& pi = *static_cast<const ProcInfo*>(proc_info);
    const TemporalParams p = *static_cast<const TemporalParams*>(params);
    // accum_image holds the sum over n_shift shifts; D^2 / n_shift^2 is the
    // square of the per-shift mean.
    const FrameDivisor n2(p.n_shift > 0 ? p.n_shift * p.n_shift : 1);
    const int32_t strength[3] = {p.luma_str2, p.chroma_str2, p.chroma_str2};
    const int s = p.step_back;

    const Band rows = band(thread_index, thread_count, pi.height);
    for (int r = rows.begin; r < rows.end; ++r) {
        const YcPixel* d_row =
            p.n_shift > 0 ? row(p.accum_image, pi.width, r) : row(pi.temp_image, pi.pitch, r);
        const YcPixel* f_row[kMaxStepBack + 1];
        for (int j = 0; j <= s; ++j) f_row[j] = row(p.input_frames[j], pi.width, r);
        YcPixel* hist = row(p.history_image, pi.width, r);
        YcPixel* out = row(pi.edit_image, pi.pitch, r);

        for (int x = 0; x < pi.width; ++x) {
            const YcPixel& d = d_row[x];
            const int32_t a =
                std::abs(int32_t{d.y}) + std::abs(int32_t{d.cb}) + std::abs(int32_t{d.cr});
            if (a < p.threshold) {
                // Still: the input weighs 1 + D^2/N2 against the history's S.
                for (int c = 0; c < 3; ++c) {
                    const int32_t dc = d.*kPlanes[c];
                    const int64_t k = n2.divide(static_cast<uint32_t>(dc * dc)) + 1;
                    const int64_t in = f_row[0][x].*kPlanes[c];
                    const int64_t h = hist[x].*kPlanes[c];
                    const auto v =
                        static_cast<int16_t>(divide(in * k + h * strength[c], k + strength[c]));
                    hist[x].*kPlanes[c] = v;
                    out[x].*kPlanes[c] = v;
                }
            } else {
                // Motion: restart from the latest frame and walk back to the
                // current one; a nearer frame takes over in proportion to
                // floor(d^2 / 256), its squared distance from the running value.
                YcPixel o = f_row[s][x];
                for (int c = 0; c < 3; ++c) {
                    int64_t v = o.*kPlanes[c];
                    for (int j = s - 1; j >= 0; --j) {
                        const int64_t f = f_row[j][x].*kPlanes[c];
                        const int64_t k = ((f - v) * (f - v)) >> 8;
                        v = divide(f * k + v * strength[c], k + strength[c]);
                    }
                    o.*kPlanes[c] = static_cast<int16_t>(v);
                }
                hist[x] = o;
                out[x] = p.threshold_check ? YcPixel{0, 0, 0} : o;
            }
        }
    }
}

}  // namespace bd::temporal
