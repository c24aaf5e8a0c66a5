// Filtering one grid's blocks band by band.
//
// Both plug-in families add the filtered blocks of up to 64 shifted grids
// into an accumulator. Grid by grid over the whole frame streams the frame
// through the caches once per grid; band by band, all grids of a band of
// rows run while its rows stay in the core's cache. A thread owns whole
// bands, so a block row that straddles a band's edge is filtered by both
// bands, each adding only its own rows.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/host_abi.h"
#include "transforms/block_filter.h"

namespace bd {

// 64 rows of a 1920-pixel frame are 737 KiB of accumulator plus as much
// input, within a core's L2 cache; the straddling block rows add 1/8 to the
// transform work.
inline constexpr int kBandRows = 64;

// Rows [top, end) of a band.
struct RowBand {
    int top, end;
};

// The bands of one pass, handed out one at a time: the frame is cut into a
// multiple of the thread count of bands of about kBandRows rows (heights
// differ by at most one), and each thread takes the next band left until
// none is. On an idle machine every thread ends up with as many bands; when
// another process slows one core down, the other thread takes more of them
// instead of waiting for it at the end of the pass. A band is filtered the
// same whichever thread takes it, and the result does not depend on the cut.
//
// The caller of run_multi_thread makes one queue per pass and hands its
// address to the workers, which all pass their thread_count to take().
class BandQueue {
public:
    explicit BandQueue(int height) : height_(height) {}
    BandQueue(const BandQueue&) = delete;
    BandQueue& operator=(const BandQueue&) = delete;

    // The rows of the next band into `band`; false when every band is taken.
    bool take(int thread_count, RowBand& band) {
        const int n = thread_count > 0 ? thread_count : 1;
        const int count = n * std::max(1, (height_ + kBandRows * n / 2) / (kBandRows * n));
        // Only the count is shared: run_multi_thread orders the image
        // memory between passes.
        const int b = next_.fetch_add(1, std::memory_order_relaxed);
        if (b >= count) return false;
        band = {static_cast<int>(int64_t{b} * height_ / count),
                static_cast<int>(int64_t{b + 1} * height_ / count)};
        return true;
    }

private:
    std::atomic<int> next_{0};
    int height_;
};

// One grid: `rows` block rows with top rows y0, y0 + 8, ... and `cols`
// blocks per row with left columns x0, x0 + 8, ...
struct GridBlocks {
    int x0, y0, rows, cols;
};

// Adds the blocks of grid g that cover rows [top, end) into dst, through
// `block_row` (a kernel that adds into its destination). A block row inside
// the band goes straight into dst; a straddling one goes into zeroed
// scratch rows, where the kernel's addition leaves its values as they are,
// and `add_span(dst_row, scratch_row, pixels)` then adds the band's rows as
// the kernel would have.
template <class AddSpan>
void add_band_blocks(const YcPixel* src, ptrdiff_t src_pitch, YcPixel* dst, ptrdiff_t dst_pitch,
                     const GridBlocks& g, int top, int end, BlockRowFn block_row,
                     const ShrinkLevels& levels, AddSpan add_span) {
    constexpr int kScratchBlocks = 32;
    // Block row j covers rows [y0 + 8j, y0 + 8j + 8).
    const int j0 = std::max(0, (top - g.y0) / 8);
    const int j1 = std::min(g.rows, end > g.y0 ? (end - g.y0 + 7) / 8 : 0);
    for (int j = j0; j < j1; ++j) {
        const int r = g.y0 + 8 * j;
        const YcPixel* s = src + r * src_pitch + g.x0;
        YcPixel* d = dst + r * dst_pitch + g.x0;
        if (r >= top && r + 8 <= end) {
            block_row(s, src_pitch, d, dst_pitch, g.cols, levels);
            continue;
        }
        const int i0 = std::max(0, top - r), i1 = std::min(8, end - r);
        for (int c0 = 0; c0 < g.cols; c0 += kScratchBlocks) {
            const int n = std::min(kScratchBlocks, g.cols - c0);
            YcPixel scratch[8][8 * kScratchBlocks] = {};
            block_row(s + 8 * c0, src_pitch, scratch[0], 8 * kScratchBlocks, n, levels);
            for (int i = i0; i < i1; ++i) add_span(d + i * dst_pitch + 8 * c0, scratch[i], 8 * n);
        }
    }
}

}  // namespace bd
