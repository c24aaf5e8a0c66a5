// 8x8 Walsh-Hadamard transform, multiplication-free, in signed 16-bit
// arithmetic that saturates at every step (the lane semantics of packed
// saturating 16-bit add and subtract). Outputs are in natural Hadamard order
// and divided by 8 with an arithmetic shift at the end, so the transform is
// its own inverse up to the floor of the two divisions.
//
// The butterfly forms the difference from the already saturated sum,
// subtracting b twice: d = sat(sat(s - b) - b). Without saturation this is
// a - b; with it, a = 30000, b = 10000 give s = 32767, d = 12767. The
// vertical pass always runs first; with saturation the order matters.
#include "transforms/wht.h"

#include <algorithm>

namespace bd {
namespace {

int16_t sat16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

void butterfly(int16_t a, int16_t b, int16_t& s, int16_t& d) {
    s = sat16(a + b);
    d = sat16(sat16(s - b) - b);
}

}  // namespace

void wht8_columns(WhtBlock& block) {
    int16_t* m = block.v;
    for (int c = 0; c < 8; ++c) {
        const int16_t x0 = m[c], x1 = m[8 + c], x2 = m[16 + c], x3 = m[24 + c];
        const int16_t x4 = m[32 + c], x5 = m[40 + c], x6 = m[48 + c], x7 = m[56 + c];
        int16_t a0, b0, a2, b2, a4, b4, a6, b6;
        butterfly(x0, x1, a0, b0);
        butterfly(x2, x3, a2, b2);
        butterfly(x4, x5, a4, b4);
        butterfly(x6, x7, a6, b6);
        int16_t c0, c1, c2, c3, c4, c5, c6, c7;
        butterfly(a0, a2, c0, c2);
        butterfly(b0, b2, c1, c3);
        butterfly(a4, a6, c4, c6);
        butterfly(b4, b6, c5, c7);
        butterfly(c0, c4, m[0 + c], m[32 + c]);
        butterfly(c1, c5, m[8 + c], m[40 + c]);
        butterfly(c2, c6, m[16 + c], m[48 + c]);
        butterfly(c3, c7, m[24 + c], m[56 + c]);
    }
}

void wht_8x8(WhtBlock& block) {
    wht8_columns(block);
    WhtBlock t;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) t.v[8 * c + r] = block.v[8 * r + c];
    wht8_columns(t);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) block.v[8 * r + c] = static_cast<int16_t>(t.v[8 * c + r] >> 3);
}

}  // namespace bd
