// The SSE2 level of the fast paths (the floor of x86-64, and of the 32-bit
// build behind a CPUID test), as level_contract.h asks: 4 DCT blocks or 8
// WHT blocks per vector of 128 bits.
//
// Included by block_filter_sse2.cpp (the block rows) and kernels_sse2.cpp (the
// kernels for tests and benchmarks), each compiled with this level's flags.
// Every kernel built on it produces exactly the output of its scalar twin.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#define BD_VEC_BYTES 16
#define BD_LEVEL sse2

namespace bd {
namespace {

typedef uint32_t u32v __attribute__((vector_size(BD_VEC_BYTES)));
typedef int32_t i32v __attribute__((vector_size(BD_VEC_BYTES)));
typedef float f32v __attribute__((vector_size(BD_VEC_BYTES)));
typedef int16_t i16v __attribute__((vector_size(BD_VEC_BYTES)));

inline bool any_lane(i32v m) { return _mm_movemask_epi8((__m128i)m) != 0; }
inline i16v sat_add(i16v a, i16v b) { return (i16v)_mm_adds_epi16((__m128i)a, (__m128i)b); }
inline i16v sat_sub(i16v a, i16v b) { return (i16v)_mm_subs_epi16((__m128i)a, (__m128i)b); }
// pmaddwd: the sums of the products of the lanes' 16-bit halves.
inline i32v madd16(i32v a, i32v b) { return (i32v)_mm_madd_epi16((__m128i)a, (__m128i)b); }

// Correctly rounded, as IEEE 754 requires of sqrtps.
inline f32v square_root(f32v x) { return (f32v)_mm_sqrt_ps((__m128)x); }
inline f32v rcp_estimate(f32v x) { return (f32v)_mm_rcp_ps((__m128)x); }
// Truncation towards zero; 0x80000000 for NaN and out-of-range lanes.
inline i32v truncate(f32v x) { return (i32v)_mm_cvttps_epi32((__m128)x); }
// The largest threshold for which the estimate alone divides exactly
// (rcpps: relative error below 1.5 * 2^-12; see ceil_div_minus_one).
constexpr int32_t kRcpDirectMaxT = 1024;

// a * k modulo 2^32 for the DCT's multipliers (all below 2^16), without
// pmulld (SSE4.1): with a = ah * 2^16 + al, a * k = al * k + ((ah * k) mod
// 2^16) * 2^16 modulo 2^32. pmullw gives the low halves of al * k and ah * k
// in place, pmulhuw the high half of al * k, which moves up by 16 bits.
inline u32v mul(u32v a, uint32_t k) {
    const __m128i kk = _mm_set1_epi32(static_cast<int>(k | k << 16));
    const __m128i lo = _mm_mullo_epi16((__m128i)a, kk);
    const __m128i hi = _mm_mulhi_epu16((__m128i)a, kk);
    return (u32v)_mm_add_epi32(lo, _mm_slli_epi32(hi, 16));
}
// Whether mul is a single instruction (see dct_plane_lanes).
constexpr bool kMulIsNative = false;

// min(max(v, -256), 255) without pmaxsd and pminsd (SSE4.1): saturating to
// 16 bits first changes no clamped value, and pmaxsw and pminsw clamp the
// words, which unpack and shift sign-extend back to 32 bits.
inline u32v clamp_sample(u32v v) {
    __m128i w = _mm_packs_epi32((__m128i)v, (__m128i)v);
    w = _mm_min_epi16(_mm_max_epi16(w, _mm_set1_epi16(-256)), _mm_set1_epi16(255));
    return (u32v)_mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16);
}
#define BD_HAVE_CLAMP_SAMPLE 1

// One image row of 4 adjacent blocks (three 16-byte chunks
// each): chunk v is chunk v % 3 of block v / 3, as in memory.
// transpose4 turns the four vectors holding chunk s of blocks 0..3 into
// d[4s .. 4s+3] (see read_row). Groups of fewer blocks (the last of a
// block row) take plain loops.
inline void transpose4(i32v& x0, i32v& x1, i32v& x2, i32v& x3) {
    const __m128i r0 = (__m128i)x0, r1 = (__m128i)x1, r2 = (__m128i)x2, r3 = (__m128i)x3;
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
    x0 = (i32v)_mm_unpacklo_epi64(t0, t1);
    x1 = (i32v)_mm_unpackhi_epi64(t0, t1);
    x2 = (i32v)_mm_unpacklo_epi64(t2, t3);
    x3 = (i32v)_mm_unpackhi_epi64(t2, t3);
}
inline i32v load_chunk(const void* row, int v) {
    return (i32v)_mm_loadu_si128(static_cast<const __m128i*>(row) + v);
}
inline void store_chunk(void* row, int v, i32v x) {
    _mm_storeu_si128(static_cast<__m128i*>(row) + v, (__m128i)x);
}
#define BD_HAVE_ROW_TRANSPOSE 1
#define BD_ROW_CHUNK_TRANSPOSE 1
constexpr bool kRowMasked = false;

}  // namespace
}  // namespace bd
