// The shrink of one coefficient, written once for the scalar reference and
// the fast paths (which call it for the lanes whose square wraps).
//
// A coefficient c with strength t becomes (c*c - t) / c, truncated towards
// zero, if c*c > t in 32-bit arithmetic, else 0. The square wraps modulo
// 2^32 exactly as a 32-bit multiply does (only coefficients of blocks far
// outside the nominal range get there).
//
// Internal header of transforms/; the anonymous namespace keeps a private
// copy per translation unit, so that instances compiled with different
// target flags never merge at link time.
#pragma once

#include <cstdint>

namespace bd {
namespace {

inline int32_t shrink_coefficient(int32_t c, int32_t t) {
    const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(c) * static_cast<uint32_t>(c));
    // s > t >= 0 implies c != 0 and 0 < s - t <= INT32_MAX: no overflow, no
    // division by zero.
    return s > t ? (s - t) / c : 0;
}

}  // namespace
}  // namespace bd
