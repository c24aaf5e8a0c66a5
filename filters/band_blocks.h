// Filtering one grid's blocks band by band.
//
// Both plug-in families add the filtered blocks of up to 64 shifted grids
// into an accumulator. Grid by grid over the whole frame streams the frame
// through the caches once per grid; band by band (filters/band.h), all
// grids of a band of rows run while its rows stay in the core's cache. A
// thread owns whole bands, so a block row that straddles a band's edge is
// filtered by both bands, each adding only its own rows.
#pragma once

#include <algorithm>
#include <cstddef>

#include "common/host_abi.h"
#include "filters/band.h"
#include "filters/grid.h"
#include "transforms/block_filter.h"

namespace bd {

// Adds the blocks of grid g that cover the band's rows into dst, through
// `block_row` (a kernel that adds into its destination). A block row inside
// the band goes straight into dst; a straddling one goes into zeroed
// scratch rows, where the kernel's addition leaves its values as they are,
// and `add_span(dst_row, scratch_row, pixels)` then adds the band's rows as
// the kernel would have.
template <class AddSpan>
void add_band_blocks(const YcPixel* src, ptrdiff_t src_pitch, YcPixel* dst, ptrdiff_t dst_pitch,
                     const Grid& g, Band rows, BlockRowFn block_row, const ShrinkLevels& levels,
                     AddSpan add_span) {
    constexpr int kScratchBlocks = 32;
    const int top = rows.begin, end = rows.end;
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
