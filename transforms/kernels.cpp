// Every level's kernel table for tests and benchmarks (kernels.h): the
// scalar batch twins here, the fast paths' in x86/kernels_LEVEL.cpp. All of
// it is in bd_transform_kernels, which no plug-in links.
#include "transforms/kernels.h"

#include "transforms/shrink.h"

#if BD_HAVE_X86_SIMD
#include "transforms/x86/block_filter_x86.h"
#endif

namespace bd {
namespace {

// Single-block kernels applied to arrays of blocks: the references the
// batch twins of the fast paths are checked against.
void fdct_scalar_batch(DctBlock* blocks, int n) {
    for (int b = 0; b < n; ++b) fdct_8x8(blocks[b]);
}
void idct_scalar_batch(DctBlock* blocks, int n) {
    for (int b = 0; b < n; ++b) idct_8x8(blocks[b]);
}
void wht_scalar_batch(WhtBlock* blocks, int n) {
    for (int b = 0; b < n; ++b) wht_8x8(blocks[b]);
}
void shrink_dct_scalar_batch(DctBlock* blocks, int n, const int16_t thresholds[64]) {
    for (int b = 0; b < n; ++b) shrink_block(blocks[b], thresholds);
}
void shrink_wht_scalar_batch(WhtBlock* blocks, int n, const int16_t thresholds[64]) {
    for (int b = 0; b < n; ++b) shrink_block(blocks[b], thresholds);
}
void dct_plane_scalar_batch(DctBlock* blocks, int n, const int16_t thresholds[64]) {
    for (int b = 0; b < n; ++b) {
        fdct_8x8(blocks[b]);
        shrink_block(blocks[b], thresholds);
        idct_8x8(blocks[b]);
    }
}
void wht_plane_scalar_batch(WhtBlock* blocks, int n, const int16_t thresholds[64]) {
    for (int b = 0; b < n; ++b) {
        wht_8x8(blocks[b]);
        shrink_block(blocks[b], thresholds);
        wht_8x8(blocks[b]);
    }
}

}  // namespace

const TransformKernels& transform_kernels_scalar() {
    static const TransformKernels kScalar = {
        fdct_scalar_batch,
        idct_scalar_batch,
        wht_scalar_batch,
        shrink_dct_scalar_batch,
        shrink_wht_scalar_batch,
        dct_plane_scalar_batch,
        wht_plane_scalar_batch,
        &block_kernels_scalar(),
        nullptr,
        "scalar",
    };
    return kScalar;
}

const TransformKernels* transform_kernels_for(unsigned level) {
    if (!(cpu_flags_detected() & level)) return nullptr;
#if BD_HAVE_X86_SIMD
    if (level == kCpuSse2) return &transform_kernels_sse2();
    if (level == kCpuAvx2) return &transform_kernels_avx2();
#if BD_HAVE_X86_AVX512
    if (level == kCpuAvx512) return &transform_kernels_avx512();
#endif
#endif
    return nullptr;
}

}  // namespace bd
