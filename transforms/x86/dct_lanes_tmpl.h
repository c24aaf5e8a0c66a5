// The integer DCT pair on the lanes (level_contract.h): fdct_lanes and
// idct_lanes produce exactly what fdct_8x8 and idct_8x8 give for each lane's
// block, for every input. Both run the scalar steps of dct_step.h on uint32
// lanes with wrap-around (vpmulld keeps exactly the low 32 bits, the
// descaling shifts are arithmetic); where the inputs are known to be
// narrow, the first pass forms its products in pairs with pmaddwd.
#pragma once

#include "transforms/dct_step.h"
#include "transforms/x86/level_contract.h"

namespace bd {
namespace {
namespace BD_LEVEL {

// The outputs of a step that are descaled by a shift rather than kept.
constexpr int kOdd[6] = {1, 2, 3, 5, 6, 7};

// ---- Narrow first passes
//
// Every operation of a 1-D step is a ring operation modulo 2^32, so any
// expansion of its butterflies computes the same sums. Expanded, each odd
// sum is a combination of four inputs by fixed multipliers, and each
// multiplied even sum one of two. Where the inputs that share a product fit
// in 16 bits, pmaddwd forms two such products exactly and adds them: one
// instruction for what takes two 32-bit multiplications and the adds
// around them. Taking the multipliers from the scalar step itself (on unit
// inputs) makes them the expansion's by construction.
//
// The first pass of the forward transform packs the differences t4 .. t7
// and the even t12, t13, which fit when every sample lies in [-8192, 8191]
// (|t12| <= 4 * 8192 - 2). The first pass of the inverse packs its six
// multiplied inputs, which fit when every coefficient does.

constexpr uint32_t kNarrowSampleHalf = 8192, kNarrowCoefHalf = 32768;

struct NarrowForward {
    int32_t s2[2], s6[2];  // multipliers of t12, t13
    int32_t odd[8][4];     // [k][j]: the multiplier of t(4 + j) in S_k
};
constexpr NarrowForward make_narrow_forward() {
    NarrowForward n{};
    for (int j = 0; j < 4; ++j) {
        u32 x[8] = {};
        x[3 - j] = 1;  // t(4 + j) = 1; the even sums it also feeds are not read
        const ForwardSums<u32> r = forward_step(x);
        for (int k : kOdd)
            if (k % 2) n.odd[k][j] = static_cast<int32_t>(r.s[k]);
    }
    for (int j = 0; j < 2; ++j) {
        u32 x[8] = {};
        x[1 - j] = 1;  // x1: t12 = t11 = 1; x0: t13 = t10 = 1
        const ForwardSums<u32> r = forward_step(x);
        n.s2[j] = static_cast<int32_t>(r.s[2]);
        n.s6[j] = static_cast<int32_t>(r.s[6]);
    }
    return n;
}
constexpr NarrowForward kNarrowForward = make_narrow_forward();

struct NarrowInverse {
    int32_t e2[2], e3[2];  // multipliers of x2, x6
    int32_t q[4][4];       // [i][j]: the multiplier of odd input j (x7, x5, x3, x1) in q_i
};
constexpr NarrowInverse make_narrow_inverse() {
    NarrowInverse n{};
    constexpr int kOddInput[4] = {7, 5, 3, 1};
    for (int j = 0; j < 4; ++j) {
        u32 x[8] = {}, R[8] = {};
        x[kOddInput[j]] = 1;  // the even sums are zero: R[3 - i] = q_i
        inverse_step(x, R);
        for (int i = 0; i < 4; ++i) n.q[i][j] = static_cast<int32_t>(R[3 - i]);
    }
    for (int j = 0; j < 2; ++j) {
        u32 x[8] = {}, R[8] = {};
        x[2 + 4 * j] = 1;  // R[0] = t10 = e3, R[1] = t11 = e2
        inverse_step(x, R);
        n.e3[j] = static_cast<int32_t>(R[0]);
        n.e2[j] = static_cast<int32_t>(R[1]);
    }
    return n;
}
constexpr NarrowInverse kNarrowInverse = make_narrow_inverse();

constexpr bool fits16(int32_t v) { return v >= -32768 && v <= 32767; }
constexpr bool narrow_multipliers_fit() {
    const NarrowForward& f = kNarrowForward;
    const NarrowInverse& v = kNarrowInverse;
    bool ok = true;
    for (int j = 0; j < 2; ++j)
        ok = ok && fits16(f.s2[j]) && fits16(f.s6[j]) && fits16(v.e2[j]) && fits16(v.e3[j]);
    for (int k : kOdd)
        for (int j = 0; j < 4; ++j) ok = ok && fits16(f.odd[k][j]) && fits16(v.q[k / 2][j]);
    return ok;
}
static_assert(narrow_multipliers_fit(), "pmaddwd takes 16-bit multipliers");

// Two 16-bit values per 32-bit lane: lo in the low, hi in the high half.
inline i32v pack16(u32v lo, u32v hi) { return (i32v)((lo & 0xffffu) | (hi << 16)); }
inline u32v madd(i32v pairs, int32_t lo, int32_t hi) {
    const uint32_t k = static_cast<uint16_t>(lo) | uint32_t{static_cast<uint16_t>(hi)} << 16;
    return (u32v)madd16(pairs, (i32v)(u32v{} + k));
}

// forward_step for samples in [-8192, 8191].
inline ForwardSums<u32v> forward_step_narrow(const u32v x[8]) {
    const NarrowForward& n = kNarrowForward;
    const u32v t0 = x[0] + x[7], t7 = x[0] - x[7];
    const u32v t1 = x[1] + x[6], t6 = x[1] - x[6];
    const u32v t2 = x[2] + x[5], t5 = x[2] - x[5];
    const u32v t3 = x[3] + x[4], t4 = x[3] - x[4];
    const u32v t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
    ForwardSums<u32v> r;
    r.s[0] = r.s[4] = u32v{};
    r.e0 = t10 + t11;
    r.e4 = t10 - t11;
    const i32v even = pack16(t12, t13), p45 = pack16(t4, t5), p67 = pack16(t6, t7);
    r.s[2] = madd(even, n.s2[0], n.s2[1]);
    r.s[6] = madd(even, n.s6[0], n.s6[1]);
    for (int k = 1; k < 8; k += 2)
        r.s[k] = madd(p45, n.odd[k][0], n.odd[k][1]) + madd(p67, n.odd[k][2], n.odd[k][3]);
    return r;
}

// inverse_step for inputs x1 .. x3, x5 .. x7 in [-32768, 32767].
inline void inverse_step_narrow(const u32v x[8], u32v R[8]) {
    const NarrowInverse& n = kNarrowInverse;
    const i32v even = pack16(x[2], x[6]);
    const u32v e2 = madd(even, n.e2[0], n.e2[1]);
    const u32v e3 = madd(even, n.e3[0], n.e3[1]);
    const u32v e0 = (x[0] + x[4]) << 13;
    const u32v e1 = (x[0] - x[4]) << 13;
    const u32v t10 = e0 + e3, t13 = e0 - e3, t11 = e1 + e2, t12 = e1 - e2;
    const i32v p01 = pack16(x[7], x[5]), p23 = pack16(x[3], x[1]);
    u32v q[4];
    for (int i = 0; i < 4; ++i)
        q[i] = madd(p01, n.q[i][0], n.q[i][1]) + madd(p23, n.q[i][2], n.q[i][3]);
    R[0] = t10 + q[3];
    R[1] = t11 + q[2];
    R[2] = t12 + q[1];
    R[3] = t13 + q[0];
    R[4] = t13 - q[0];
    R[5] = t12 - q[1];
    R[6] = t11 - q[2];
    R[7] = t10 - q[3];
}

// Whether every element of the n vectors lies in [-half, half - 1], half a
// power of two: exactly when every x + half, taken modulo 2^32, is below
// 2 * half, and so is their OR.
inline bool all_within(const int32_t (*v)[kL], int n, uint32_t half) {
    u32v acc{};
    for (int k = 0; k < n; ++k) acc |= vload<u32v>(v[k]) + half;
    return !any(above(acc, u32v{} + (2 * half - 1)));
}

// The steps of the two passes, one row or column of every lane each: the
// loops of fdct_lanes and idct_lanes run them, and bench/mca.sh estimates
// their throughput one by one.

// Row r of fdct_lanes' first pass; kNarrow: every sample lies in
// [-8192, 8191].
template <bool kNarrow>
BD_STEP void fdct_row(DctLanes& b, int r) {
    u32v x[8];
    for (int k = 0; k < 8; ++k) x[k] = vload<u32v>(b.v[8 * r + k]);
    const ForwardSums<u32v> s = kNarrow ? forward_step_narrow(x) : forward_step(x);
    vstore(b.v[8 * r + 0], s.e0 << 4);
    vstore(b.v[8 * r + 4], s.e4 << 4);
    for (int k : kOdd) vstore(b.v[8 * r + k], sar(s.s[k], 9));
}

// Column c of fdct_lanes' second pass: each output vector goes to
// store(position, vector).
template <class Store>
BD_STEP void fdct_column(const DctLanes& b, int c, Store store) {
    u32v x[8];
    for (int k = 0; k < 8; ++k) x[k] = vload<u32v>(b.v[8 * k + c]);
    const ForwardSums<u32v> s = forward_step(x, u32v{} + 64u, u32v{} + (1u << 19));
    store(0 * 8 + c, (i32v)sar(s.e0, 7));
    store(4 * 8 + c, (i32v)sar(s.e4, 7));
    // Unrolled, so that a shrinking store finds its position's plan at a
    // fixed offset instead of indexing through kOdd.
#pragma GCC unroll 6
    for (int k : kOdd) store(8 * k + c, (i32v)sar(s.s[k], 20));
}

// Reproduces fdct_8x8 on every lane; `narrow` says that every sample lies
// in [-8192, 8191]. The column pass hands each output vector to
// store(position, vector), which may shrink it on its way out.
template <class Store>
void fdct_lanes(DctLanes& b, bool narrow, Store store) {
    if (narrow) {
        for (int r = 0; r < 8; ++r) fdct_row<true>(b, r);
    } else {
        for (int r = 0; r < 8; ++r) fdct_row<false>(b, r);
    }
    for (int c = 0; c < 8; ++c) fdct_column(b, c, store);
}

// Whether every sample of the three planes lies in [-8192, 8191].
inline bool samples_narrow(const DctLanes planes[3]) {
    return all_within(planes[0].v, 64, kNarrowSampleHalf) &&
           all_within(planes[1].v, 64, kNarrowSampleHalf) &&
           all_within(planes[2].v, 64, kNarrowSampleHalf);
}

// Reproduces idct_8x8 on every lane, including its shortcut for rows and
// columns whose seven AC inputs are zero. When no lane of a row or column
// has AC inputs, the butterflies are skipped. Otherwise the full step also
// serves the lanes without AC inputs as long as x0 << 13 does not wrap:
// for such a lane every product is zero and R_k = x0 << 13, so the row pass
// gives (x0 << 13) >> 9 = x0 << 4 and the column pass
// ((x0 << 13) + 2^19) >> 20 = (x0 + 64) >> 7, the shortcut's values, for
// -2^17 <= x0 < 2^17. Only a vector with a lane outside that range takes
// the shortcut lane by lane.
inline bool dc_may_wrap(u32v x0) { return any(above(x0 + (1u << 17), u32v{} + ((1u << 18) - 1u))); }

// The rows' and columns' butterflies of idct_lanes where some lane has AC
// inputs and no lane's x0 << 13 wraps: from row v of `in` to row v of
// `out` (kNarrow: every input fits in 16 bits), from column c of `in` to
// column c of `out`.
template <bool kNarrow>
BD_STEP void idct_row(const int32_t (*in)[kL], int32_t (*out)[kL], int v) {
    u32v x[8], R[8];
    for (int k = 0; k < 8; ++k) x[k] = vload<u32v>(in[8 * v + k]);
    if (kNarrow) {
        inverse_step_narrow(x, R);
    } else {
        inverse_step(x, R);
    }
    for (int k = 0; k < 8; ++k) vstore(out[8 * v + k], sar(R[k], 9));
}
BD_STEP void idct_column(const int32_t (*in)[kL], int32_t (*out)[kL], int c) {
    u32v x[8], R[8];
    for (int k = 0; k < 8; ++k) x[k] = vload<u32v>(in[8 * k + c]);
    inverse_step(x, R, u32v{} + (1u << 19));
    for (int k = 0; k < 8; ++k) vstore(out[8 * k + c], clamp_sample(sar(R[k], 20)));
}

// `narrow`: every coefficient lies in [-32768, 32767].
void idct_lanes(DctLanes& b, bool narrow) {
    alignas(BD_VEC_BYTES) int32_t W[64][kL];
    for (int v = 0; v < 8; ++v) {
        u32v x[8];
        for (int k = 0; k < 8; ++k) x[k] = vload<u32v>(b.v[8 * v + k]);
        const lane_mask has_ac = nonzero(x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7]);
        const u32v dc = x[0] << 4;
        if (!any(has_ac)) {
            for (int k = 0; k < 8; ++k) vstore(W[8 * v + k], dc);
        } else if (!dc_may_wrap(x[0])) {
            if (narrow) {
                idct_row<true>(b.v, W, v);
            } else {
                idct_row<false>(b.v, W, v);
            }
        } else {
            u32v R[8];
            inverse_step(x, R);
            for (int k = 0; k < 8; ++k) vstore(W[8 * v + k], select(has_ac, sar(R[k], 9), dc));
        }
    }
    for (int c = 0; c < 8; ++c) {
        u32v x[8];
        for (int k = 0; k < 8; ++k) x[k] = vload<u32v>(W[8 * k + c]);
        const lane_mask has_ac = nonzero(x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7]);
        const u32v dc = clamp_sample(sar(x[0] + 64u, 7));
        if (!any(has_ac)) {
            for (int k = 0; k < 8; ++k) vstore(b.v[8 * k + c], dc);
        } else if (!dc_may_wrap(x[0])) {
            idct_column(W, b.v, c);
        } else {
            u32v R[8];
            inverse_step(x, R, u32v{} + (1u << 19));
            for (int k = 0; k < 8; ++k)
                vstore(b.v[8 * k + c], select(has_ac, clamp_sample(sar(R[k], 20)), dc));
        }
    }
}


}  // namespace BD_LEVEL
}  // namespace
}  // namespace bd
