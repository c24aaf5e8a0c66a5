// The AVX-512 F, BW, VL instance of the fast paths in block_filter_tmpl.h:
// 16 DCT blocks or 32 WHT blocks per vector of 512 bits. Produces
// exactly the same output as the scalar kernels it twins.
#include <immintrin.h>

#include <cstdint>

#define BD_VEC_BYTES 64
#define BD_ISA_NAME "avx512"
#define BD_KERNELS_FN transform_kernels_avx512

namespace bd {
namespace {

typedef uint32_t u32v __attribute__((vector_size(BD_VEC_BYTES)));
typedef int32_t i32v __attribute__((vector_size(BD_VEC_BYTES)));
typedef float f32v __attribute__((vector_size(BD_VEC_BYTES)));
typedef int16_t i16v __attribute__((vector_size(BD_VEC_BYTES)));

inline bool any_lane(i32v m) { return _mm512_test_epi32_mask((__m512i)m, (__m512i)m) != 0; }
inline i16v sat_add(i16v a, i16v b) { return (i16v)_mm512_adds_epi16((__m512i)a, (__m512i)b); }
inline i16v sat_sub(i16v a, i16v b) { return (i16v)_mm512_subs_epi16((__m512i)a, (__m512i)b); }

// Correctly rounded, as IEEE 754 requires of sqrtps.
inline f32v square_root(f32v x) { return (f32v)_mm512_mask_sqrt_ps((__m512)x, 0xffff, (__m512)x); }
inline f32v rcp_estimate(f32v x) {
    return (f32v)_mm512_mask_rcp14_ps((__m512)x, 0xffff, (__m512)x);
}
// Truncation towards zero; 0x80000000 for NaN and out-of-range lanes.
inline i32v truncate(f32v x) { return (i32v)_mm512_maskz_cvttps_epi32(0xffff, (__m512)x); }
// The largest threshold for which the estimate alone divides exactly
// (vrcp14ps: relative error below 2^-14; see ceil_div_minus_one).
constexpr int32_t kRcpDirectMaxT = 4096;

// The 32 bits at base + 48*b (one block further per lane) for lanes
// b < nb, zero in the others.
inline i32v gather_dwords(const char* base, int nb) {
    const __m512i offset =
        _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                           _mm512_set1_epi32(48));
    const __mmask16 mask = static_cast<__mmask16>((1u << nb) - 1u);
    return (i32v)_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), mask, offset, base, 1);
}
#define BD_HAVE_GATHER 1

// Stores the 32 bits of lane b at base + 48*b for lanes b < nb.
inline void scatter_dwords(char* base, int nb, i32v v) {
    const __m512i offset =
        _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                           _mm512_set1_epi32(48));
    const __mmask16 mask = static_cast<__mmask16>((1u << nb) - 1u);
    _mm512_mask_i32scatter_epi32(base, mask, offset, (__m512i)v, 1);
}
#define BD_HAVE_SCATTER 1

// The DCT's products by its multipliers (all below 2^16).
inline u32v mul(u32v a, uint32_t k) { return a * k; }

}  // namespace
}  // namespace bd

#include "transforms/x86/block_filter_tmpl.h"
