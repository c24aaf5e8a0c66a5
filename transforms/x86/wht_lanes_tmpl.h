// The Walsh-Hadamard transform on the lanes (level_contract.h): wht_lanes
// produces exactly what wht_8x8 gives for each lane's block, running the
// butterfly network of wht_step.h on int16 lanes with saturating add and
// subtract.
#pragma once

#include "transforms/wht_step.h"
#include "transforms/x86/level_contract.h"

namespace bd {
namespace {
namespace BD_LEVEL {

// Reproduces wht_8x8 on every lane: the vertical pass down each column, the
// horizontal pass along each row (what wht_8x8 does through its transposed
// buffer), then the arithmetic shift by 3.
void wht_lanes(WhtLanes& b) {
    for (int c = 0; c < 8; ++c) {
        i16v x[8];
        for (int k = 0; k < 8; ++k) x[k] = vload<i16v>(b.v[8 * k + c]);
        wht8_network(x);
        for (int k = 0; k < 8; ++k) vstore(b.v[8 * k + c], x[k]);
    }
    for (int r = 0; r < 8; ++r) {
        i16v x[8];
        for (int k = 0; k < 8; ++k) x[k] = vload<i16v>(b.v[8 * r + k]);
        wht8_network(x);
        for (int k = 0; k < 8; ++k) vstore(b.v[8 * r + k], x[k] >> 3);
    }
}

}  // namespace BD_LEVEL
}  // namespace
}  // namespace bd
