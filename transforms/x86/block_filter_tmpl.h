// The fast paths of every kernel in transforms/, written once with the
// compiler's generic vectors and compiled once per instruction set (see
// block_filter_sse2.cpp, block_filter_avx2.cpp, block_filter_avx512.cpp).
// They produce exactly the same output as fdct_8x8, idct_8x8, wht_8x8,
// shrink_block and the scalar block-row kernels, for every input.
//
// Layout: instead of working inside one block (which needs transposes
// between the row and the column pass), each vector lane holds a different
// block. A group of kL blocks (DCT, 32-bit lanes) or kW blocks (WHT, 16-bit
// lanes) is stored position-major, lanes[k][b] = element k of block b, so
// that both 1-D passes are plain vertical operations on whole vectors and
// reuse the scalar steps of dct_step.h and wht_step.h unchanged: the DCT in
// uint32 lanes with wrap-around (vpmulld keeps exactly the low 32 bits,
// the descaling shifts are arithmetic), the WHT in int16 lanes with
// saturating add and subtract.
//
// The including file defines, before including this file:
//   BD_VEC_BYTES   vector width in bytes (16, 32 or 64)
//   BD_ISA_NAME    the level's name ("sse2", "avx2", "avx512")
//   BD_KERNELS_FN  the name of the accessor to define
// and, inside namespace bd { namespace { } }, the vector types u32v, i32v,
// f32v, i16v and the primitives any_lane(i32v) (is any bit set),
// sat_add/sat_sub(i16v, i16v) (signed 16-bit saturation),
// rcp_estimate(f32v) (reciprocal, relative error below 1.5 * 2^-12),
// square_root(f32v) (correctly rounded), truncate(f32v) (cvttps2dq),
// kRcpDirectMaxT (see ceil_div_minus_one), mul(u32v, uint32_t k)
// (a * k modulo 2^32 for k < 2^16, used by dct_step.h), kMulIsNative (mul
// is one instruction) and madd16(i32v, i32v) (pmaddwd); optionally
// clamp_sample (BD_HAVE_CLAMP_SAMPLE).
// A level with mask registers defines BD_HAVE_LANE_MASKS and its own
// lane_mask, above, nonzero, any, zero_unless and select (see below); one
// with two-register permutes defines BD_HAVE_SMALL_TABLES, lookup32,
// outside_table32, lookup16, outside_table16, lane_mask16, any16,
// between16 and select16 (the shrink's tables).
// The block rows' pixels move between the image and the lane layout with
// BD_HAVE_ROW_TRANSPOSE: load_row(row, nb, raw[12]) and
// store_row(row, nb, raw[12]) move one image row of nb <= kL adjacent
// blocks (48 bytes each) in a level-specific register order, and
// row_to_lanes(raw, d[12]) / lanes_to_row(d, raw) transpose it so that lane
// b of d[k] is the k-th 32 bits of block b's row (or, with
// BD_ROW_CHUNK_TRANSPOSE, transpose4(a, b, c, d) and the chunk order of
// row_to_lanes below); kRowMasked says whether
// load_row and store_row handle nb < kL (otherwise such groups, the last of
// a block row, take plain loops). Without it plain loops move them.
//
// Everything here lives in an anonymous namespace and uses no inline
// function of the standard library, so that no function compiled with this
// file's target flags can be merged at link time into code that runs
// without them.
#include <cstddef>
#include <cstdint>

#include "transforms/dct_step.h"
#include "transforms/kernels.h"
#include "transforms/wht_step.h"
#include "transforms/x86/block_filter_x86.h"

namespace bd {
namespace {

constexpr int kL = BD_VEC_BYTES / 4;  // blocks per DCT group
constexpr int kW = BD_VEC_BYTES / 2;  // blocks per WHT group

template <class V, class E>
inline V vload(const E* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
template <class V, class E>
inline void vstore(E* p, V v) {
    __builtin_memcpy(p, &v, sizeof v);
}

struct DctLanes {
    alignas(BD_VEC_BYTES) int32_t v[64][kL];
};
struct WhtLanes {
    alignas(BD_VEC_BYTES) int16_t v[64][kW];
};

typedef uint16_t u16v __attribute__((vector_size(BD_VEC_BYTES)));

inline u32v sar(u32v v, int n) { return (u32v)((i32v)v >> n); }

#ifndef BD_HAVE_LANE_MASKS
// Lane masks as vectors of all-ones and zero lanes. A level with mask
// registers defines its own lane_mask, above, nonzero, any, zero_unless
// and select.
typedef i32v lane_mask;
inline lane_mask above(u32v a, u32v b) { return (i32v)(a > b); }  // unsigned a > b
inline lane_mask nonzero(u32v a) { return (i32v)(a != 0u); }
inline bool any(lane_mask m) { return any_lane(m); }
inline i32v zero_unless(lane_mask m, i32v v) { return v & m; }
inline u32v select(lane_mask m, u32v a, u32v b) { return m ? a : b; }  // m ? a : b per lane
#endif

// ---------------------------------------------------------------- DCT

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

// Reproduces fdct_8x8 on every lane; `narrow` says that every sample lies
// in [-8192, 8191]. The column pass hands each output vector to
// store(position, vector), which may shrink it on its way out.
template <class Store>
void fdct_lanes(DctLanes& b, bool narrow, Store store) {
    const auto rows = [&](auto step) {
        for (int r = 0; r < 8; ++r) {
            u32v x[8];
            for (int k = 0; k < 8; ++k) x[k] = vload<u32v>(b.v[8 * r + k]);
            const ForwardSums<u32v> s = step(x);
            vstore(b.v[8 * r + 0], s.e0 << 4);
            vstore(b.v[8 * r + 4], s.e4 << 4);
            for (int k : kOdd) vstore(b.v[8 * r + k], sar(s.s[k], 9));
        }
    };
    if (narrow) {
        rows([](const u32v* x) { return forward_step_narrow(x); });
    } else {
        rows([](const u32v* x) { return forward_step(x); });
    }
    for (int c = 0; c < 8; ++c) {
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
}
void fdct_lanes(DctLanes& b) {
    fdct_lanes(b, all_within(b.v, 64, kNarrowSampleHalf),
               [&](int k, i32v v) { vstore(b.v[k], v); });
}

// Whether every sample of the three planes lies in [-8192, 8191].
inline bool samples_narrow(const DctLanes planes[3]) {
    return all_within(planes[0].v, 64, kNarrowSampleHalf) &&
           all_within(planes[1].v, 64, kNarrowSampleHalf) &&
           all_within(planes[2].v, 64, kNarrowSampleHalf);
}

// ClampTable for -512..511 and the same clamp beyond: min(max(v, -256), 255).
// (A level without 32-bit min and max defines its own clamp_sample.)
#ifndef BD_HAVE_CLAMP_SAMPLE
inline u32v clamp_sample(u32v v) {
    i32v s = (i32v)v;
    const i32v lo = i32v{} - 256, hi = i32v{} + 255;
    s = s < lo ? lo : s;
    s = s > hi ? hi : s;
    return (u32v)s;
}
#endif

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
            continue;
        }
        u32v R[8];
        if (narrow) {
            inverse_step_narrow(x, R);
        } else {
            inverse_step(x, R);
        }
        if (dc_may_wrap(x[0])) {
            for (int k = 0; k < 8; ++k) vstore(W[8 * v + k], select(has_ac, sar(R[k], 9), dc));
        } else {
            for (int k = 0; k < 8; ++k) vstore(W[8 * v + k], sar(R[k], 9));
        }
    }
    for (int c = 0; c < 8; ++c) {
        u32v x[8];
        for (int k = 0; k < 8; ++k) x[k] = vload<u32v>(W[8 * k + c]);
        const lane_mask has_ac = nonzero(x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7]);
        if (!any(has_ac)) {
            const u32v dc = clamp_sample(sar(x[0] + 64u, 7));
            for (int k = 0; k < 8; ++k) vstore(b.v[8 * k + c], dc);
            continue;
        }
        u32v R[8];
        inverse_step(x, R, u32v{} + (1u << 19));
        if (dc_may_wrap(x[0])) {
            const u32v dc = clamp_sample(sar(x[0] + 64u, 7));
            for (int k = 0; k < 8; ++k)
                vstore(b.v[8 * k + c], select(has_ac, clamp_sample(sar(R[k], 20)), dc));
        } else {
            for (int k = 0; k < 8; ++k) vstore(b.v[8 * k + c], clamp_sample(sar(R[k], 20)));
        }
    }
}

void idct_lanes(DctLanes& b) { idct_lanes(b, all_within(b.v, 64, kNarrowCoefHalf)); }

// ---------------------------------------------------------------- shrink

// The scalar shrink of one coefficient (a private copy of
// shrink_coefficient, see the note at the top of this file).
inline int32_t shrink_one(int32_t c, int32_t t) {
    const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(c) * static_cast<uint32_t>(c));
    return s > t ? (s - t) / c : 0;
}

// Levels with tables (BD_HAVE_SMALL_TABLES) look up the shrink of every
// coefficient c with -kTableEnd <= c < kTableEnd.
constexpr int32_t kTableEnd = 32;

// A threshold t (0..32767) with r = floor(sqrt(t)), 2r and t - 1/2 as a
// float (see ceil_div_minus_one).
struct Threshold {
    int32_t t, r;
    uint32_t twice_r;
    float half_below;
};
// The thresholds of the 64 positions, one array per field, so that the plan
// is built with vector operations and the shrink broadcasts each field
// straight from memory.
struct ShrinkPlan {
    alignas(BD_VEC_BYTES) int32_t t[64];
    alignas(BD_VEC_BYTES) int32_t r[64];
    alignas(BD_VEC_BYTES) uint32_t twice_r[64];
    alignas(BD_VEC_BYTES) float half_below[64];
    bool refine;  // some threshold exceeds kRcpDirectMaxT: the quotient needs its Newton step
    Threshold at(int k) const { return {t[k], r[k], twice_r[k], half_below[k]}; }
#ifdef BD_HAVE_SMALL_TABLES
    // Every shrunk value of the small coefficients, per position: c in
    // -kTableEnd .. kTableEnd - 1 at index c & 63. A shrunk value's
    // magnitude never exceeds |c|, so 16 bits hold it.
    alignas(64) int16_t small16[64][64];
#endif
};

// The roots as trunc(sqrt(t)) in single precision, kL thresholds at once.
// Exact for 0 <= t <= 32767: t converts exactly, sqrtps rounds correctly,
// and where t is no perfect square its root lies at least
// n + 1 - sqrt(n*n + 2n) > 1/(2n + 2) >= 2^-8.6 (n = floor(sqrt(t)) <= 181)
// from either neighbouring integer, far more than the half ulp (2^-17 at
// 181) of the rounding, so truncation gives n.
void plan_thresholds(ShrinkPlan& p, const int16_t thresholds[64]) {
    for (int k = 0; k < 64; ++k) p.t[k] = thresholds[k];
    for (int k = 0; k < 64; k += kL) {
        const i32v t = vload<i32v>(p.t + k);
        const f32v ft = __builtin_convertvector(t, f32v);
        const i32v r = truncate(square_root(ft));
        vstore(p.r + k, r);
        vstore(p.twice_r + k, (u32v)(r + r));
        vstore(p.half_below + k, ft - 0.5f);
    }
    int over = 0;  // the DC's threshold is never used
    for (int k = 1; k < 64; ++k) over |= p.t[k] > kRcpDirectMaxT;
    p.refine = over != 0;
}

// Exact vector form of shrink_one(c, t) for 0 <= t <= 32767 (the
// thresholds' contract; a negative one would make the scalar form divide
// by zero).
//
// Write m = |c|. While m <= 46340, c*c = m*m < 2^31 does not wrap, and
//   c*c > t  <=>  m > r, r = floor(sqrt(t))   (m is an integer).
// Then (c*c - t)/c truncated = sign(c) * floor((m*m - t)/m)   (both > 0)
//                            = sign(c) * (m - ceil(t/m))        (m integer).
// Lanes with m > 46340, whose square wraps, are rare (only coefficients of
// blocks far outside the nominal range) and go through the scalar form.
//
// ceil(t/m) for 1 <= t <= 32767, 1 <= m <= 46340, without a division or an
// integer correction: it is trunc(x) + 1 with x = (t - 1/2)/m, because t/m
// lies in (k-1, k] for k = ceil(t/m), so x lies in the open interval
// (k-1, k), at least 1/(2m) from either end (2t - 1 is odd, 2m even). Any
// approximation of x within 1/(2m) truncates the same way. Here t - 1/2
// and m convert exactly (both < 2^24), cvttps2dq truncates in every
// rounding mode, and the approximation is one of:
//  - x0 = (t - 1/2) * r0, r0 the reciprocal estimate. Its relative error is
//    below 1.5 * 2^-12 (rcpps; rcp14ps: 2^-14), plus 2^-23 for rounding the
//    product in any rounding mode: below 2^-11.41 (2^-13.99), so the
//    absolute error is below (t - 1/2)/m * 2^-11.41, which is below 1/(2m)
//    for t <= 1024 (t <= 4096): kRcpDirectMaxT.
//  - x1 = (t - 1/2) * r1 with one Newton step r1 = r0 * (2 - m*r0), for the
//    other thresholds: 1 - m*r1 = (1 - m*r0)^2 is below 2^-22.8, and the four
//    roundings of m*r0, 2 - (.), r0 * (.) and (t - 1/2)*r1 add at most 2^-23
//    each (where the compiler fuses a multiply and an add, one rounding
//    fewer): below 2^-20.7 in all, and x1 < 2^15/m, so the absolute error
//    is below 2^-5.7/m.
// Lanes with m = 0 (dropped anyway) give an infinite or NaN x, which
// truncate() maps to 0x80000000 without a fault. For -46340 <= m <= -1 the
// result is -(ceil(t/|m|) - 1) = trunc((t - 1/2)/m): the reciprocal, its
// Newton step and the truncation are odd functions, and the error bounds
// hold for the magnitudes.
template <bool kRefine>
inline i32v ceil_div_minus_one(i32v m, float half_below) {
    const f32v fm = __builtin_convertvector(m, f32v);
    f32v r = rcp_estimate(fm);
    if constexpr (kRefine) r = r * (2.0f - fm * r);
    return truncate(half_below * r);
}

// The lanes whose square wraps, one by one (kept out of line: a vector
// whose address is taken stays in memory in the caller).
[[gnu::noinline]] i32v shrink_each(i32v c, int32_t t) {
    alignas(BD_VEC_BYTES) int32_t lane[kL];
    vstore(lane, c);
    for (int b = 0; b < kL; ++b) lane[b] = shrink_one(lane[b], t);
    return vload<i32v>(lane);
}

// The lanes whose square exceeds t (|c| > r, see below), and their
// quotient form.
inline lane_mask kept(i32v c, const Threshold& th) {
    return above((u32v)c + static_cast<uint32_t>(th.r), u32v{} + th.twice_r);
}
// The kept lanes' c - q - sign(c) (t > 0, |c| <= 46340), the others 0.
template <bool kRefine>
inline i32v kept_quotient(i32v c, const Threshold& th, lane_mask keep) {
    const u32v sign = (u32v)((c >> 31) | 1);
    const u32v q = (u32v)ceil_div_minus_one<kRefine>(c, th.half_below);
    return zero_unless(keep, (i32v)((u32v)c - q - sign));
}

// Most coefficients of smooth areas fall below their threshold: when no
// lane survives, the vector is zero and the quotient is skipped. Both range
// tests are single unsigned compares: |c| > r exactly when c + r, taken
// modulo 2^32, lies outside 0 .. 2r (c = INT32_MIN included). A kept lane
// gives sign(c) * (|c| - ceil(t/|c|)) = c - q - sign(c) with
// q = ceil_div_minus_one(c), negative for c < 0; sign(c) is (c >> 31) | 1,
// as c != 0.
// A vector that keeps a lane also ORs c + 32768 into `reach`, so that the
// caller learns whether every coefficient fits in 16 bits (the others end
// up zero).
// kSmall: every c lies within [-2048, 2047] and needs neither.
template <bool kRefine, bool kSmall = false>
inline i32v shrink_quotient(i32v c, const Threshold& th, u32v& reach) {
    const u32v uc = (u32v)c;
    const lane_mask keep = kept(c, th);
    if (!any(keep)) return i32v{};
    if constexpr (!kSmall) {
        reach |= uc + kNarrowCoefHalf;
        if (any(above(uc + 46340u, u32v{} + 92680u))) return shrink_each(c, th.t);
    }
    if (th.t == 0) return zero_unless(keep, c);  // (c*c - 0)/c
    return kept_quotient<kRefine>(c, th, keep);
}

// The same for 16-bit coefficients (m <= 32768, so the square never wraps),
// in 16-bit lanes (m1 = 32767 for c = -32768); only ceil(t/m) is taken in
// the two 32-bit halves of each lane pair.
template <bool kRefine>
inline i16v shrink_quotient16(i16v c, const Threshold& th) {
    const u16v neg = (u16v)(c >> 15);
    const u16v m = ((u16v)c ^ neg) - neg;
    const i16v m1 = (i16v)(m - 1);
    const i16v keep = m1 > static_cast<int16_t>(th.r - 1);
    if (!any_lane((i32v)keep)) return i16v{};
    if (th.t == 0) return c & keep;
    const u32v mw = (u32v)m;
    const u32v g_lo = (u32v)ceil_div_minus_one<kRefine>((i32v)(mw & 0xffffu), th.half_below);
    const u32v g_hi = (u32v)ceil_div_minus_one<kRefine>((i32v)(mw >> 16), th.half_below);
    // Kept lanes have g = ceil(t/m) - 1 < 2^15; the others are masked.
    const u16v mag = (u16v)m1 - (u16v)((g_lo & 0xffffu) | (g_hi << 16));
    return (i16v)(((mag ^ neg) - neg) & (u16v)keep);
}

// Calls f(Refine<true>{}) when some threshold of the plan needs the
// quotient's Newton step, else f(Refine<false>{}), so that each loop over
// the coefficients is compiled once per case.
template <bool kRefine>
struct Refine {
    static constexpr bool value = kRefine;
};
template <class F>
inline void with_refine(const ShrinkPlan& p, F f) {
    if (p.refine) {
        f(Refine<true>{});
    } else {
        f(Refine<false>{});
    }
}

// The shrink of position k. With tables, a vector of small coefficients
// only (most of them in flat or lightly noisy areas) reads its values from
// the table. In any other vector each lane takes one of two values, chosen
// by a lane mask rather than a branch: on real frames, whether such a vector
// also holds coefficients that need the quotient follows no pattern a
// branch predicts.
//  - Lanes of small coefficients (-kTableEnd <= c < kTableEnd) read their
//    value from the position's table in one permute.
//  - The other lanes have |c| >= kTableEnd. Where also t <= kTableEnd
//    (and t > 0) their quotient needs no division: c*c > t, and
//    (c*c - t)/c = c - t/c with 0 < t/|c| <= 1 truncates to c - sign(c).
//    With t = 0 it is c itself; with a larger t, the quotient form of
//    shrink_quotient where |c| > r, else 0. All this needs |c| <= 46340,
//    where the square does not wrap.
// So in rows 0 and 4 a vector with a lane beyond 46340 (only blocks far
// outside the nominal range) goes through the scalar form. Those rows also
// OR the results of the vectors beyond the table, + 32768, into `reach`
// (see fdct_shrink_lanes); the table's values fit 16 bits anyway.
template <bool kRefine, bool kSmall = false>
inline i32v shrink_lanes(i32v c, const ShrinkPlan& p, int k, u32v& reach) {
#ifdef BD_HAVE_SMALL_TABLES
    const lane_mask outside = outside_table32(c);
    if (!any(outside)) return lookup32(c, p.small16[k]);
    const u32v uc = (u32v)c;
    if constexpr (!kSmall) {
        if (any(above(uc + 46340u, u32v{} + 92680u))) {
            const i32v v = shrink_each(c, p.t[k]);
            reach |= (u32v)v + kNarrowCoefHalf;
            return v;
        }
    }
    const Threshold th = p.at(k);
    u32v big = uc;
    if (th.t > kTableEnd) {
        big = (u32v)kept_quotient<kRefine>(c, th, kept(c, th));
    } else if (th.t != 0) {
        big = uc - (u32v)((c >> 31) | 1);
    }
    const i32v v = (i32v)select(outside, big, (u32v)lookup32(c, p.small16[k]));
    if constexpr (!kSmall) reach |= (u32v)v + kNarrowCoefHalf;
    return v;
#else
    return shrink_quotient<kRefine, kSmall>(c, p.at(k), reach);
#endif
}
// The same in 16-bit lanes, where no square wraps. Here the branches
// predict well: vectors of noise nearly always mix table lanes with lanes
// beyond the table, and the quotient runs only for a vector with a lane
// between kTableEnd and a threshold above it.
template <bool kRefine>
inline i16v shrink_lanes16(i16v c, const ShrinkPlan& p, int k) {
#ifdef BD_HAVE_SMALL_TABLES
    const lane_mask16 outside = outside_table16(c);
    if (!any16(outside)) return lookup16(c, p.small16[k]);
    const int32_t t = p.t[k];
    if (t != 0 && (t <= kTableEnd || !any16(between16(c, kTableEnd, t)))) {
        const i16v big = (i16v)((u16v)c - (u16v)((c >> 15) | 1));
        return select16(outside, big, lookup16(c, p.small16[k]));
    }
#endif
    return shrink_quotient16<kRefine>(c, p.at(k));
}

#ifdef BD_HAVE_SMALL_TABLES
// The tables come from the quotient form itself, on every small value.
void plan_tables(ShrinkPlan& p) {
    static_assert(2 * kTableEnd == 64 && 64 % kW == 0, "whole vectors per table");
    with_refine(p, [&](auto rf) {
        constexpr bool kRefine = decltype(rf)::value;
        alignas(BD_VEC_BYTES) int16_t c16[64];
        for (int i = 0; i < 64; ++i)
            c16[i] = static_cast<int16_t>(i < kTableEnd ? i : i - 2 * kTableEnd);
        for (int k = 0; k < 64; ++k)
            for (int i = 0; i < 64; i += kW)
                vstore(p.small16[k] + i, shrink_quotient16<kRefine>(vload<i16v>(c16 + i), p.at(k)));
    });
}

// Building the tables takes about as long as shrinking a few groups, while
// the block-row kernels run thousands of times per frame with the same
// thresholds: each thread keeps its last two plans (luma and chroma).
// A hit makes the other entry the next to be replaced, so that the two
// plans one call asks for never evict each other.
struct PlanScratch {};
inline bool same_thresholds(const int16_t a[64], const int16_t b[64]) {
    u32v diff{};
    for (int k = 0; k < 64; k += BD_VEC_BYTES / 2) diff |= vload<u32v>(a + k) ^ vload<u32v>(b + k);
    return !any(nonzero(diff));
}
const ShrinkPlan& plan_for(const int16_t thresholds[64], PlanScratch&) {
    struct Entry {
        bool valid;
        int16_t thresholds[64];
        ShrinkPlan plan;
    };
    static thread_local Entry cache[2];
    static thread_local int next;
    for (int e = 0; e < 2; ++e)
        if (cache[e].valid && same_thresholds(cache[e].thresholds, thresholds)) {
            next = e ^ 1;
            return cache[e].plan;
        }
    Entry& e = cache[next];
    next ^= 1;
    __builtin_memcpy(e.thresholds, thresholds, sizeof e.thresholds);
    plan_thresholds(e.plan, thresholds);
    plan_tables(e.plan);
    e.valid = true;
    return e.plan;
}
#else
// Without tables the plan is a few vector operations: built per call.
using PlanScratch = ShrinkPlan;
const ShrinkPlan& plan_for(const int16_t thresholds[64], PlanScratch& scratch) {
    plan_thresholds(scratch, thresholds);
    return scratch;
}
#endif

void shrink_dct_lanes(DctLanes& b, const ShrinkPlan& p) {
    u32v reach{};
    with_refine(p, [&](auto r) {
        for (int k = 1; k < 64; ++k)
            vstore(b.v[k], shrink_lanes<decltype(r)::value>(vload<i32v>(b.v[k]), p, k, reach));
    });
}

// fdct_lanes then shrink_dct_lanes, shrinking each coefficient vector as
// the column pass forms it instead of storing and loading it once more.
// Returns whether every coefficient now lies in [-32768, 32767].
//
// Only rows 0 and 4 of the coefficients, (E + 64) >> 7, can be large. The
// other rows are 32-bit sums shifted right by 20, within [-2048, 2047]
// whatever the samples: their squares cannot wrap and they fit 16 bits.
bool fdct_shrink_lanes(DctLanes& b, const ShrinkPlan& p, bool narrow_samples) {
    u32v reach{};
    with_refine(p, [&](auto r) {
        constexpr bool kRefine = decltype(r)::value;
        fdct_lanes(b, narrow_samples, [&](int k, i32v v) {
            if (k == 0) {
                reach |= (u32v)v + kNarrowCoefHalf;
                vstore(b.v[k], v);
            } else if (k / 8 == 0 || k / 8 == 4) {
                vstore(b.v[k], shrink_lanes<kRefine>(v, p, k, reach));
            } else {
                vstore(b.v[k], shrink_lanes<kRefine, true>(v, p, k, reach));
            }
        });
    });
    return !any(above(reach, u32v{} + (2 * kNarrowCoefHalf - 1)));
}

// The forward transform, shrink and inverse of one plane; `narrow_samples`:
// every sample lies in [-8192, 8191].
void dct_plane_lanes(DctLanes& b, const ShrinkPlan& p, bool narrow_samples) {
    idct_lanes(b, fdct_shrink_lanes(b, p, narrow_samples));
}
// The same where nothing is known of the samples. Checking them costs 64
// additions and ORs, about what the narrow rows save where the 32-bit
// product is one instruction (kMulIsNative): there they are not checked.
void dct_plane_lanes(DctLanes& b, const ShrinkPlan& p) {
    dct_plane_lanes(b, p, !kMulIsNative && all_within(b.v, 64, kNarrowSampleHalf));
}

void shrink_wht_lanes(WhtLanes& b, const ShrinkPlan& p) {
    with_refine(p, [&](auto r) {
        for (int k = 1; k < 64; ++k)
            vstore(b.v[k], shrink_lanes16<decltype(r)::value>(vload<i16v>(b.v[k]), p, k));
    });
}

// ---------------------------------------------------------------- WHT

// Reproduces wht_8x8 on every lane: the vertical pass down each column, the
// horizontal pass along each row (what wht_8x8 does through its transposed
// buffer), then the arithmetic shift by 3.
void wht_lanes(WhtLanes& b) {
    for (int c = 0; c < 8; ++c) {
        i16v x[8];
        for (int k = 0; k < 8; ++k) x[k] = vload<i16v>(b.v[8 * k + c]);
        wht8_network(x);
        for (int k = 0; k < 8; ++k) vstore(b.v[8 * k + c], x[k]);
    }
    for (int r = 0; r < 8; ++r) {
        i16v x[8];
        for (int k = 0; k < 8; ++k) x[k] = vload<i16v>(b.v[8 * r + k]);
        wht8_network(x);
        for (int k = 0; k < 8; ++k) vstore(b.v[8 * r + k], x[k] >> 3);
    }
}

// ---------------------------------------------------------------- rows

enum class Store { AddWrap, AddSat, Replace };

template <Store kStore>
inline int16_t combine(int16_t a, int32_t v) {
    if constexpr (kStore == Store::AddWrap) {
        return static_cast<int16_t>(static_cast<uint16_t>(a) + static_cast<uint16_t>(v));
    } else if constexpr (kStore == Store::AddSat) {
        const int32_t s = a + static_cast<int16_t>(v);
        return static_cast<int16_t>(s < -32768 ? -32768 : s > 32767 ? 32767 : s);
    } else {
        return static_cast<int16_t>(v);
    }
}

// Which lane holds block b of a group. DCT groups keep blocks in lane order.
// WHT groups pair them up so that the two 32-bit halves of a group load
// together: 16-bit lane 2l holds block l, lane 2l + 1 holds block kL + l.
struct DctLaneMap {
    static int lane(int b) { return b; }
};
struct WhtLaneMap {
    static int lane(int b) { return b < kL ? 2 * b : 2 * (b - kL) + 1; }
};

// Deinterleaves nb blocks of 8x8 YcPixels into three planes of lanes;
// unused lanes are zeroed.
template <class Lanes, int kLanes, class Map>
void gather_scalar(const YcPixel* src, ptrdiff_t pitch, int nb, Lanes planes[3]) {
    if (nb < kLanes)
        for (int p = 0; p < 3; ++p) __builtin_memset(planes[p].v, 0, sizeof planes[p].v);
    for (int b = 0; b < nb; ++b) {
        const int l = Map::lane(b);
        for (int i = 0; i < 8; ++i) {
            const YcPixel* row = src + i * pitch + 8 * b;
            for (int j = 0; j < 8; ++j) {
                planes[0].v[8 * i + j][l] = row[j].y;
                planes[1].v[8 * i + j][l] = row[j].cb;
                planes[2].v[8 * i + j][l] = row[j].cr;
            }
        }
    }
}

#ifdef BD_ROW_CHUNK_TRANSPOSE
// The levels whose rows load as 16-byte chunks (raw[3b + s]: chunk s of
// block b, see load_row) transpose them with transpose4, a 4x4
// transposition of dwords in each 128-bit half, which is its own inverse.
inline void row_to_lanes(const i32v raw[12], i32v d[12]) {
    for (int s = 0; s < 3; ++s) {
        d[4 * s] = raw[s];
        d[4 * s + 1] = raw[3 + s];
        d[4 * s + 2] = raw[6 + s];
        d[4 * s + 3] = raw[9 + s];
        transpose4(d[4 * s], d[4 * s + 1], d[4 * s + 2], d[4 * s + 3]);
    }
}
inline void lanes_to_row(const i32v d[12], i32v raw[12]) {
    for (int s = 0; s < 3; ++s) {
        raw[s] = d[4 * s];
        raw[3 + s] = d[4 * s + 1];
        raw[6 + s] = d[4 * s + 2];
        raw[9 + s] = d[4 * s + 3];
        transpose4(raw[s], raw[3 + s], raw[6 + s], raw[9 + s]);
    }
}
#endif

#if defined(BD_HAVE_ROW_TRANSPOSE)
// Whole image rows of the group's blocks, loaded and transposed into the
// lane layout by row_to_lanes: lane b of d[k] holds the k-th 32 bits of
// block b's row, that is its elements 2k (low half) and 2k + 1 (high half)
// of y, cb, cr, y, ...; element e is pixel e / 3, plane e % 3.
// Returns whether every sample lies in [-8192, 8191], checked on the rows
// as loaded: each 16-bit sample plus 8192 stays below 2^14.
bool gather_dct(const YcPixel* src, ptrdiff_t pitch, int nb, DctLanes planes[3]) {
    if (!kRowMasked && nb < kL) {
        gather_scalar<DctLanes, kL, DctLaneMap>(src, pitch, nb, planes);
        return samples_narrow(planes);
    }
    u32v reach{};
    for (int i = 0; i < 8; ++i) {
        i32v raw[12], d[12];
        load_row(src + i * pitch, nb, raw);
        for (int v = 0; v < 12; ++v)
            reach |= (u32v)((u16v)raw[v] + static_cast<uint16_t>(kNarrowSampleHalf));
        row_to_lanes(raw, d);
        for (int k = 0; k < 12; ++k) {
            const int e = 2 * k;
            vstore(planes[e % 3].v[8 * i + e / 3], (i32v)((u32v)d[k] << 16) >> 16);
            vstore(planes[(e + 1) % 3].v[8 * i + (e + 1) / 3], d[k] >> 16);
        }
    }
    return !any(nonzero(reach & 0xc000c000u));
}

// Blocks 0 .. kL-1 (a) fill the low, blocks kL .. 2kL-1 (b) the high
// 16 bits of each 32-bit lane pair (WhtLaneMap).
void gather_wht(const YcPixel* src, ptrdiff_t pitch, int nb, WhtLanes planes[3]) {
    if (!kRowMasked && nb < kW) return gather_scalar<WhtLanes, kW, WhtLaneMap>(src, pitch, nb, planes);
    const int na = nb < kL ? nb : kL, nbb = nb - na;
    const u32v low = u32v{} + 0xffffu, high = u32v{} + 0xffff0000u;
    for (int i = 0; i < 8; ++i) {
        i32v raw[12], a[12], b[12] = {};
        load_row(src + i * pitch, na, raw);
        row_to_lanes(raw, a);
        if (nbb > 0) {
            load_row(src + i * pitch + 8 * kL, nbb, raw);
            row_to_lanes(raw, b);
        }
        for (int k = 0; k < 12; ++k) {
            const int e = 2 * k;
            const u32v ak = (u32v)a[k], bk = (u32v)b[k];
            vstore(planes[e % 3].v[8 * i + e / 3], (ak & low) | (bk << 16));
            vstore(planes[(e + 1) % 3].v[8 * i + (e + 1) / 3], (ak >> 16) | (bk & high));
        }
    }
}
#else
bool gather_dct(const YcPixel* src, ptrdiff_t pitch, int nb, DctLanes planes[3]) {
    gather_scalar<DctLanes, kL, DctLaneMap>(src, pitch, nb, planes);
    return samples_narrow(planes);
}
void gather_wht(const YcPixel* src, ptrdiff_t pitch, int nb, WhtLanes planes[3]) {
    gather_scalar<WhtLanes, kW, WhtLaneMap>(src, pitch, nb, planes);
}
#endif

// Combines 16-bit lanes of the image (a) with the new values (v).
template <Store kStore>
inline u32v combine16(u32v a, u32v v) {
    if constexpr (kStore == Store::AddWrap) {
        return (u32v)((u16v)a + (u16v)v);
    } else if constexpr (kStore == Store::AddSat) {
        return (u32v)sat_add((i16v)a, (i16v)v);
    } else {
        return v;
    }
}

template <Store kStore, class Map, class Lanes>
void put_scalar(const Lanes planes[3], int nb, YcPixel* dst, ptrdiff_t pitch) {
    for (int b = 0; b < nb; ++b) {
        const int l = Map::lane(b);
        for (int i = 0; i < 8; ++i) {
            YcPixel* row = dst + i * pitch + 8 * b;
            for (int j = 0; j < 8; ++j) {
                YcPixel& p = row[j];
                p.y = combine<kStore>(p.y, planes[0].v[8 * i + j][l]);
                p.cb = combine<kStore>(p.cb, planes[1].v[8 * i + j][l]);
                p.cr = combine<kStore>(p.cr, planes[2].v[8 * i + j][l]);
            }
        }
    }
}

#if defined(BD_HAVE_ROW_TRANSPOSE)
// The way back of gather_dct and gather_wht: lane layout to rows with
// lanes_to_row, combined with the image's rows 16 bits at a time.
template <Store kStore>
inline void put_row(YcPixel* row, int nb, const i32v d[12]) {
    i32v raw[12];
    lanes_to_row(d, raw);
    if constexpr (kStore != Store::Replace) {
        i32v old[12];
        load_row(row, nb, old);
        for (int v = 0; v < 12; ++v) raw[v] = (i32v)combine16<kStore>((u32v)old[v], (u32v)raw[v]);
    }
    store_row(row, nb, raw);
}

template <Store kStore>
void put_dct(const DctLanes planes[3], int nb, YcPixel* dst, ptrdiff_t pitch) {
    if (!kRowMasked && nb < kL) return put_scalar<kStore, DctLaneMap>(planes, nb, dst, pitch);
    const u32v low = u32v{} + 0xffffu;
    for (int i = 0; i < 8; ++i) {
        i32v d[12];
        for (int k = 0; k < 12; ++k) {
            const int e = 2 * k;
            const u32v lo = vload<u32v>(planes[e % 3].v[8 * i + e / 3]);
            const u32v hi = vload<u32v>(planes[(e + 1) % 3].v[8 * i + (e + 1) / 3]);
            d[k] = (i32v)((lo & low) | (hi << 16));
        }
        put_row<kStore>(dst + i * pitch, nb, d);
    }
}

template <Store kStore>
void put_wht(const WhtLanes planes[3], int nb, YcPixel* dst, ptrdiff_t pitch) {
    if (!kRowMasked && nb < kW) return put_scalar<kStore, WhtLaneMap>(planes, nb, dst, pitch);
    const int na = nb < kL ? nb : kL, nbb = nb - na;
    const u32v low = u32v{} + 0xffffu, high = u32v{} + 0xffff0000u;
    for (int i = 0; i < 8; ++i) {
        i32v a[12], b[12];
        for (int k = 0; k < 12; ++k) {
            const int e = 2 * k;
            const u32v lo = vload<u32v>(planes[e % 3].v[8 * i + e / 3]);
            const u32v hi = vload<u32v>(planes[(e + 1) % 3].v[8 * i + (e + 1) / 3]);
            a[k] = (i32v)((lo & low) | (hi << 16));
            b[k] = (i32v)((lo >> 16) | (hi & high));
        }
        put_row<kStore>(dst + i * pitch, na, a);
        if (nbb > 0) put_row<kStore>(dst + i * pitch + 8 * kL, nbb, b);
    }
}
#else
template <Store kStore>
void put_dct(const DctLanes planes[3], int nb, YcPixel* dst, ptrdiff_t pitch) {
    put_scalar<kStore, DctLaneMap>(planes, nb, dst, pitch);
}
template <Store kStore>
void put_wht(const WhtLanes planes[3], int nb, YcPixel* dst, ptrdiff_t pitch) {
    put_scalar<kStore, WhtLaneMap>(planes, nb, dst, pitch);
}
#endif

template <Store kStore>
void dct_rows(const YcPixel* src, ptrdiff_t src_pitch, YcPixel* dst, ptrdiff_t dst_pitch, int count,
              const ShrinkLevels& levels) {
    PlanScratch scratch[2];
    const ShrinkPlan& luma = plan_for(levels.luma, scratch[0]);
    const ShrinkPlan& chroma = plan_for(levels.chroma, scratch[1]);
    DctLanes planes[3];
    for (int b0 = 0; b0 < count; b0 += kL) {
        const int nb = count - b0 < kL ? count - b0 : kL;
        const bool narrow = gather_dct(src + 8 * b0, src_pitch, nb, planes);
        for (int p = 0; p < 3; ++p) dct_plane_lanes(planes[p], p == 0 ? luma : chroma, narrow);
        put_dct<kStore>(planes, nb, dst + 8 * b0, dst_pitch);
    }
}

template <Store kStore>
void wht_rows(const YcPixel* src, ptrdiff_t src_pitch, YcPixel* dst, ptrdiff_t dst_pitch, int count,
              const ShrinkLevels& levels) {
    PlanScratch scratch[2];
    const ShrinkPlan& luma = plan_for(levels.luma, scratch[0]);
    const ShrinkPlan& chroma = plan_for(levels.chroma, scratch[1]);
    WhtLanes planes[3];
    for (int b0 = 0; b0 < count; b0 += kW) {
        const int nb = count - b0 < kW ? count - b0 : kW;
        gather_wht(src + 8 * b0, src_pitch, nb, planes);
        for (int p = 0; p < 3; ++p) {
            wht_lanes(planes[p]);
            shrink_wht_lanes(planes[p], p == 0 ? luma : chroma);
            wht_lanes(planes[p]);
        }
        put_wht<kStore>(planes, nb, dst + 8 * b0, dst_pitch);
    }
}

// ---------------------------------------------------------------- batch twins

template <class Block, class Lanes, int kLanes, class Op>
void for_groups(Block* blocks, int n, Op op) {
    Lanes lanes;
    for (int b0 = 0; b0 < n; b0 += kLanes) {
        const int nb = n - b0 < kLanes ? n - b0 : kLanes;
        for (int k = 0; k < 64; ++k) {
            for (int b = 0; b < nb; ++b) lanes.v[k][b] = blocks[b0 + b].v[k];
            for (int b = nb; b < kLanes; ++b) lanes.v[k][b] = 0;
        }
        op(lanes);
        for (int k = 0; k < 64; ++k)
            for (int b = 0; b < nb; ++b) blocks[b0 + b].v[k] = lanes.v[k][b];
    }
}

void fdct_batch(DctBlock* blocks, int n) {
    for_groups<DctBlock, DctLanes, kL>(blocks, n, [](DctLanes& l) { fdct_lanes(l); });
}
void idct_batch(DctBlock* blocks, int n) {
    for_groups<DctBlock, DctLanes, kL>(blocks, n, [](DctLanes& l) { idct_lanes(l); });
}
void wht_batch(WhtBlock* blocks, int n) {
    for_groups<WhtBlock, WhtLanes, kW>(blocks, n, [](WhtLanes& l) { wht_lanes(l); });
}
void shrink_dct_batch(DctBlock* blocks, int n, const int16_t thresholds[64]) {
    PlanScratch scratch;
    const ShrinkPlan& p = plan_for(thresholds, scratch);
    for_groups<DctBlock, DctLanes, kL>(blocks, n, [&](DctLanes& l) { shrink_dct_lanes(l, p); });
}
void shrink_wht_batch(WhtBlock* blocks, int n, const int16_t thresholds[64]) {
    PlanScratch scratch;
    const ShrinkPlan& p = plan_for(thresholds, scratch);
    for_groups<WhtBlock, WhtLanes, kW>(blocks, n, [&](WhtLanes& l) { shrink_wht_lanes(l, p); });
}
void dct_plane_batch(DctBlock* blocks, int n, const int16_t thresholds[64]) {
    PlanScratch scratch;
    const ShrinkPlan& p = plan_for(thresholds, scratch);
    for_groups<DctBlock, DctLanes, kL>(blocks, n, [&](DctLanes& l) { dct_plane_lanes(l, p); });
}
void wht_plane_batch(WhtBlock* blocks, int n, const int16_t thresholds[64]) {
    PlanScratch scratch;
    const ShrinkPlan& p = plan_for(thresholds, scratch);
    for_groups<WhtBlock, WhtLanes, kW>(blocks, n, [&](WhtLanes& l) {
        wht_lanes(l);
        shrink_wht_lanes(l, p);
        wht_lanes(l);
    });
}

constexpr BlockKernels kRows = {
    dct_rows<Store::AddWrap>, wht_rows<Store::AddWrap>, dct_rows<Store::AddSat>,
    wht_rows<Store::AddSat>,  wht_rows<Store::Replace>, BD_ISA_NAME,
};

// The lane kernels on a caller's buffer of the lane layout (the same
// int32_t or int16_t elements, position-major, suitably aligned).
DctLanes& dct_group(int32_t* g) { return *reinterpret_cast<DctLanes*>(g); }
WhtLanes& wht_group(int16_t* g) { return *reinterpret_cast<WhtLanes*>(g); }

constexpr LaneKernels kLanes = {
    kL,
    kW,
    [](int32_t* g) { fdct_lanes(dct_group(g)); },
    [](int32_t* g) { idct_lanes(dct_group(g)); },
    [](int32_t* g, const int16_t* t) {
        PlanScratch s;
        shrink_dct_lanes(dct_group(g), plan_for(t, s));
    },
    [](int32_t* g, const int16_t* t) {
        PlanScratch s;
        dct_plane_lanes(dct_group(g), plan_for(t, s));
    },
    [](int16_t* g) { wht_lanes(wht_group(g)); },
    [](int16_t* g, const int16_t* t) {
        PlanScratch s;
        shrink_wht_lanes(wht_group(g), plan_for(t, s));
    },
    [](int16_t* g, const int16_t* t) {
        wht_lanes(wht_group(g));
        PlanScratch s;
        shrink_wht_lanes(wht_group(g), plan_for(t, s));
        wht_lanes(wht_group(g));
    },
};

constexpr TransformKernels kAll = {
    fdct_batch,      idct_batch,      wht_batch, shrink_dct_batch, shrink_wht_batch,
    dct_plane_batch, wht_plane_batch, &kRows,    &kLanes,          BD_ISA_NAME,
};

}  // namespace

const TransformKernels& BD_KERNELS_FN() { return kAll; }

}  // namespace bd
