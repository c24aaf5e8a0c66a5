// The SSE2 (the floor of x86-64, and of the 32-bit build behind a CPUID test) instance of the fast
// paths in block_filter_tmpl.h: 4 DCT blocks or 8 WHT blocks per vector of 128 bits. Produces
// exactly the same output as the scalar kernels it twins.
#include <emmintrin.h>

#include <cstdint>

#define BD_VEC_BYTES 16
#define BD_ISA_NAME "sse2"
#define BD_KERNELS_FN transform_kernels_sse2

namespace bd {
namespace {

typedef uint32_t u32v __attribute__((vector_size(BD_VEC_BYTES)));
typedef int32_t i32v __attribute__((vector_size(BD_VEC_BYTES)));
typedef float f32v __attribute__((vector_size(BD_VEC_BYTES)));
typedef int16_t i16v __attribute__((vector_size(BD_VEC_BYTES)));

inline bool any_lane(i32v m) { return _mm_movemask_epi8((__m128i)m) != 0; }
inline i16v sat_add(i16v a, i16v b) { return (i16v)_mm_adds_epi16((__m128i)a, (__m128i)b); }
inline i16v sat_sub(i16v a, i16v b) { return (i16v)_mm_subs_epi16((__m128i)a, (__m128i)b); }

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

// One image row of 4 adjacent blocks (48 bytes each, twelve 16-byte
// chunks per block row of 8 pixels): raw[3b + s] is chunk s of block b, as in memory. row_to_lanes transposes the
// chunks: per s = 0..2, the four vectors holding chunk s of blocks
// 0..3 form d[4s .. 4s+3] by a 4x4 transposition of
// dwords, so that lane b of d[k] is dword k of block b. The
// transposition is its own inverse, which lanes_to_row uses. Groups of
// fewer blocks (the last of a block row) take plain loops.
inline void transpose4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
    r0 = _mm_unpacklo_epi64(t0, t1);
    r1 = _mm_unpackhi_epi64(t0, t1);
    r2 = _mm_unpacklo_epi64(t2, t3);
    r3 = _mm_unpackhi_epi64(t2, t3);
}
// nb is always 4 here.
inline void load_row(const void* row, int, i32v raw[12]) {
    const __m128i* p = static_cast<const __m128i*>(row);
    for (int v = 0; v < 12; ++v) raw[v] = (i32v)_mm_loadu_si128(p + v);
}
inline void store_row(void* row, int, const i32v raw[12]) {
    __m128i* p = static_cast<__m128i*>(row);
    for (int v = 0; v < 12; ++v) _mm_storeu_si128(p + v, (__m128i)raw[v]);
}
inline void row_to_lanes(const i32v raw[12], i32v d[12]) {
    for (int s = 0; s < 3; ++s) {
        __m128i r0 = (__m128i)raw[s], r1 = (__m128i)raw[3 + s], r2 = (__m128i)raw[6 + s], r3 = (__m128i)raw[9 + s];
        transpose4(r0, r1, r2, r3);
        d[4 * s] = (i32v)r0;
        d[4 * s + 1] = (i32v)r1;
        d[4 * s + 2] = (i32v)r2;
        d[4 * s + 3] = (i32v)r3;
    }
}
inline void lanes_to_row(const i32v d[12], i32v raw[12]) {
    for (int s = 0; s < 3; ++s) {
        __m128i r0 = (__m128i)d[4 * s], r1 = (__m128i)d[4 * s + 1], r2 = (__m128i)d[4 * s + 2], r3 = (__m128i)d[4 * s + 3];
        transpose4(r0, r1, r2, r3);
        raw[s] = (i32v)r0;
        raw[3 + s] = (i32v)r1;
        raw[6 + s] = (i32v)r2;
        raw[9 + s] = (i32v)r3;
    }
}
#define BD_HAVE_ROW_TRANSPOSE 1
constexpr bool kRowMasked = false;

}  // namespace
}  // namespace bd

#include "transforms/x86/block_filter_tmpl.h"
