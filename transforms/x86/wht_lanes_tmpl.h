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

// The vertical pass down column c and the horizontal pass along row r,
// the steps of wht_lanes (bench/mca.sh estimates them one by one).
BD_STEP void wht_column(WhtLanes& b, int c) {
    i16v x[8];
    for (int k = 0; k < 8; ++k) x[k] = vload<i16v>(b.v[8 * k + c]);
    wht8_network(x);
    for (int k = 0; k < 8; ++k) vstore(b.v[8 * k + c], x[k]);
}
BD_STEP void wht_row(WhtLanes& b, int r) {
    i16v x[8];
    for (int k = 0; k < 8; ++k) x[k] = vload<i16v>(b.v[8 * r + k]);
    wht8_network(x);
    for (int k = 0; k < 8; ++k) vstore(b.v[8 * r + k], x[k] >> 3);
}

// Reproduces wht_8x8 on every lane: the vertical pass down each column, the
// horizontal pass along each row (what wht_8x8 does through its transposed
// buffer), then the arithmetic shift by 3.
void wht_lanes(WhtLanes& b) {
    for (int c = 0; c < 8; ++c) wht_column(b, c);
    for (int r = 0; r < 8; ++r) wht_row(b, r);
}

}  // namespace BD_LEVEL
}  // namespace
}  // namespace bd
