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

// Splits the interleaved pixels of one 8x8 block into three planar blocks (y, cb, cr), each stored
// row-major so that pixel (i, j) becomes element 8*i + j.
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
    // Each coefficient-domain result is cut to int16 first, so only its low 16 bits reach combine,
    // whatever the transform produced.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            YcPixel& p = dst[i * pitch + j];
            p.y = combine<kStore, uint16_t>(p.y, static_cast<int16_t>(planes[0].v[8 * i + j]));
            p.cb = combine<kStore, uint16_t>(p.cb, static_cast<int16_t>(planes[1].v[8 * i + j]));
            p.cr = combine<kStore, uint16_t>(p.cr, static_cast<int16_t>(planes[2].v[8 * i + j]));
        }
}

// Per block: gather the three planes, forward DCT, shrink with the luma thresholds for plane 0 and
// the chroma thresholds for planes 1 and 2, inverse DCT, then put. Block b starts 8*b pixels to
// the right in both images; count 0 touches nothing.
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

// Same pipeline as dct_scalar, but wht_8x8 is applied both before and after shrinking, with no
// separate inverse function.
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

// Field order follows BlockKernels: dct_add, wht_add, dct_add_sat, wht_add_sat, wht_store, name.
constexpr BlockKernels kScalar = {
    dct_scalar<Store::AddWrap>, wht_scalar<Store::AddWrap>, dct_scalar<Store::AddSat>,
    wht_scalar<Store::AddSat>,  wht_scalar<Store::Replace>, "scalar",
};

#if BD_HAVE_X86_SIMD
// XGETBV with ECX = 0 returns XCR0 in EDX:EAX. It is only reached when leaf 1 reports OSXSAVE.
uint64_t read_xcr0() {
    uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

CpuReport read_cpu() {
    CpuReport r{};
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Without leaf 1 the report stays all zero, so cpu_flags_from returns 0 and selection stays
    // scalar.
    if (!__get_cpuid(1, &a, &b, &c, &d)) return r;
    r.leaf1_ecx = c;
    r.leaf1_edx = d;
    r.max_leaf = __get_cpuid_max(0, nullptr);
    // leaf7_ebx stays 0 below leaf 7, which denies AVX2 and AVX-512.
    if (r.max_leaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        r.leaf7_ebx = b;
    }
    if (r.leaf1_ecx & bit_OSXSAVE) r.xcr0 = read_xcr0();
    return r;
}
#endif

// A mask of ~0u lets every detected level through; a null selection means block_kernels must
// choose again.
std::atomic<unsigned> g_cpu_mask{~0u};
std::atomic<const BlockKernels*> g_selected{nullptr};

// Scalar first, then up the ladder while the processor and the mask allow.
const BlockKernels* select(unsigned flags) {
    // Each level is reached only through the one below it: flags with AVX2 but without SSE2 still
    // yield scalar.
    const BlockKernels* k = &kScalar;
#if BD_HAVE_X86_SIMD
    if (!(flags & kCpuSse2)) return k;
    k = &block_kernels_sse2();
    if (!(flags & kCpuAvx2)) return k;
    k = &block_kernels_avx2();
#if BD_HAVE_X86_AVX512
    if (!(flags & kCpuAvx512)) return k;
    k = &block_kernels_avx512();
#endif
#endif
    (void)flags;
    return k;
}

}  // namespace

const BlockKernels& block_kernels_scalar() { return kScalar; }

unsigned cpu_flags_from(const CpuReport& r) {
    // The bits of CPUID leaf 1 (EDX: SSE2; ECX: OSXSAVE, AVX) and leaf 7
    // (EBX: AVX2, AVX-512 F, BW, VL).
    constexpr uint32_t kSse2 = 1u << 26, kOsxsave = 1u << 27, kAvx = 1u << 28;
    constexpr uint32_t kAvx2 = 1u << 5;
    constexpr uint32_t kAvx512 = (1u << 16) | (1u << 30) | (1u << 31);
    // XCR0: SSE and AVX state (bits 1, 2), opmask and upper ZMM (5, 6, 7).
    constexpr uint64_t kYmmState = 0x6, kZmmState = 0xe6;
    // Example: SSE2 in EDX, AVX and OSXSAVE in ECX, XCR0 = 0x7, max_leaf 7 and EBX bit 5 give
    // kCpuSse2 | kCpuAvx2 = 3. AVX-512 further needs all of 0xe6 in XCR0.
    if (!(r.leaf1_edx & kSse2)) return 0;
    unsigned flags = kCpuSse2;
    if (!(r.leaf1_ecx & kOsxsave) || !(r.leaf1_ecx & kAvx)) return flags;
    if ((r.xcr0 & kYmmState) != kYmmState || r.max_leaf < 7) return flags;
    if (!(r.leaf7_ebx & kAvx2)) return flags;
    flags |= kCpuAvx2;
    if ((r.leaf7_ebx & kAvx512) == kAvx512 && (r.xcr0 & kZmmState) == kZmmState)
        flags |= kCpuAvx512;
    return flags;
}

unsigned cpu_flags_detected() {
#if BD_HAVE_X86_SIMD
    // The static local reads the processor once, on the first call; its initialisation is
    // thread-safe.
    static const unsigned flags = cpu_flags_from(read_cpu());
    return flags;
#else
    return 0;
#endif
}

void set_cpu_mask(unsigned mask) {
    g_cpu_mask.store(mask);
    // Clearing the cached pointer makes the next block_kernels call reselect under the new mask.
    g_selected.store(nullptr);
}

const BlockKernels& block_kernels() {
    const BlockKernels* k = g_selected.load(std::memory_order_acquire);
    // Two threads that race here compute the same pointer from the same flags and mask, so either
    // store leaves the same result.
    if (!k) {
        k = select(cpu_flags_detected() & g_cpu_mask.load());
        g_selected.store(k, std::memory_order_release);
    }
    return *k;
}

}  // namespace bd
