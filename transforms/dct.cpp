// Integer 8x8 DCT: the Loeffler-Ligtenberg-Moschytz factorisation of the
// 8-point DCT-II (12 multiplications per 1-D step), applied separably, rows
// first, in 32-bit fixed point with 13 fraction bits in the multipliers.
//
// Forward scaling: the row pass keeps 4 fraction bits (even outputs << 4,
// odd outputs >> 9 without rounding, i.e. 13 - 4); the column pass removes
// them and a further factor of 8 (even: (E + 64) >> 7, odd:
// (S + 2^19) >> 20), which lands on the orthonormal scale.
// Inverse scaling: the row pass >> 9 without rounding into a 32-bit
// workspace, the column pass (R + 2^19) >> 20 through ClampTable.
//
// Overflow budget: every addition, subtraction, multiplication and left
// shift wraps modulo 2^32, and the right shifts are arithmetic on the 32-bit
// result. For samples within [-256, 256] a product of the forward column pass
// (z5 and z2 * -20995, for blocks near +-256) can leave the 32-bit range while
// every sum that is finally shifted fits again, so the wrap is part of the
// definition. It is written with unsigned arithmetic (u32) so that it is
// defined behaviour; only the descaling shifts convert back to int32.
#include "transforms/dct.h"

#include <algorithm>
#include <initializer_list>

#include "transforms/dct_step.h"

namespace bd {
namespace {

int32_t sar(u32 v, int n) { return static_cast<int32_t>(v) >> n; }

// ClampTable covers -512..511; a descaled value beyond that (only from
// blocks far outside the nominal range) is clamped like the rest.
int32_t clamp_sample(int32_t v) {
    return v < -512 || v > 511 ? std::clamp(v, -256, 255) : ClampTable[v + 512];
}

}  // namespace

// Entry i + 512 is min(max(i, -256), 255).
const int32_t ClampTable[1024] = {
#define BD_E(i) (((i)-512) < -256 ? -256 : ((i)-512) > 255 ? 255 : ((i)-512))
#define BD_E4(i) BD_E(i), BD_E(i + 1), BD_E(i + 2), BD_E(i + 3)
#define BD_E16(i) BD_E4(i), BD_E4(i + 4), BD_E4(i + 8), BD_E4(i + 12)
#define BD_E64(i) BD_E16(i), BD_E16(i + 16), BD_E16(i + 32), BD_E16(i + 48)
#define BD_E256(i) BD_E64(i), BD_E64(i + 64), BD_E64(i + 128), BD_E64(i + 192)
    BD_E256(0),
    BD_E256(256),
    BD_E256(512),
    BD_E256(768),
#undef BD_E256
#undef BD_E64
#undef BD_E16
#undef BD_E4
#undef BD_E
};

void fdct_8x8(DctBlock& block) {
    int32_t* d = block.v;
    for (int r = 0; r < 8; ++r) {
        u32 x[8];
        for (int k = 0; k < 8; ++k) x[k] = static_cast<u32>(d[8 * r + k]);
        const ForwardSums<u32> s = forward_step(x);
        d[8 * r + 0] = static_cast<int32_t>(s.e0 << 4);
        d[8 * r + 4] = static_cast<int32_t>(s.e4 << 4);
        for (int k : {1, 2, 3, 5, 6, 7}) d[8 * r + k] = sar(s.s[k], 9);
    }
    for (int c = 0; c < 8; ++c) {
        u32 x[8];
        for (int k = 0; k < 8; ++k) x[k] = static_cast<u32>(d[8 * k + c]);
        const ForwardSums<u32> s = forward_step(x, 64u, 1u << 19);
        d[0 * 8 + c] = sar(s.e0, 7);
        d[4 * 8 + c] = sar(s.e4, 7);
        for (int k : {1, 2, 3, 5, 6, 7}) d[8 * k + c] = sar(s.s[k], 20);
    }
}

void idct_8x8(DctBlock& block) {
    int32_t* d = block.v;
    int32_t W[64];
    for (int v = 0; v < 8; ++v) {
        const int32_t* x = d + 8 * v;
        if ((x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7]) == 0) {
            // (x0 << 13) >> 9 of the full step.
            const int32_t dc = static_cast<int32_t>(static_cast<u32>(x[0]) << 4);
            for (int k = 0; k < 8; ++k) W[8 * v + k] = dc;
            continue;
        }
        u32 in[8], R[8];
        for (int k = 0; k < 8; ++k) in[k] = static_cast<u32>(x[k]);
        inverse_step(in, R);
        for (int k = 0; k < 8; ++k) W[8 * v + k] = sar(R[k], 9);
    }
    for (int c = 0; c < 8; ++c) {
        u32 in[8];
        for (int k = 0; k < 8; ++k) in[k] = static_cast<u32>(W[8 * k + c]);
        if ((in[1] | in[2] | in[3] | in[4] | in[5] | in[6] | in[7]) == 0) {
            // ((x0 << 13) + 2^19) >> 20 of the full step.
            const int32_t s = clamp_sample(sar(in[0] + 64, 7));
            for (int k = 0; k < 8; ++k) d[8 * k + c] = s;
            continue;
        }
        u32 R[8];
        inverse_step(in, R, 1u << 19);
        for (int k = 0; k < 8; ++k) d[8 * k + c] = clamp_sample(sar(R[k], 20));
    }
}

}  // namespace bd
