// The 8-point Walsh-Hadamard butterfly network, written once for a scalar
// int16_t and for the fast paths' vectors of int16_t (each lane one block).
// The element type provides sat_add and sat_sub (signed 16-bit saturation,
// the lane semantics of paddsw/psubsw); a fast path declares its vector
// overloads before including this header.
//
// Internal header of transforms/; the anonymous namespace keeps a private
// copy per translation unit, so that instances compiled with different
// target flags never merge at link time.
#pragma once

#include <cstdint>

namespace bd {
namespace {

inline int16_t sat16(int32_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
inline int16_t sat_add(int16_t a, int16_t b) { return sat16(a + b); }
inline int16_t sat_sub(int16_t a, int16_t b) { return sat16(a - b); }

// B(a, b) -> (s, d): the difference is formed from the already saturated
// sum by subtracting b twice, d = sat(sat(s - b) - b). Without saturation
// this is a - b; with it, a = 30000, b = 10000 give s = 32767, d = 12767.
template <class T>
inline void butterfly(T a, T b, T& s, T& d) {
    s = sat_add(a, b);
    d = sat_sub(sat_sub(s, b), b);
}

// x[0..7] top to bottom in, y_k = sum of h_k(n) x_n (saturated) out in x[k].
template <class T>
inline void wht8_network(T x[8]) {
    T a0, b0, a2, b2, a4, b4, a6, b6;
    butterfly(x[0], x[1], a0, b0);
    butterfly(x[2], x[3], a2, b2);
    butterfly(x[4], x[5], a4, b4);
    butterfly(x[6], x[7], a6, b6);
    T c0, c1, c2, c3, c4, c5, c6, c7;
    butterfly(a0, a2, c0, c2);
    butterfly(b0, b2, c1, c3);
    butterfly(a4, a6, c4, c6);
    butterfly(b4, b6, c5, c7);
    butterfly(c0, c4, x[0], x[4]);
    butterfly(c1, c5, x[1], x[5]);
    butterfly(c2, c6, x[2], x[6]);
    butterfly(c3, c7, x[3], x[7]);
}

}  // namespace
}  // namespace bd
