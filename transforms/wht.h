// 8x8 Walsh-Hadamard transform on 16-bit samples with per-step signed
// saturation, exact to the bit; the transform is its own inverse.
//
// Coefficients come out in natural (Sylvester Hadamard) order: element
// 8*v + u holds vertical Walsh index v and horizontal Walsh index u, where
// index k stands for the sign pattern (-1)^popcount(k & n). Where nothing
// saturates, coefficient = floor(sum of h_v(r) h_u(c) x[r][c] / 8), so a
// constant block a gives DC 8*a. Saturation cannot occur in the first call
// while every sample lies in [-512, 511].
#pragma once

#include <cstdint>

namespace bd {

struct WhtBlock {
    int16_t v[64];
};

// The 8-point butterfly network down each of the eight columns, in place,
// without scaling. Exposed for tests; callers use wht_8x8.
void wht8_columns(WhtBlock& block);

// Vertical pass, then horizontal pass, then an arithmetic shift right by 3.
void wht_8x8(WhtBlock& block);

}  // namespace bd
