// The x86 fast paths, two accessors per instruction set level (the level's
// name is their suffix). Each level is one translation unit compiled with
// that level's target flags (block_filter_sse2.cpp, ...), written against
// the contract of level_contract.h; call an accessor only after
// cpu_flags_detected() reported its level.
#pragma once

#include "transforms/block_filter.h"

namespace bd {

// The block rows, which block_kernels() selects for the plug-ins.
const BlockKernels& block_kernels_sse2();    // SSE2
const BlockKernels& block_kernels_avx2();    // AVX2
const BlockKernels& block_kernels_avx512();  // AVX-512 F, BW, VL

// Every kernel of the level, for tests and benchmarks (kernels.h): the
// plug-ins never call these, and their modules leave them out.
struct TransformKernels;
const TransformKernels& transform_kernels_sse2();
const TransformKernels& transform_kernels_avx2();
const TransformKernels& transform_kernels_avx512();

}  // namespace bd
