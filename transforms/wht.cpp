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

#include "transforms/wht_step.h"

namespace bd {

void wht8_columns(WhtBlock& block) {
    int16_t* m = block.v;
    for (int c = 0; c < 8; ++c) {
        int16_t x[8];
        for (int k = 0; k < 8; ++k) x[k] = m[8 * k + c];
        wht8_network(x);
        for (int k = 0; k < 8; ++k) m[8 * k + c] = x[k];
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
