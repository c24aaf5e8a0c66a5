// Scalar reference of the fused block step and the run-time selection of
// its fast paths.
#include "transforms/block_filter.h"

#include <atomic>

#include "transforms/dct.h"
#include "transforms/shrink.h"
#include "transforms/store_step.h"
#include "transforms/wht.h"

#if BD_HAVE_X86_SIMD
#include <cpuid.h>

#include "transforms/x86/block_filter_x86.h"
#endif

namespace bd {
namespace {

template <class Block>
void gather(const YcPixel* src, ptrdiff_t pitch, Block planes[3]) {
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            const YcPixel& p = src[i * pitch + j];
            planes[0].v[8 * i + j] = p.y;
            planes[1].v[8 * i + j] = p.cb;
            planes[2].v[8 * i + j] = p.cr;
        }
}

// Combines the block's low 16 bits with the image (store_step.h).
template <Store kStore, class Block>
void put(const Block planes[3], YcPixel* dst, ptrdiff_t pitch) {
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            YcPixel& p = dst[i * pitch + j];
            p.y = combine<kStore, uint16_t>(p.y, static_cast<int16_t>(planes[0].v[8 * i + j]));
            p.cb = combine<kStore, uint16_t>(p.cb, static_cast<int16_t>(planes[1].v[8 * i + j]));
            p.cr = combine<kStore, uint16_t>(p.cr, static_cast<int16_t>(planes[2].v[8 * i + j]));
        }
}

template <Store kStore>
void dct_scalar(const YcPixel* src, ptrdiff_t src_pitch, YcPixel* dst, ptrdiff_t dst_pitch,
                int count, const ShrinkLevels& levels) {
    for (int b = 0; b < count; ++b) {
        DctBlock planes[3];
        gather(src + 8 * b, src_pitch, planes);
        for (int p = 0; p < 3; ++p) {
            fdct_8x8(planes[p]);
            shrink_block(planes[p], p == 0 ? levels.luma : levels.chroma);
            idct_8x8(planes[p]);
        }
        put<kStore>(planes, dst + 8 * b, dst_pitch);
    }
}

template <Store kStore>
void wht_scalar(const YcPixel* src, ptrdiff_t src_pitch, YcPixel* dst, ptrdiff_t dst_pitch,
                int count, const ShrinkLevels& levels) {
    for (int b = 0; b < count; ++b) {
        WhtBlock planes[3];
        gather(src + 8 * b, src_pitch, planes);
        for (int p = 0; p < 3; ++p) {
            wht_8x8(planes[p]);
            shrink_block(planes[p], p == 0 ? levels.luma : levels.chroma);
            wht_8x8(planes[p]);
        }
        put<kStore>(planes, dst + 8 * b, dst_pitch);
    }
}

constexpr BlockKernels kScalar = {
    dct_scalar<Store::AddWrap>, wht_scalar<Store::AddWrap>, dct_scalar<Store::AddSat>,
    wht_scalar<Store::AddSat>,  wht_scalar<Store::Replace>, "scalar",
};

#if BD_HAVE_X86_SIMD
// XCR0: the operating system saves the SSE and AVX state (bits 1, 2) and the
// AVX-512 opmask and upper register state (bits 5, 6, 7).
uint64_t read_xcr0() {
    uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

unsigned detect_cpu_flags() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(d & bit_SSE2)) return 0;
    unsigned flags = kCpuSse2;
    if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return flags;
    const uint64_t xcr0 = read_xcr0();
    if ((xcr0 & 0x6) != 0x6 || __get_cpuid_max(0, nullptr) < 7) return flags;
    __cpuid_count(7, 0, a, b, c, d);
    if (!(b & bit_AVX2)) return flags;
    flags |= kCpuAvx2;
    const unsigned avx512 = bit_AVX512F | bit_AVX512BW | bit_AVX512VL;
    if ((b & avx512) == avx512 && (xcr0 & 0xe6) == 0xe6) flags |= kCpuAvx512;
    return flags;
}
#endif

std::atomic<unsigned> g_cpu_mask{~0u};
std::atomic<const BlockKernels*> g_selected{nullptr};

// Scalar first, then up the ladder while the processor and the mask allow.
const BlockKernels* select(unsigned flags) {
    const BlockKernels* k = &kScalar;
#if BD_HAVE_X86_SIMD
    if (!(flags & kCpuSse2)) return k;
    k = &block_kernels_sse2();
#if BD_HAVE_X86_AVX
    if (!(flags & kCpuAvx2)) return k;
    k = &block_kernels_avx2();
    if (!(flags & kCpuAvx512)) return k;
    k = &block_kernels_avx512();
#endif
#endif
    (void)flags;
    return k;
}

}  // namespace

const BlockKernels& block_kernels_scalar() { return kScalar; }

unsigned cpu_flags_detected() {
#if BD_HAVE_X86_SIMD
    static const unsigned flags = detect_cpu_flags();
    return flags;
#else
    return 0;
#endif
}

void set_cpu_mask(unsigned mask) {
    g_cpu_mask.store(mask);
    g_selected.store(nullptr);
}

const BlockKernels& block_kernels() {
    const BlockKernels* k = g_selected.load(std::memory_order_acquire);
    if (!k) {
        k = select(cpu_flags_detected() & g_cpu_mask.load());
        g_selected.store(k, std::memory_order_release);
    }
    return *k;
}

}  // namespace bd
