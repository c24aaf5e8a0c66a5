// The coefficient shrink on the lanes (level_contract.h), with the proofs
// that make it exact: every lane gives what shrink_coefficient
// (shrink_step.h) gives for its coefficient and threshold, 0 <= t <= 32767.
// The quotient (c*c - t)/c is taken without a division, as c minus a
// truncated float estimate of t/c whose error bound is shown below; lanes
// whose square wraps call shrink_coefficient itself. A plan prepares the 64
// thresholds once per call (and, on levels with tables, the shrunk values
// of the small coefficients). fdct_shrink_lanes and dct_plane_lanes fuse the
// shrink into the DCT pair of dct_lanes_tmpl.h.
#pragma once

#include "transforms/shrink_step.h"
#include "transforms/x86/dct_lanes_tmpl.h"
#include "transforms/x86/level_contract.h"

namespace bd {
namespace {
namespace BD_LEVEL {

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

// Exact vector form of shrink_coefficient(c, t) for 0 <= t <= 32767 (the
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
BD_STEP i32v ceil_div_minus_one(i32v m, float half_below) {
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
    for (int b = 0; b < kL; ++b) lane[b] = shrink_coefficient(lane[b], t);
    return vload<i32v>(lane);
}

// The lanes whose square exceeds t (|c| > r, see below), and their
// quotient form.
BD_STEP lane_mask kept(i32v c, const Threshold& th) {
    return above((u32v)c + static_cast<uint32_t>(th.r), u32v{} + th.twice_r);
}
// The kept lanes' c - q - sign(c) (t > 0, |c| <= 46340), the others 0.
template <bool kRefine>
BD_STEP i32v kept_quotient(i32v c, const Threshold& th, lane_mask keep) {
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
// The lanes with |c| > r, m1 = |c| - 1 (see below).
BD_STEP i16v kept16(i16v m1, const Threshold& th) { return m1 > static_cast<int16_t>(th.r - 1); }
// The kept lanes' shrunk values (t > 0), the others 0: sign(c) * (|c| -
// ceil(t/|c|)), with neg the lanes' sign masks and m their magnitudes.
template <bool kRefine>
BD_STEP i16v kept_quotient16(u16v neg, u16v m, i16v m1, i16v keep, const Threshold& th) {
    const u32v mw = (u32v)m;
    const u32v g_lo = (u32v)ceil_div_minus_one<kRefine>((i32v)(mw & 0xffffu), th.half_below);
    const u32v g_hi = (u32v)ceil_div_minus_one<kRefine>((i32v)(mw >> 16), th.half_below);
    // Kept lanes have g = ceil(t/m) - 1 < 2^15; the others are masked.
    const u16v mag = (u16v)m1 - (u16v)((g_lo & 0xffffu) | (g_hi << 16));
    return (i16v)(((mag ^ neg) - neg) & (u16v)keep);
}
template <bool kRefine>
inline i16v shrink_quotient16(i16v c, const Threshold& th) {
    const u16v neg = (u16v)(c >> 15);
    const u16v m = ((u16v)c ^ neg) - neg;
    const i16v m1 = (i16v)(m - 1);
    const i16v keep = kept16(m1, th);
    if (!any_lane((i32v)keep)) return i16v{};
    if (th.t == 0) return c & keep;
    return kept_quotient16<kRefine>(neg, m, m1, keep, th);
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

// fdct_lanes then the shrink of every coefficient, shrinking each coefficient vector as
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
void shrink_wht_lanes(WhtLanes& b, const ShrinkPlan& p) {
    with_refine(p, [&](auto r) {
        for (int k = 1; k < 64; ++k)
            vstore(b.v[k], shrink_lanes16<decltype(r)::value>(vload<i16v>(b.v[k]), p, k));
    });
}

}  // namespace BD_LEVEL
}  // namespace
}  // namespace bd
