// The x86 levels of the conversion's row kernels (yc_rows.h), one
// translation unit per level, each compiled with its level's flags.
#pragma once

#include "video/yc_rows.h"

namespace bd::video {

const YcRowKernels& yc_row_kernels_sse2();
const YcRowKernels& yc_row_kernels_avx2();
const YcRowKernels& yc_row_kernels_avx512();

}  // namespace bd::video
