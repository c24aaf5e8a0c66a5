// A plain model of the three smoothers for the tests, pixel by pixel on
// unpadded frames, written from the filters' rules rather than from their
// code: floor divisions instead of shifts, each block's coverage found by
// walking the grid, the scalar transforms called one block and plane at a
// time, and saturation applied with 32-bit sums.
#pragma once

#include <array>

#include "host/session.h"

namespace bd::test {

enum class Smoother { Loamwick, Nettlecombe, NettlecombeLight };

// levels[L - 1] is matrixL<L>.
using Levels = std::array<int, 14>;

host::Frame reference_smooth(Smoother kind, const host::Frame& in, int n_shift,
                             const Levels& levels);

// The frame scaled down into the working range and straight back up, what
// a flat frame must give.
int expected_flat_luma(Smoother kind, int y);
int expected_flat_chroma(Smoother kind, int v);

}  // namespace bd::test
