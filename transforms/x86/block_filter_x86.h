// The x86 fast paths, one accessor per instruction set level. Each is
// defined in its own translation unit compiled with that level's target
// flags; call one only after cpu_flags_detected() reported the level.
#pragma once

#include "transforms/kernels.h"

namespace bd {

const TransformKernels& transform_kernels_sse2();    // SSE2
const TransformKernels& transform_kernels_avx2();    // AVX2
const TransformKernels& transform_kernels_avx512();  // AVX-512 F, BW, VL

}  // namespace bd
