// The row kernels of yc_rows.h on vectors of BD_VEC_BYTES, for one x86
// level: each produces exactly the output of its scalar twin in yc_rows.cpp
// (to_yc_row, from_yc_row), whose names and arithmetic it keeps.
//
// Layout: a 32-bit lane holds a pair of pixels, 12 bytes of YC pixels as
// three dwords
//   A = y0 | cb0 << 16,  B = cr0 | y1 << 16,  C = cb1 | cr1 << 16
// so that a row of N pairs is the three-way interleave of the vectors A, B
// and C (two two-source shuffles per output vector), and the samples of the
// pair, codes or YC values, are the lane's halves. The lanes are wide enough
// for the 32-bit products of both maps. A row's last pixels that fill no
// whole vector go through the scalar twin.
//
// Everything lives in an anonymous namespace and calls no inline function
// of the standard library, so that nothing compiled with this level's flags
// is merged at link time into code that runs without them.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <utility>

#include "video/x86/yc_rows_x86.h"

#if !defined(BD_LEVEL) || !defined(BD_VEC_BYTES)
#error "a level defines BD_LEVEL and BD_VEC_BYTES before including the row kernels"
#endif

#define BD_YC_CAT2(a, b) a##_##b
#define BD_YC_CAT(a, b) BD_YC_CAT2(a, b)
#define BD_YC_STR2(x) #x
#define BD_YC_STR(x) BD_YC_STR2(x)

namespace bd::video {
namespace {

constexpr int N = BD_VEC_BYTES / 4;  // pixel pairs per vector

typedef uint32_t u32v __attribute__((vector_size(BD_VEC_BYTES)));
typedef int32_t i32v __attribute__((vector_size(BD_VEC_BYTES)));

template <class V>
inline V vload(const void* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
template <class V>
inline void vstore(void* p, V v) {
    __builtin_memcpy(p, &v, sizeof v);
}

// The shuffle masks of the interleave, output vector k: the first picks A's
// and B's dwords in place (C's places get anything), the second puts C's.
constexpr int interleave_lane(int k, int step, int j) {
    const int idx = k * N + j, p = idx / 3, s = idx % 3;
    if (step == 0) return s == 0 ? p : s == 1 ? N + p : 0;
    return s == 2 ? N + p : j;
}
// And back: lane p of A, B or C (s = 0, 1, 2) is dword 3p + s of the row,
// in vector (3p + s) / N; the first shuffle takes it from the first two
// vectors, the second from the third.
constexpr int deinterleave_lane(int s, int step, int p) {
    const int idx = 3 * p + s;
    if (step == 0) return idx < 2 * N ? idx : 0;
    return idx < 2 * N ? p : N + idx - 2 * N;
}
// Two-source shuffles with the masks above as constants (GCC and clang both
// take __builtin_shufflevector).
template <int K, int Step, int... J>
inline u32v interleave_step(u32v a, u32v b, std::integer_sequence<int, J...>) {
    return __builtin_shufflevector(a, b, interleave_lane(K, Step, J)...);
}
template <int S, int Step, int... J>
inline u32v deinterleave_step(u32v a, u32v b, std::integer_sequence<int, J...>) {
    return __builtin_shufflevector(a, b, deinterleave_lane(S, Step, J)...);
}
constexpr auto kLanes = std::make_integer_sequence<int, N>{};

template <int K>
inline u32v interleaved(u32v a, u32v b, u32v c) {
    return interleave_step<K, 1>(interleave_step<K, 0>(a, b, kLanes), c, kLanes);
}
template <int S>
inline u32v deinterleaved(u32v v0, u32v v1, u32v v2) {
    return deinterleave_step<S, 1>(deinterleave_step<S, 0>(v0, v1, kLanes), v2, kLanes);
}

inline void store_pairs(YcPixel* dst, u32v a, u32v b, u32v c) {
    auto* out = reinterpret_cast<unsigned char*>(dst);
    vstore(out, interleaved<0>(a, b, c));
    vstore(out + BD_VEC_BYTES, interleaved<1>(a, b, c));
    vstore(out + 2 * BD_VEC_BYTES, interleaved<2>(a, b, c));
}

inline void load_pairs(const YcPixel* src, u32v& a, u32v& b, u32v& c) {
    const auto* in = reinterpret_cast<const unsigned char*>(src);
    const u32v v0 = vload<u32v>(in), v1 = vload<u32v>(in + BD_VEC_BYTES);
    const u32v v2 = vload<u32v>(in + 2 * BD_VEC_BYTES);
    a = deinterleaved<0>(v0, v1, v2);
    b = deinterleaved<1>(v0, v1, v2);
    c = deinterleaved<2>(v0, v1, v2);
}

// Widening and narrowing between samples and 32-bit lanes, in the
// instructions of each width: the compiler's generic conversions of short
// vectors move the bytes through general registers one at a time.
inline u32v widen_bytes(const unsigned char* p) {  // N bytes
#if BD_VEC_BYTES == 16
    int32_t w;
    __builtin_memcpy(&w, p, 4);
    const __m128i z = _mm_setzero_si128();
    return (u32v)_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(w), z), z);
#elif BD_VEC_BYTES == 32
    return (u32v)_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
#else
    return (u32v)_mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
#endif
}
inline u32v widen_words(const unsigned char* p) {  // N little-endian words
#if BD_VEC_BYTES == 16
    return (u32v)_mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                    _mm_setzero_si128());
#elif BD_VEC_BYTES == 32
    return (u32v)_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
#else
    return (u32v)_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
#endif
}
// Lanes holding 0..65535 (words) or 0..255 (bytes), stored narrow.
inline void narrow_words(unsigned char* p, u32v v) {
#if BD_VEC_BYTES == 16
    // No packusdw in SSE2: move the range to signed words and back.
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i w = _mm_packs_epi32(_mm_sub_epi32((__m128i)v, bias), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_xor_si128(w, _mm_set1_epi16(-32768)));
#elif BD_VEC_BYTES == 32
    const __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi32((__m256i)v, (__m256i)v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(w));
#else
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_cvtepi32_epi16((__m512i)v));
#endif
}
inline void narrow_bytes(unsigned char* p, u32v v) {
#if BD_VEC_BYTES == 16
    const __m128i w = _mm_packs_epi32((__m128i)v, (__m128i)v);
    const int32_t b = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
    __builtin_memcpy(p, &b, 4);
#elif BD_VEC_BYTES == 32
    // Each 128-bit half packs its four bytes into its first dword.
    const __m256i w = _mm256_packus_epi32((__m256i)v, (__m256i)v);
    const __m256i b = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(w, w),
                                                  _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(b));
#else
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_cvtepi32_epi8((__m512i)v));
#endif
}

// N samples, one per lane; and N pairs of samples, the lane's halves.
template <bool kWide>
inline u32v load_samples(const unsigned char* p) {
    if constexpr (kWide) return widen_words(p);
    return widen_bytes(p);
}
template <bool kWide>
inline void load_sample_pairs(const unsigned char* p, u32v& even, u32v& odd) {
    if constexpr (kWide) {
        const u32v w = vload<u32v>(p);
        even = w & 0xffff;
        odd = w >> 16;
    } else {
        const u32v w = widen_words(p);
        even = w & 0xff;
        odd = w >> 8;
    }
}
// Codes 0..max_code, one per lane, stored as samples; and pairs of them.
template <bool kWide>
inline void store_samples(unsigned char* p, i32v v) {
    if constexpr (kWide)
        narrow_words(p, (u32v)v);
    else
        narrow_bytes(p, (u32v)v);
}
template <bool kWide>
inline void store_sample_pairs(unsigned char* p, i32v even, i32v odd) {
    if constexpr (kWide)
        vstore(p, (u32v)even | (u32v)odd << 16);
    else
        narrow_words(p, (u32v)even | (u32v)odd << 8);
}

// The maps' constants in vectors, once per row.
struct VecMap {
    u32v mul, add, max_code;
    int shift;
    u32v whole;
    u32v span;
    i32v offset, top;
    explicit VecMap(const MapConstants& k)
        : mul(u32v{} + static_cast<uint32_t>(k.mul)),
          add(u32v{} + static_cast<uint32_t>(k.add)),
          max_code(u32v{} + static_cast<uint32_t>(k.max_code)),
          shift(k.shift),
          whole(u32v{} + static_cast<uint32_t>(k.whole)),
          span(u32v{} + static_cast<uint32_t>(k.span)),
          offset(i32v{} + k.offset),
          top(i32v{} + k.max_code) {}
};

// fwd and bwd of yc_rows.cpp. `kClamp`: codes may exceed max_code (16-bit
// samples); a byte never exceeds 255, the largest max_code of bytes.
template <bool kClamp>
inline i32v fwd(const VecMap& k, u32v c) {
    if constexpr (kClamp) {
        const u32v above = (u32v)(c > k.max_code);
        c = (c & ~above) | (k.max_code & above);
    }
    return ((i32v)(c * k.mul + k.add) >> k.shift) + (i32v)(c * k.whole);
}
inline i32v bwd(const VecMap& k, i32v yc) {
    i32v code = ((i32v)((u32v)yc * k.span + 2048u) >> 12) + k.offset;
    code &= ~(code < 0);
    const i32v above = code > k.top;
    return (code & ~above) | (k.top & above);
}
inline u32v low16(i32v v) { return (u32v)v & 0xffff; }
inline i32v low_half(u32v v) { return (i32v)(v << 16) >> 16; }
inline i32v high_half(u32v v) { return (i32v)v >> 16; }

template <bool kWide, RowChroma kChroma>
void to_yc_row(const RowMaps& m, const void* y, const void* cb, const void* cr, YcPixel* dst,
               int width) {
    constexpr int kBytes = kWide ? 2 : 1;
    const VecMap luma(m.luma), chroma(m.chroma);
    const auto* py = static_cast<const unsigned char*>(y);
    const auto* pcb = static_cast<const unsigned char*>(cb);
    const auto* pcr = static_cast<const unsigned char*>(cr);
    const int pairs = width / 2;
    int p = 0;
    for (; p + N <= pairs; p += N) {
        u32v ye, yo;
        load_sample_pairs<kWide>(py + 2 * p * kBytes, ye, yo);
        const i32v y0 = fwd<kWide>(luma, ye), y1 = fwd<kWide>(luma, yo);
        u32v a, b, c;
        if constexpr (kChroma == RowChroma::kMono) {
            a = low16(y0);
            b = (u32v)y1 << 16;
            c = u32v{};
        } else if constexpr (kChroma == RowChroma::k444) {
            u32v cbe, cbo, cre, cro;
            load_sample_pairs<kWide>(pcb + 2 * p * kBytes, cbe, cbo);
            load_sample_pairs<kWide>(pcr + 2 * p * kBytes, cre, cro);
            a = low16(y0) | (u32v)fwd<kWide>(chroma, cbe) << 16;
            b = low16(fwd<kWide>(chroma, cre)) | (u32v)y1 << 16;
            c = low16(fwd<kWide>(chroma, cbo)) | (u32v)fwd<kWide>(chroma, cro) << 16;
        } else {
            const u32v cb0 = (u32v)fwd<kWide>(chroma, load_samples<kWide>(pcb + p * kBytes));
            const u32v cr0 = (u32v)fwd<kWide>(chroma, load_samples<kWide>(pcr + p * kBytes));
            a = low16(y0) | cb0 << 16;
            b = (cr0 & 0xffff) | (u32v)y1 << 16;
            c = (cb0 & 0xffff) | cr0 << 16;
        }
        store_pairs(dst + 2 * p, a, b, c);
    }
    if (2 * p == width) return;
    const int cp = kChroma == RowChroma::k444 ? 2 * p : p;  // chroma samples done
    const bool mono = kChroma == RowChroma::kMono;
    yc_row_kernels_scalar().to_yc[kWide][static_cast<int>(kChroma)](
        m, py + 2 * p * kBytes, mono ? cb : pcb + cp * kBytes, mono ? cr : pcr + cp * kBytes,
        dst + 2 * p, width - 2 * p);
}

template <bool kWide, RowChroma kChroma>
void from_yc_row(const RowMaps& m, const YcPixel* top, const YcPixel* bottom, int width,
                 void* y_top, void* y_bottom, void* cb, void* cr) {
    constexpr int kBytes = kWide ? 2 : 1;
    const VecMap luma(m.luma), chroma(m.chroma);
    auto* pyt = static_cast<unsigned char*>(y_top);
    auto* pyb = static_cast<unsigned char*>(y_bottom);
    auto* pcb = static_cast<unsigned char*>(cb);
    auto* pcr = static_cast<unsigned char*>(cr);
    const bool two_rows = y_bottom != y_top;
    const int pairs = width / 2;
    int p = 0;
    for (; p + N <= pairs; p += N) {
        u32v a, b, c;
        load_pairs(top + 2 * p, a, b, c);
        store_sample_pairs<kWide>(pyt + 2 * p * kBytes, bwd(luma, low_half(a)),
                                  bwd(luma, high_half(b)));
        if constexpr (kChroma == RowChroma::k444) {
            store_sample_pairs<kWide>(pcb + 2 * p * kBytes, bwd(chroma, high_half(a)),
                                      bwd(chroma, low_half(c)));
            store_sample_pairs<kWide>(pcr + 2 * p * kBytes, bwd(chroma, low_half(b)),
                                      bwd(chroma, high_half(c)));
        } else if constexpr (kChroma != RowChroma::kMono) {
            i32v sum_cb = high_half(a) + low_half(c);
            i32v sum_cr = low_half(b) + high_half(c);
            i32v v_cb, v_cr;
            if constexpr (kChroma == RowChroma::k420) {
                u32v a2, b2, c2;
                load_pairs(bottom + 2 * p, a2, b2, c2);
                if (two_rows)
                    store_sample_pairs<kWide>(pyb + 2 * p * kBytes, bwd(luma, low_half(a2)),
                                              bwd(luma, high_half(b2)));
                sum_cb += high_half(a2) + low_half(c2);
                sum_cr += low_half(b2) + high_half(c2);
                v_cb = (2 * sum_cb + 4) >> 3;
                v_cr = (2 * sum_cr + 4) >> 3;
            } else {
                v_cb = (2 * sum_cb + 2) >> 2;
                v_cr = (2 * sum_cr + 2) >> 2;
            }
            store_samples<kWide>(pcb + p * kBytes, bwd(chroma, v_cb));
            store_samples<kWide>(pcr + p * kBytes, bwd(chroma, v_cr));
        }
        // Only 4:2:0 has two luma rows per chroma row.
    }
    if (2 * p == width) return;
    const int cp = kChroma == RowChroma::k444 ? 2 * p : p;
    const bool mono = kChroma == RowChroma::kMono;
    yc_row_kernels_scalar().from_yc[kWide][static_cast<int>(kChroma)](
        m, top + 2 * p, bottom + 2 * p, width - 2 * p, pyt + 2 * p * kBytes,
        pyb + 2 * p * kBytes, mono ? cb : pcb + cp * kBytes, mono ? cr : pcr + cp * kBytes);
}

const YcRowKernels kKernels{BD_YC_STR(BD_LEVEL), BD_ROW_TABLE(to_yc_row),
                            BD_ROW_TABLE(from_yc_row)};

}  // namespace

const YcRowKernels& BD_YC_CAT(yc_row_kernels, BD_LEVEL)() { return kKernels; }

}  // namespace bd::video
