// Coefficient shrink shared by both plug-in families.
//
// A coefficient c with strength t becomes (c*c - t) / c, truncated towards
// zero, if c*c > t in 32-bit arithmetic, else 0; the DC coefficient (index 0)
// is never touched and thresholds[0] is never read. The square wraps modulo
// 2^32 exactly as a 32-bit multiply does (only coefficients of blocks far
// outside the nominal range get there).
#pragma once

#include <cstdint>

#include "transforms/dct.h"
#include "transforms/wht.h"

namespace bd {

inline int32_t shrink_coefficient(int32_t c, int32_t t) {
    const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(c) * static_cast<uint32_t>(c));
    // s > t >= 0 implies c != 0 and 0 < s - t <= INT32_MAX: no overflow, no
    // division by zero.
    return s > t ? (s - t) / c : 0;
}

void shrink_block(DctBlock& block, const int16_t thresholds[64]);
void shrink_block(WhtBlock& block, const int16_t thresholds[64]);

}  // namespace bd
