// The shifted block grids that both plug-in families filter a frame on.
//
// Grid k is the frame's tiling by 8x8 blocks that starts at the offset
// kShiftOffsets[k]; n_shift = N uses the first N grids. Only whole blocks
// are filtered, and never one that reaches the last row or column; what a
// grid's blocks leave out is its uncovered region, which each family
// treats its own way (the temporal reducers add the difference itself
// there, the averaging smoothers the scaled input), so that every pixel
// receives one contribution per grid.
#pragma once

#include <cstdint>

namespace bd {

struct ShiftOffset {
    int8_t x;  // column offset of the grid
    int8_t y;  // row offset of the grid
};

inline constexpr int kShiftCount = 64;

// Every offset (x, y) with x, y in 0..7 occurs exactly once; the order
// spreads the first few grids over the block so that small n_shift values
// already average well.
inline constexpr ShiftOffset kShiftOffsets[kShiftCount] = {
    {3, 4}, {1, 0}, {6, 7}, {2, 2}, {5, 5}, {0, 6}, {7, 1}, {2, 5}, {5, 2}, {7, 6}, {0, 1},
    {1, 7}, {6, 0}, {4, 6}, {0, 3}, {4, 1}, {7, 3}, {4, 3}, {3, 7}, {3, 0}, {1, 4}, {6, 4},
    {0, 5}, {5, 1}, {5, 7}, {0, 2}, {7, 5}, {0, 7}, {4, 2}, {2, 1}, {7, 7}, {1, 2}, {4, 5},
    {1, 6}, {6, 2}, {2, 3}, {6, 6}, {0, 4}, {6, 1}, {2, 6}, {3, 1}, {4, 7}, {1, 5}, {5, 3},
    {1, 3}, {5, 0}, {3, 5}, {6, 5}, {7, 0}, {3, 2}, {5, 6}, {1, 1}, {3, 6}, {7, 4}, {2, 0},
    {5, 4}, {6, 3}, {2, 7}, {3, 3}, {4, 0}, {2, 4}, {4, 4}, {7, 2}, {0, 0},
};

// The whole blocks of one grid: `rows` block rows with top rows y0, y0 + 8,
// ... and `cols` blocks per row with left columns x0, x0 + 8, ... They
// cover rows [y0, row_end()) and columns [x0, col_end()); both counts are
// 0 when the frame has no block row or no block column for the grid.
struct Grid {
    int x0, y0, rows, cols;
    int row_end() const { return y0 + 8 * rows; }
    int col_end() const { return x0 + 8 * cols; }
};

// Grid k of a width x height frame: (height - 8) / 8 block rows (so frames
// lower than 16 have none, and the last block row ends at least one row
// above the bottom), and block columns at x0 + 8j as long as that is below
// width - 8 (so a block never starts at width - 8 itself).
inline Grid grid_of(int width, int height, int shift_index) {
    const ShiftOffset s = kShiftOffsets[shift_index];
    Grid g{s.x, s.y, 0, 0};
    if (height > 8) g.rows = (height - 8) / 8;
    if (width - 8 > g.x0) g.cols = (width - 8 - g.x0 + 7) / 8;
    if (g.rows == 0 || g.cols == 0) g.rows = g.cols = 0;
    return g;
}

// Calls span(r, x_begin, x_end) for the pixels of each row r in [top, end)
// that no block of g covers: beside the blocks in the grid's block rows,
// the whole row above and below them. Spans may be empty.
template <class Span>
inline void for_each_uncovered(const Grid& g, int width, int top, int end, Span span) {
    for (int r = top; r < end; ++r) {
        if (r >= g.y0 && r < g.row_end()) {
            span(r, 0, g.x0);
            span(r, g.col_end(), width);
        } else {
            span(r, 0, width);
        }
    }
}

}  // namespace bd
