#include "video/yc_rows.h"

#include <algorithm>

#include "transforms/block_filter.h"
#include "video/x86/yc_rows_x86.h"

namespace bd::video {

namespace {

// The floor of a / b for b > 0, and a / b rounded, halves up (SampleMap's).
int64_t floor_div(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

int64_t forward_exact(int64_t code, int32_t offset, int64_t span) {
    return floor_div(2 * (code - offset) * 4096 + span, 2 * span);
}

// A sample of either width, little-endian as in the file.
template <bool kWide>
int load(const void* p, int i) {
    const auto* b = static_cast<const unsigned char*>(p);
    if constexpr (kWide) return b[2 * i] | (b[2 * i + 1] << 8);
    return b[i];
}
template <bool kWide>
void store(void* p, int i, int v) {
    auto* b = static_cast<unsigned char*>(p);
    if constexpr (kWide) {
        b[2 * i] = static_cast<unsigned char>(v & 0xff);
        b[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    } else {
        b[i] = static_cast<unsigned char>(v);
    }
}

// The product and sum wrap as 32-bit unsigned values and the shift is
// arithmetic, as in the vector code; the search keeps every true value
// within int32, so the wrap never shows.
int16_t fwd(const MapConstants& k, int code) {
    const auto c = static_cast<uint32_t>(std::min(code, k.max_code));
    const uint32_t v = c * static_cast<uint32_t>(k.mul) + static_cast<uint32_t>(k.add);
    const uint32_t w = c * static_cast<uint32_t>(k.whole);
    return static_cast<int16_t>((static_cast<int32_t>(v) >> k.shift) + static_cast<int32_t>(w));
}

int bwd(const MapConstants& k, int yc) {
    const int code = ((yc * k.span + 2048) >> 12) + k.offset;
    return std::clamp(code, 0, k.max_code);
}

template <bool kWide, RowChroma kChroma>
void to_yc_row(const RowMaps& m, const void* y, const void* cb, const void* cr, YcPixel* dst,
               int width) {
    for (int x = 0; x < width; ++x) {
        YcPixel p{fwd(m.luma, load<kWide>(y, x)), 0, 0};
        if constexpr (kChroma != RowChroma::kMono) {
            const int cx = kChroma == RowChroma::k444 ? x : x >> 1;
            p.cb = fwd(m.chroma, load<kWide>(cb, cx));
            p.cr = fwd(m.chroma, load<kWide>(cr, cx));
        }
        dst[x] = p;
    }
}

template <bool kWide, RowChroma kChroma>
void from_yc_row(const RowMaps& m, const YcPixel* top, const YcPixel* bottom, int width,
                 void* y_top, void* y_bottom, void* cb, void* cr) {
    for (int x = 0; x < width; ++x) {
        store<kWide>(y_top, x, bwd(m.luma, top[x].y));
        if (y_bottom != y_top) store<kWide>(y_bottom, x, bwd(m.luma, bottom[x].y));
    }
    if constexpr (kChroma == RowChroma::k444) {
        for (int x = 0; x < width; ++x) {
            store<kWide>(cb, x, bwd(m.chroma, top[x].cb));
            store<kWide>(cr, x, bwd(m.chroma, top[x].cr));
        }
    } else if constexpr (kChroma != RowChroma::kMono) {
        for (int cx = 0; cx < (width + 1) / 2; ++cx) {
            // A lone last column counts twice (see the header).
            const int a = 2 * cx, b = std::min(a + 1, width - 1);
            int sum_cb = top[a].cb + top[b].cb;
            int sum_cr = top[a].cr + top[b].cr;
            int v_cb = 0, v_cr = 0;
            if constexpr (kChroma == RowChroma::k420) {
                sum_cb += bottom[a].cb + bottom[b].cb;
                sum_cr += bottom[a].cr + bottom[b].cr;
                v_cb = (2 * sum_cb + 4) >> 3;
                v_cr = (2 * sum_cr + 4) >> 3;
            } else {
                v_cb = (2 * sum_cb + 2) >> 2;
                v_cr = (2 * sum_cr + 2) >> 2;
            }
            store<kWide>(cb, cx, bwd(m.chroma, v_cb));
            store<kWide>(cr, cx, bwd(m.chroma, v_cr));
        }
    }
}

const YcRowKernels kScalar{"scalar", BD_ROW_TABLE(to_yc_row), BD_ROW_TABLE(from_yc_row)};

}  // namespace

bool forward_constants(int32_t offset, int64_t span, int32_t max_code, MapConstants& out) {
    // For each shift, the multipliers next to the fraction of 4096 / span
    // times 2^shift; an add works for code c where g(c) * 2^shift <= c * mul
    // + add < (g(c) + 1) * 2^shift, g(c) = f(c) - c * whole, so the adds
    // that work for every code form an interval.
    const int64_t whole = 4096 / span;
    for (int shift = 24; shift >= 8; --shift) {
        const int64_t unit = int64_t{1} << shift;
        const int64_t ideal = ((4096 - whole * span) * unit) / span;
        for (int64_t mul = ideal; mul <= ideal + 1; ++mul) {
            int64_t lo = INT64_MIN, hi = INT64_MAX;
            for (int64_t c = 0; c <= max_code && lo <= hi; ++c) {
                const int64_t f = forward_exact(c, offset, span) - c * whole;
                lo = std::max(lo, f * unit - c * mul);
                hi = std::min(hi, (f + 1) * unit - c * mul - 1);
            }
            if (lo > hi) continue;
            // Every value c * mul + add must stay within int32 for the
            // arithmetic shift to see its sign.
            const int64_t add = lo;
            if (add < INT32_MIN || max_code * mul + add > INT32_MAX) continue;
            out.mul = static_cast<int32_t>(mul);
            out.add = static_cast<int32_t>(add);
            out.shift = shift;
            out.whole = static_cast<int32_t>(whole);
            out.offset = offset;
            out.span = static_cast<int32_t>(span);
            out.max_code = max_code;
            return true;
        }
    }
    return false;
}

const YcRowKernels& yc_row_kernels_scalar() { return kScalar; }

const YcRowKernels* yc_row_kernels_for(unsigned cpu_flag) {
    if (cpu_flag == 0) return &kScalar;
    if (!(cpu_flags_detected() & cpu_flag)) return nullptr;
#if BD_HAVE_X86_SIMD
    if (cpu_flag == kCpuSse2) return &yc_row_kernels_sse2();
    if (cpu_flag == kCpuAvx2) return &yc_row_kernels_avx2();
#if BD_HAVE_X86_AVX512
    if (cpu_flag == kCpuAvx512) return &yc_row_kernels_avx512();
#endif
#endif
    return nullptr;
}

const YcRowKernels& yc_row_kernels() {
    // Scalar first, then up the ladder while the processor allows.
    static const YcRowKernels* const best = [] {
        const YcRowKernels* k = &kScalar;
        for (unsigned flag : {kCpuSse2, kCpuAvx2, kCpuAvx512}) {
            const YcRowKernels* next = yc_row_kernels_for(flag);
            if (next == nullptr) break;
            k = next;
        }
        return k;
    }();
    return *best;
}

}  // namespace bd::video
