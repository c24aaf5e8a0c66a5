// The 64 block-grid offsets shared by both plug-in families. Grid k uses
// entry k, so n_shift = N uses the first N entries. Every offset (x, y) with
// x, y in 0..7 occurs exactly once; the order spreads the first few grids
// over the block so that small n_shift values already average well.
#pragma once

#include <cstdint>

namespace bd {

struct ShiftOffset {
    int8_t x;  // column offset of the grid
    int8_t y;  // row offset of the grid
};

inline constexpr int kShiftCount = 64;

inline constexpr ShiftOffset ShiftOffsetTable[kShiftCount] = {
    {3, 4}, {1, 0}, {6, 7}, {2, 2}, {5, 5}, {0, 6}, {7, 1}, {2, 5}, {5, 2}, {7, 6}, {0, 1},
    {1, 7}, {6, 0}, {4, 6}, {0, 3}, {4, 1}, {7, 3}, {4, 3}, {3, 7}, {3, 0}, {1, 4}, {6, 4},
    {0, 5}, {5, 1}, {5, 7}, {0, 2}, {7, 5}, {0, 7}, {4, 2}, {2, 1}, {7, 7}, {1, 2}, {4, 5},
    {1, 6}, {6, 2}, {2, 3}, {6, 6}, {0, 4}, {6, 1}, {2, 6}, {3, 1}, {4, 7}, {1, 5}, {5, 3},
    {1, 3}, {5, 0}, {3, 5}, {6, 5}, {7, 0}, {3, 2}, {5, 6}, {1, 1}, {3, 6}, {7, 4}, {2, 0},
    {5, 4}, {6, 3}, {2, 7}, {3, 3}, {4, 0}, {2, 4}, {4, 4}, {7, 2}, {0, 0},
};

}  // namespace bd
