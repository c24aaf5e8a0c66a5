// 8x8 integer DCT pair on 32-bit samples, exact to the bit.
//
// Contract: fdct_8x8 takes samples (callers feed about one sixteenth of the
// host's YC values, within [-256, 256] for nominal frames) and returns
// coefficients on the orthonormal scale, natural (not zig-zag) order:
// element 8*v + u is vertical frequency v, horizontal frequency u; a constant
// block a gives DC 8*a. idct_8x8 takes such coefficients and returns samples
// clamped to [-256, 255]. Both work in place and keep no state.
#pragma once

#include <cstdint>

namespace bd {

struct DctBlock {
    int32_t v[64];
};

// Entry i + 512 holds min(max(i, -256), 255) for i in -512..511.
extern const int32_t ClampTable[1024];

void fdct_8x8(DctBlock& block);
void idct_8x8(DctBlock& block);

}  // namespace bd
