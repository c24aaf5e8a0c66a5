// The AVX2 instance of the fast paths in block_filter_tmpl.h:
// 8 DCT blocks or 16 WHT blocks per vector of 256 bits. Produces
// exactly the same output as the scalar kernels it twins.
#include <immintrin.h>

#include <cstdint>

#define BD_VEC_BYTES 32
#define BD_ISA_NAME "avx2"
#define BD_KERNELS_FN transform_kernels_avx2

namespace bd {
namespace {

typedef uint32_t u32v __attribute__((vector_size(BD_VEC_BYTES)));
typedef int32_t i32v __attribute__((vector_size(BD_VEC_BYTES)));
typedef float f32v __attribute__((vector_size(BD_VEC_BYTES)));
typedef int16_t i16v __attribute__((vector_size(BD_VEC_BYTES)));

inline bool any_lane(i32v m) { return !_mm256_testz_si256((__m256i)m, (__m256i)m); }
inline i16v sat_add(i16v a, i16v b) { return (i16v)_mm256_adds_epi16((__m256i)a, (__m256i)b); }
inline i16v sat_sub(i16v a, i16v b) { return (i16v)_mm256_subs_epi16((__m256i)a, (__m256i)b); }

// Correctly rounded, as IEEE 754 requires of sqrtps.
inline f32v square_root(f32v x) { return (f32v)_mm256_sqrt_ps((__m256)x); }
inline f32v rcp_estimate(f32v x) { return (f32v)_mm256_rcp_ps((__m256)x); }
// Truncation towards zero; 0x80000000 for NaN and out-of-range lanes.
inline i32v truncate(f32v x) { return (i32v)_mm256_cvttps_epi32((__m256)x); }
// The largest threshold for which the estimate alone divides exactly
// (vrcpps: relative error below 1.5 * 2^-12; see ceil_div_minus_one).
constexpr int32_t kRcpDirectMaxT = 1024;

// The 32 bits at base + 48*b (one block further per lane) for lanes
// b < nb, zero in the others.
inline i32v gather_dwords(const char* base, int nb) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(nb), lane);
    const __m256i offset = _mm256_mullo_epi32(lane, _mm256_set1_epi32(48));
    return (i32v)_mm256_mask_i32gather_epi32(_mm256_setzero_si256(),
                                             reinterpret_cast<const int*>(base), offset, mask, 1);
}
#define BD_HAVE_GATHER 1

// The DCT's products by its multipliers (all below 2^16).
inline u32v mul(u32v a, uint32_t k) { return a * k; }

}  // namespace
}  // namespace bd

#include "transforms/x86/block_filter_tmpl.h"
