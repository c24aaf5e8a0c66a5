// The filter body of the shifted-block smoothers, one source for the three
// variants. Every pass is a template over the variant's constants
// (variant.h); each deliverable's translation unit (loamwick.cpp, ...)
// instantiates it for its own variant, so the three link side by side and a
// plug-in pulls in only its own object file.
//
// Per frame: scale edit_image down in place; for each of the first n_shift
// grids (filters/grid.h) filter every full 8x8 block of that grid
// (transform, shrink against the level matrix, transform back) and either
// add the blocks into temp_image and the uncovered pixels' scaled input too
// (averaging variants), or write the blocks back into edit_image; scale the
// result back, dividing by n_shift where it was summed (the averaging
// variants do this band by band, right after the band's sums); in the
// averaging variants exchange the image pointers so that the host finds the
// result in edit_image. No image memory is allocated: temp_image is the
// accumulator.
//
// Accumulation saturates at signed 16 bits instead of wrapping: a luma of
// 4096 scaled to 512 sums to 32768 over 64 shifts, which would wrap to
// -32768 and turn a white pixel black. Sums within 16 bits are unaffected.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "common/host_abi.h"
#include "filters/band.h"
#include "filters/band_blocks.h"
#include "filters/grid.h"
#include "smoother/variant.h"
#include "transforms/block_filter.h"

namespace bd::smoother {

inline constexpr int32_t kLevelMax = 500;

// The per-frame record, built on filter_proc's stack; every worker copies it
// when it starts and no worker writes it.
struct SmootherParams {
    int32_t n_shift;      // 1..64
    int32_t shift_index;  // 0 .. n_shift - 1, the grid in use
    int32_t direction;    // +1 scale down, anything else scale back
    // Element 8*r + c: threshold of coefficient (r, c), the value of track
    // matrixL(r + c). Element 0, the DC position, is never read.
    int16_t level_matrix[64];
    BlockRowFn block_row;  // the variant's kernel, selected once per frame
    BandQueue* bands;      // band_pass: the bands of the frame, shared by the workers
};

// Fills n_shift and level_matrix from the host's track values. Values
// outside the declared bounds are clamped to them, so that n_shift always
// names a grid and never divides by zero.
inline void read_tracks(const int32_t* track_values, SmootherParams& p) {
    p.n_shift = std::clamp<int32_t>(track_values[0], 1, kShiftCount);
    p.level_matrix[0] = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            if (r + c > 0)
                p.level_matrix[8 * r + c] =
                    static_cast<int16_t>(std::clamp<int32_t>(track_values[r + c], 0, kLevelMax));
}

// ---- scale rules ----

inline int16_t low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// >> is arithmetic on the sign-extended sample. The rounding variant moves
// the sample half a step away from zero first, with 0 going down: 0 -> -1.
inline int16_t scale_down(int16_t v, int shift, bool rounds) {
    int32_t s = v;
    if (rounds) s += s > 0 ? (1 << (shift - 1)) : -(1 << (shift - 1));
    return low16(s >> shift);
}

// The scale-back divisor n_shift (1 .. 64) as a multiplier: for
// |a| <= 2^19, floor(|a| / d) = floor(|a| * m / 2^26) with
// m = ceil(2^26 / d). The product exceeds |a| / d by |a| * e / (d * 2^26),
// e = m * d - 2^26 < d, which is below 1/d as |a| * e < 2^19 * 64; the
// fraction of |a| / d is at most 1 - 1/d, so the floor does not change.
struct Divisor {
    explicit Divisor(int32_t d)
        : m(((uint64_t{1} << 26) + static_cast<uint64_t>(d) - 1) / static_cast<uint64_t>(d)) {}
    uint64_t m;
};

// 32-bit product (at most 32768 * 16, no overflow), quotient truncated
// towards zero, low 16 bits kept: low16(v * factor / divisor).
inline int16_t scale_back(int16_t v, int32_t factor, const Divisor& divisor) {
    const int32_t a = int32_t{v} * factor;
    const uint64_t magnitude = static_cast<uint64_t>(a < 0 ? -int64_t{a} : int64_t{a});
    const int64_t q = static_cast<int64_t>((magnitude * divisor.m) >> 26);
    return low16(static_cast<int32_t>(a < 0 ? -q : q));
}

inline int16_t add_sat16(int16_t a, int16_t b) {
    return static_cast<int16_t>(std::clamp<int32_t>(int32_t{a} + b, -32768, 32767));
}

// dst[x] += src[x] with saturation for the n pixels, all three samples: one
// flat loop over 3n samples, which the compiler turns into packed
// saturating additions.
inline void add_sat_span(YcPixel* dst, const YcPixel* src, int n) {
    for (int x = 0; x < n; ++x) {
        dst[x].y = add_sat16(dst[x].y, src[x].y);
        dst[x].cb = add_sat16(dst[x].cb, src[x].cb);
        dst[x].cr = add_sat16(dst[x].cr, src[x].cr);
    }
}

inline YcPixel* row_of(YcPixel* image, ptrdiff_t pitch, int r) { return image + r * pitch; }

// ---- passes ----

// The level matrix for the y, cb and cr blocks alike.
inline ShrinkLevels shrink_levels(const SmootherParams& p) {
    ShrinkLevels levels;
    std::copy(p.level_matrix, p.level_matrix + 64, levels.luma);
    std::copy(p.level_matrix, p.level_matrix + 64, levels.chroma);
    return levels;
}

// Applies scale(sample, luma) to every sample of the band's rows.
template <class Scale>
void scale_rows(YcPixel* image, const ProcInfo& info, Band rows, Scale scale) {
    for (int r = rows.begin; r < rows.end; ++r) {
        YcPixel* row = row_of(image, info.pitch, r);
        for (int x = 0; x < info.width; ++x) {
            YcPixel& px = row[x];
            px.y = scale(px.y, true);
            px.cb = scale(px.cb, false);
            px.cr = scale(px.cr, false);
        }
    }
}

// Scales the band's rows of `image` back, dividing by `divisor` (n_shift
// where the grids were summed, else 1).
template <const Variant& V>
void scale_back_rows(YcPixel* image, const ProcInfo& info, int32_t divisor, Band rows) {
    if (divisor == 1) {
        // The same values without a division per sample, so that the loop
        // vectorises: x / 1 = x.
        scale_rows(image, info, rows, [](int16_t v, bool luma) {
            return low16(v * (luma ? V.luma_back_factor : V.chroma_back_factor));
        });
        return;
    }
    const Divisor by(divisor);
    scale_rows(image, info, rows, [&by](int16_t v, bool luma) {
        return scale_back(v, luma ? V.luma_back_factor : V.chroma_back_factor, by);
    });
}

// Worker of run_multi_thread: scales rows t*height/T .. (t+1)*height/T - 1
// down (direction +1, edit_image) or back (otherwise; temp_image when
// averaging, else edit_image). The averaging variants' filter scales each
// band back as soon as it is summed (band_pass), while its rows are still
// in the cache; this pass does the same arithmetic.
template <const Variant& V>
void BD_CDECL scale_pass(int32_t thread_index, int32_t thread_count, void* param1,
                         void* param2) noexcept {
    const ProcInfo& info = *static_cast<const ProcInfo*>(param1);
    const SmootherParams p = *static_cast<const SmootherParams*>(param2);
    const Band rows = band(thread_index, thread_count, info.height);
    if (p.direction == 1) {
        scale_rows(info.edit_image, info, rows, [](int16_t v, bool luma) {
            return luma ? scale_down(v, V.luma_down_shift, false)
                        : scale_down(v, V.chroma_down_shift, V.chroma_rounds);
        });
        return;
    }
    if (V.averages) {
        scale_back_rows<V>(info.temp_image, info, p.n_shift, rows);
    } else {
        scale_back_rows<V>(info.edit_image, info, 1, rows);
    }
}

// Worker of run_multi_thread, in-place variant: filters the block rows
// t*B/T .. (t+1)*B/T - 1 of the current grid. Blocks of one grid do not
// overlap, so each thread reads and writes only its own pixels. Every grid
// reads the previous grid's result, so the grids run one after the other
// over the whole frame.
template <const Variant& V>
void BD_CDECL grid_shrink_pass(int32_t thread_index, int32_t thread_count, void* param1,
                               void* param2) noexcept {
    const ProcInfo& info = *static_cast<const ProcInfo*>(param1);
    const SmootherParams p = *static_cast<const SmootherParams*>(param2);
    const ShrinkLevels levels = shrink_levels(p);
    const Grid g = grid_of(info.width, info.height, p.shift_index);
    const Band block_rows = band(thread_index, thread_count, g.rows);
    for (int j = block_rows.begin; j < block_rows.end; ++j) {
        YcPixel* row = row_of(info.edit_image, info.pitch, g.y0 + 8 * j) + g.x0;
        p.block_row(row, info.pitch, row, info.pitch, g.cols, levels);
    }
}

// ---- the averaging variants ----
//
// Every pixel of the accumulator gains one contribution per grid, from a
// block or (where no block of that grid covers it) the scaled input, added
// with saturation in grid order. The grids run band by band
// (filters/band_blocks.h). Saturating additions do not commute, but
// each pixel still receives its contributions in grid order, so the result
// is the same as grid by grid over the whole frame.

// Adds the scaled input to the pixels of the band's rows that no block of
// grid g covers, so that every pixel gains one contribution per grid for
// every frame size (for multiples of 8 these are the bands above and below
// the blocks and the two beside them).
inline void add_uncovered(const ProcInfo& info, const Grid& g, Band rows) {
    for_each_uncovered(g, info.width, rows.begin, rows.end, [&](int r, int x_begin, int x_end) {
        if (x_end > x_begin)
            add_sat_span(row_of(info.temp_image, info.pitch, r) + x_begin,
                         row_of(info.edit_image, info.pitch, r) + x_begin, x_end - x_begin);
    });
}

// Worker of run_multi_thread, averaging variants: takes bands from the
// queue until none is left, and for each clears its accumulator rows, adds
// every grid into them and scales them back. Each thread writes only the
// rows of the bands it took and reads the scaled input, which no worker
// writes.
template <const Variant& V>
void BD_CDECL band_pass(int32_t /*thread_index*/, int32_t thread_count, void* param1,
                        void* param2) noexcept {
    const ProcInfo& info = *static_cast<const ProcInfo*>(param1);
    const SmootherParams p = *static_cast<const SmootherParams*>(param2);
    const ShrinkLevels levels = shrink_levels(p);
    for (Band rows; p.bands->take(thread_count, rows);) {
        for (int r = rows.begin; r < rows.end; ++r)
            std::fill_n(row_of(info.temp_image, info.pitch, r), info.width, YcPixel{0, 0, 0});
        for (int shift = 0; shift < p.n_shift; ++shift) {
            const Grid g = grid_of(info.width, info.height, shift);
            add_band_blocks(info.edit_image, info.pitch, info.temp_image, info.pitch, g, rows,
                            p.block_row, levels, add_sat_span);
            add_uncovered(info, g, rows);
        }
        scale_back_rows<V>(info.temp_image, info, p.n_shift, rows);
    }
}

template <const Variant& V>
int32_t BD_CDECL filter_proc(FilterHandle* fp, ProcInfo* fpip) noexcept {
    const RunMultiThreadFn run = fp->services->run_multi_thread;
    SmootherParams p{};
    read_tracks(fp->track_values, p);
    p.block_row = block_kernels().*V.block_row;

    p.direction = 1;
    run(scale_pass<V>, fpip, &p);
    if (V.averages) {
        BandQueue bands(fpip->height);
        p.bands = &bands;
        run(band_pass<V>, fpip, &p);  // scales each band back too
    } else {
        for (p.shift_index = 0; p.shift_index < p.n_shift; ++p.shift_index)
            run(grid_shrink_pass<V>, fpip, &p);
        p.direction = -1;
        run(scale_pass<V>, fpip, &p);
    }

    if (V.averages) std::swap(fpip->edit_image, fpip->temp_image);
    return 1;
}

// The plug-in's table: static initialised data, nothing computed at load.
inline constexpr const char* kTrackNames[kTrackCount] = {
    "n_shift",   "matrixL1",  "matrixL2",  "matrixL3",  "matrixL4",
    "matrixL5",  "matrixL6",  "matrixL7",  "matrixL8",  "matrixL9",
    "matrixL10", "matrixL11", "matrixL12", "matrixL13", "matrixL14",
};
inline constexpr int32_t kTrackMinimums[kTrackCount] = {1, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0, 0, 0, 0};
inline constexpr int32_t kTrackMaximums[kTrackCount] = {
    kShiftCount, kLevelMax, kLevelMax, kLevelMax, kLevelMax, kLevelMax, kLevelMax, kLevelMax,
    kLevelMax,   kLevelMax, kLevelMax, kLevelMax, kLevelMax, kLevelMax, kLevelMax,
};

// Evaluated at compile time (constinit below); every field not set is 0.
constexpr FilterTable make_filter_table(const Variant& v, FilterProc frame_proc) {
    FilterTable t{};
    t.flags = kFlagAlwaysActive;
    t.display_name = v.name;
    t.track_count = kTrackCount;
    t.track_names = kTrackNames;
    t.track_defaults = v.track_defaults;
    t.track_minimums = kTrackMinimums;
    t.track_maximums = kTrackMaximums;
    t.check_count = 0;  // no check box
    t.frame_proc = frame_proc;
    t.exit_proc = nullptr;  // nothing outlives a frame
    t.info_text = v.name;
    return t;
}

template <const Variant& V>
constinit FilterTable filter_table = make_filter_table(V, filter_proc<V>);

}  // namespace bd::smoother
