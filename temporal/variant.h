// Everything in which the two temporal reducers differ, in one table. The
// filter body (temporal_filter.h) reads these constants and nothing else
// that is variant specific.
//
//   Brackmoor   integer DCT
//   Gorsevale   Walsh-Hadamard
#pragma once

#include "transforms/block_filter.h"

namespace bd::temporal {

struct Variant {
    const char* name;  // display name and info text

    // The block step of one block row of the difference image: transform,
    // shrink, transform back, added into the accumulator with 16-bit
    // wrap-around.
    BlockRowFn BlockKernels::*block_row;
};

inline constexpr Variant kBrackmoor = {
    .name = "Brackmoor",
    .block_row = &BlockKernels::dct_add,
};

inline constexpr Variant kGorsevale = {
    .name = "Gorsevale",
    .block_row = &BlockKernels::wht_add,
};

}  // namespace bd::temporal
