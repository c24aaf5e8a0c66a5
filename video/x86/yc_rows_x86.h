// The x86 levels of the conversion's row kernels (yc_rows.h), one
// translation unit per level, each compiled with its level's flags.
#pragma once

#include "video/yc_rows.h"

namespace bd::video {

// The table of one level from its row templates: [wide][chroma layout], the
// layouts in RowChroma's order.
#define BD_ROW_TABLE(fn)                                                                      \
    {                                                                                         \
        {fn<false, RowChroma::k420>, fn<false, RowChroma::k422>, fn<false, RowChroma::k444>, \
         fn<false, RowChroma::kMono>},                                                        \
        {                                                                                     \
            fn<true, RowChroma::k420>, fn<true, RowChroma::k422>, fn<true, RowChroma::k444>,  \
                fn<true, RowChroma::kMono>                                                    \
        }                                                                                     \
    }


const YcRowKernels& yc_row_kernels_sse2();
const YcRowKernels& yc_row_kernels_avx2();
const YcRowKernels& yc_row_kernels_avx512();

}  // namespace bd::video
