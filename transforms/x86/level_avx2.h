// The AVX2 level of the fast paths, as level_contract.h asks: 8 DCT blocks
// or 16 WHT blocks per vector of 256 bits.
//
// Included by block_filter_avx2.cpp (the block rows) and kernels_avx2.cpp (the
// kernels for tests and benchmarks), each compiled with this level's flags.
// Every kernel built on it produces exactly the output of its scalar twin.
#pragma once

#include <immintrin.h>

#include <cstdint>

#define BD_VEC_BYTES 32
#define BD_LEVEL avx2

namespace bd {
namespace {

typedef uint32_t u32v __attribute__((vector_size(BD_VEC_BYTES)));
typedef int32_t i32v __attribute__((vector_size(BD_VEC_BYTES)));
typedef float f32v __attribute__((vector_size(BD_VEC_BYTES)));
typedef int16_t i16v __attribute__((vector_size(BD_VEC_BYTES)));

inline bool any_lane(i32v m) { return !_mm256_testz_si256((__m256i)m, (__m256i)m); }
inline i16v sat_add(i16v a, i16v b) { return (i16v)_mm256_adds_epi16((__m256i)a, (__m256i)b); }
inline i16v sat_sub(i16v a, i16v b) { return (i16v)_mm256_subs_epi16((__m256i)a, (__m256i)b); }
// pmaddwd: the sums of the products of the lanes' 16-bit halves.
inline i32v madd16(i32v a, i32v b) { return (i32v)_mm256_madd_epi16((__m256i)a, (__m256i)b); }

// Correctly rounded, as IEEE 754 requires of sqrtps.
inline f32v square_root(f32v x) { return (f32v)_mm256_sqrt_ps((__m256)x); }
inline f32v rcp_estimate(f32v x) { return (f32v)_mm256_rcp_ps((__m256)x); }
// Truncation towards zero; 0x80000000 for NaN and out-of-range lanes.
inline i32v truncate(f32v x) { return (i32v)_mm256_cvttps_epi32((__m256)x); }
// The largest threshold for which the estimate alone divides exactly
// (vrcpps: relative error below 1.5 * 2^-12; see ceil_div_minus_one).
constexpr int32_t kRcpDirectMaxT = 1024;

// The DCT's products by its multipliers (all below 2^16).
inline u32v mul(u32v a, uint32_t k) { return a * k; }
// Whether mul is a single instruction (see dct_plane_lanes).
constexpr bool kMulIsNative = true;

// One image row of 8 adjacent blocks (three 16-byte chunks
// each): chunk v holds chunk v % 3 of block v / 3 in its low and of
// block v / 3 + 4 in its high 128 bits. transpose4 works in each 128-bit
// half alike, so d[4s .. 4s+3] (see read_row) hold blocks 0..3 in their
// low and 4..7 in their high halves. Groups of fewer blocks (the last of a
// block row) take plain loops.
inline void transpose4(i32v& x0, i32v& x1, i32v& x2, i32v& x3) {
    const __m256i r0 = (__m256i)x0, r1 = (__m256i)x1, r2 = (__m256i)x2, r3 = (__m256i)x3;
    const __m256i t0 = _mm256_unpacklo_epi32(r0, r1), t1 = _mm256_unpacklo_epi32(r2, r3);
    const __m256i t2 = _mm256_unpackhi_epi32(r0, r1), t3 = _mm256_unpackhi_epi32(r2, r3);
    x0 = (i32v)_mm256_unpacklo_epi64(t0, t1);
    x1 = (i32v)_mm256_unpackhi_epi64(t0, t1);
    x2 = (i32v)_mm256_unpacklo_epi64(t2, t3);
    x3 = (i32v)_mm256_unpackhi_epi64(t2, t3);
}
inline i32v load_chunk(const void* row, int v) {
    const __m128i* p = static_cast<const __m128i*>(row);
    return (i32v)_mm256_loadu2_m128i(p + 12 + v, p + v);
}
inline void store_chunk(void* row, int v, i32v x) {
    __m128i* p = static_cast<__m128i*>(row);
    _mm256_storeu2_m128i(p + 12 + v, p + v, (__m256i)x);
}
#define BD_HAVE_ROW_TRANSPOSE 1
#define BD_ROW_CHUNK_TRANSPOSE 1
constexpr bool kRowMasked = false;

}  // namespace
}  // namespace bd
