// Every kernel of one instruction set level, for tests and benchmarks
// (bd_transform_kernels, which no plug-in links): the
// single-block transforms and the shrink as batch twins over arrays of
// blocks, the fused one-plane steps, and the fused block-row kernels that
// the plug-ins reach through block_kernels().
//
// A batch twin gives, for each of its n blocks, exactly what the scalar
// single-block function gives for it (any input; thresholds 0..32767).
#pragma once

#include <cstdint>

#include "transforms/block_filter.h"
#include "transforms/dct.h"
#include "transforms/wht.h"

namespace bd {

// A fast path's kernels in its own layout, for benchmarks that time the
// arithmetic without the conversion from single blocks: one group of
// dct_lanes (wht_lanes) blocks, position-major (element k of block b at
// index k * lanes + b), 64-byte aligned. The block rows use these directly.
struct LaneKernels {
    int dct_lanes, wht_lanes;
    void (*fdct)(int32_t* group);
    void (*idct)(int32_t* group);
    void (*shrink_dct)(int32_t* group, const int16_t thresholds[64]);
    void (*dct_plane)(int32_t* group, const int16_t thresholds[64]);
    void (*wht)(int16_t* group);
    void (*shrink_wht)(int16_t* group, const int16_t thresholds[64]);
    void (*wht_plane)(int16_t* group, const int16_t thresholds[64]);
};

struct TransformKernels {
    void (*fdct)(DctBlock* blocks, int n);
    void (*idct)(DctBlock* blocks, int n);
    void (*wht)(WhtBlock* blocks, int n);
    void (*shrink_dct)(DctBlock* blocks, int n, const int16_t thresholds[64]);
    void (*shrink_wht)(WhtBlock* blocks, int n, const int16_t thresholds[64]);
    // Forward transform, shrink, inverse transform of one plane.
    void (*dct_plane)(DctBlock* blocks, int n, const int16_t thresholds[64]);
    void (*wht_plane)(WhtBlock* blocks, int n, const int16_t thresholds[64]);
    const BlockKernels* rows;
    const LaneKernels* lanes;  // null for the scalar level
    const char* name;
};

const TransformKernels& transform_kernels_scalar();

// The kernels of exactly one level (kCpuSse2, kCpuAvx2 or kCpuAvx512), or
// nullptr when this build has no such path or the processor lacks it.
const TransformKernels* transform_kernels_for(unsigned level);

}  // namespace bd
