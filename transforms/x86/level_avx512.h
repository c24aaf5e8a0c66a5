// The AVX-512 F, BW, VL level of the fast paths, as level_contract.h asks:
// 16 DCT blocks or 32 WHT blocks per vector of 512 bits.
//
// Included by block_filter_avx512.cpp (the block rows) and kernels_avx512.cpp (the
// kernels for tests and benchmarks), each compiled with this level's flags.
// Every kernel built on it produces exactly the output of its scalar twin.
#pragma once

#include <immintrin.h>

#include <cstdint>

#define BD_VEC_BYTES 64
#define BD_LEVEL avx512

namespace bd {
namespace {

typedef uint32_t u32v __attribute__((vector_size(BD_VEC_BYTES)));
typedef int32_t i32v __attribute__((vector_size(BD_VEC_BYTES)));
typedef float f32v __attribute__((vector_size(BD_VEC_BYTES)));
typedef int16_t i16v __attribute__((vector_size(BD_VEC_BYTES)));

inline bool any_lane(i32v m) { return _mm512_test_epi32_mask((__m512i)m, (__m512i)m) != 0; }
inline i16v sat_add(i16v a, i16v b) { return (i16v)_mm512_adds_epi16((__m512i)a, (__m512i)b); }
inline i16v sat_sub(i16v a, i16v b) { return (i16v)_mm512_subs_epi16((__m512i)a, (__m512i)b); }
// pmaddwd: the sums of the products of the lanes' 16-bit halves.
inline i32v madd16(i32v a, i32v b) { return (i32v)_mm512_madd_epi16((__m512i)a, (__m512i)b); }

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

// Comparisons straight into mask registers.
typedef __mmask16 lane_mask;
inline lane_mask above(u32v a, u32v b) { return _mm512_cmpgt_epu32_mask((__m512i)a, (__m512i)b); }
inline lane_mask nonzero(u32v a) { return _mm512_test_epi32_mask((__m512i)a, (__m512i)a); }
inline bool any(lane_mask m) { return m != 0; }
inline i32v zero_unless(lane_mask m, i32v v) { return (i32v)_mm512_maskz_mov_epi32(m, (__m512i)v); }
inline u32v select(lane_mask m, u32v a, u32v b) {
    return (u32v)_mm512_mask_blend_epi32(m, (__m512i)b, (__m512i)a);
}
#define BD_HAVE_LANE_MASKS 1

// The shrink's tables of small coefficients c within -32 .. 31, 16-bit
// values looked up by the low six bits of c. For 32-bit lanes the permute
// looks up each lane's low half (its high half's result is discarded) and
// pmaddwd by (1, 0) sign-extends it: low * 1 + high * 0.
inline lane_mask outside_table32(i32v c) { return above((u32v)c + 32u, u32v{} + 63u); }
inline i32v lookup32(i32v c, const int16_t table[64]) {
    const __m512i w = _mm512_permutex2var_epi16(_mm512_load_si512(table), (__m512i)c,
                                                _mm512_load_si512(table + 32));
    return madd16((i32v)w, i32v{} + 1);
}
typedef __mmask32 lane_mask16;
inline bool any16(lane_mask16 m) { return m != 0; }
inline lane_mask16 outside_table16(i16v c) {
    const __m512i v = _mm512_add_epi16((__m512i)c, _mm512_set1_epi16(32));
    return _mm512_cmpgt_epu16_mask(v, _mm512_set1_epi16(63));
}
// The lanes with lo <= |c| < hi (0 < lo <= hi <= 32767; |-32768| = 32768).
inline lane_mask16 between16(i16v c, int32_t lo, int32_t hi) {
    const __m512i m = _mm512_abs_epi16((__m512i)c);
    return _mm512_cmplt_epu16_mask(_mm512_sub_epi16(m, _mm512_set1_epi16(static_cast<int16_t>(lo))),
                                   _mm512_set1_epi16(static_cast<int16_t>(hi - lo)));
}
inline i16v select16(lane_mask16 m, i16v a, i16v b) {
    return (i16v)_mm512_mask_blend_epi16(m, (__m512i)b, (__m512i)a);
}
inline i16v lookup16(i16v c, const int16_t table[64]) {
    return (i16v)_mm512_permutex2var_epi16(_mm512_load_si512(table), (__m512i)c,
                                           _mm512_load_si512(table + 32));
}
#define BD_HAVE_SMALL_TABLES 1

// One image row of nb <= 16 adjacent blocks is 8 pixels of 48 bytes per
// block, 12 dwords: twelve vectors of 16 dwords hold it, vector v the
// dwords 16v .. 16v + 15. Lanes past the blocks read as zero and are never
// written (masked loads and stores do not touch those addresses).
inline __mmask16 row_mask(int nb, int v) {
    const int n = 12 * nb - 16 * v;
    return n >= 16 ? static_cast<__mmask16>(0xffff) : n <= 0 ? 0 : static_cast<__mmask16>((1u << n) - 1u);
}
inline void load_row(const void* row, int nb, i32v raw[12]) {
    const int* p = static_cast<const int*>(row);
    for (int v = 0; v < 12; ++v) raw[v] = (i32v)_mm512_maskz_loadu_epi32(row_mask(nb, v), p + 16 * v);
}
inline void store_row(void* row, int nb, const i32v raw[12]) {
    int* p = static_cast<int*>(row);
    for (int v = 0; v < 12; ++v) _mm512_mask_storeu_epi32(p + 16 * v, row_mask(nb, v), (__m512i)raw[v]);
}

// The transposition between a row as loaded (raw: dword 12b + k is dword k
// of block b) and the lane layout (d[k], lane b: dword k of block b), in
// two steps. Each quarter of blocks 4q .. 4q+3 fills raw[3q .. 3q+2]; per
// quarter, one two-source and one masked one-source permute form
// a[s] (s = 0..2) with lane 4kk + bb = dword 4s + kk of block 4q + bb. Then
// d[4s + kk] is the 128-bit lane kk of the four quarters' a[s]: a 4x4
// transposition of 128-bit lanes. The way back runs the same steps in
// reverse (the 4x4 transposition is its own inverse).
struct RowPermutes {
    int32_t in_lo[3][16], in_hi[3][16];  // a[s] from raw (0..31 in_lo, 32..47 via in_hi)
    uint16_t in_mask[3];
    int32_t out_lo[3][16], out_hi[3][16];  // raw[j] from a[0], a[1] (0..31) and a[2]
    uint16_t out_mask[3];
};
constexpr RowPermutes make_row_permutes() {
    RowPermutes t{};
    for (int s = 0; s < 3; ++s)
        for (int lane = 0; lane < 16; ++lane) {
            const int kk = lane / 4, bb = lane % 4;
            const int src = 12 * bb + 4 * s + kk;  // dword of the quarter
            t.in_lo[s][lane] = src & 31;
            t.in_hi[s][lane] = src & 15;
            if (src >= 32) t.in_mask[s] = static_cast<uint16_t>(t.in_mask[s] | 1u << lane);
        }
    for (int j = 0; j < 3; ++j)
        for (int lane = 0; lane < 16; ++lane) {
            const int g = 16 * j + lane, bb = g / 12, r = g % 12;
            const int s = r / 4, kk = r % 4;
            const int src = 16 * s + 4 * kk + bb;  // lane of a[s], a[] taken as one array
            t.out_lo[j][lane] = src & 31;
            t.out_hi[j][lane] = src & 15;
            if (s == 2) t.out_mask[j] = static_cast<uint16_t>(t.out_mask[j] | 1u << lane);
        }
    return t;
}
constexpr RowPermutes kRowPermutes = make_row_permutes();

inline __m512i vec(const int32_t (&lanes)[16]) { return _mm512_loadu_si512(lanes); }

// vshufi32x4 (the masked form: GCC 12 warns about the plain one's
// undefined pass-through operand).
template <int kImm>
inline __m512i shuffle_lanes(__m512i a, __m512i b) {
    return _mm512_maskz_shuffle_i32x4(0xffff, a, b, kImm);
}

inline void transpose_lanes4(const __m512i a[4], __m512i o[4]) {
    const __m512i t0 = shuffle_lanes<_MM_SHUFFLE(1, 0, 1, 0)>(a[0], a[1]);
    const __m512i t1 = shuffle_lanes<_MM_SHUFFLE(3, 2, 3, 2)>(a[0], a[1]);
    const __m512i t2 = shuffle_lanes<_MM_SHUFFLE(1, 0, 1, 0)>(a[2], a[3]);
    const __m512i t3 = shuffle_lanes<_MM_SHUFFLE(3, 2, 3, 2)>(a[2], a[3]);
    o[0] = shuffle_lanes<_MM_SHUFFLE(2, 0, 2, 0)>(t0, t2);
    o[1] = shuffle_lanes<_MM_SHUFFLE(3, 1, 3, 1)>(t0, t2);
    o[2] = shuffle_lanes<_MM_SHUFFLE(2, 0, 2, 0)>(t1, t3);
    o[3] = shuffle_lanes<_MM_SHUFFLE(3, 1, 3, 1)>(t1, t3);
}

inline void row_to_lanes(const i32v raw[12], i32v d[12]) {
    const RowPermutes& t = kRowPermutes;
    __m512i a[3][4];  // [s][quarter]
    for (int q = 0; q < 4; ++q)
        for (int s = 0; s < 3; ++s) {
            const __m512i lo = _mm512_permutex2var_epi32((__m512i)raw[3 * q], vec(t.in_lo[s]),
                                                         (__m512i)raw[3 * q + 1]);
            a[s][q] = _mm512_mask_permutexvar_epi32(lo, t.in_mask[s], vec(t.in_hi[s]),
                                                    (__m512i)raw[3 * q + 2]);
        }
    for (int s = 0; s < 3; ++s) transpose_lanes4(a[s], reinterpret_cast<__m512i*>(d + 4 * s));
}

inline void lanes_to_row(const i32v d[12], i32v raw[12]) {
    const RowPermutes& t = kRowPermutes;
    __m512i a[4][3];  // [quarter][s]
    for (int s = 0; s < 3; ++s) {
        __m512i o[4];
        transpose_lanes4(reinterpret_cast<const __m512i*>(d + 4 * s), o);
        for (int q = 0; q < 4; ++q) a[q][s] = o[q];
    }
    for (int q = 0; q < 4; ++q)
        for (int j = 0; j < 3; ++j) {
            const __m512i lo = _mm512_permutex2var_epi32(a[q][0], vec(t.out_lo[j]), a[q][1]);
            raw[3 * q + j] = (i32v)_mm512_mask_permutexvar_epi32(lo, t.out_mask[j],
                                                                 vec(t.out_hi[j]), a[q][2]);
        }
}
#define BD_HAVE_ROW_TRANSPOSE 1
constexpr bool kRowMasked = true;

// The DCT's products by its multipliers (all below 2^16).
inline u32v mul(u32v a, uint32_t k) { return a * k; }
// Whether mul is a single instruction (see dct_plane_lanes).
constexpr bool kMulIsNative = true;

}  // namespace
}  // namespace bd
