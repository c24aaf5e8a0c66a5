// Everything in which the three smoothers differ, in one table. The filter
// body (smoother_body.h) reads these constants and nothing else that is
// variant specific.
//
//   Loamwick           integer DCT, averaged over the shifts
//   Nettlecombe        Walsh-Hadamard, averaged over the shifts
//   Nettlecombe_light  Walsh-Hadamard, each shift filters the previous
//                      shift's result in place
#pragma once

#include <cstdint>

#include "transforms/block_filter.h"

namespace bd::smoother {

inline constexpr int kTrackCount = 15;  // n_shift, matrixL1 .. matrixL14

struct Variant {
    const char* name;  // display name and info text

    // The block step of one block row: transform, shrink, transform back,
    // then either add into the accumulator (saturating) or store in place.
    BlockRowFn BlockKernels::*block_row;

    // true: temp_image is the accumulator. It is cleared first, every shift
    // adds one contribution per pixel (blocks plus the edge pass), the
    // scale-back divides by n_shift and the two image pointers are exchanged
    // at the end. false: every shift writes back into edit_image, nothing
    // else is touched and the scale-back only undoes the scale-down.
    bool averages;

    // Scale-down into the transform's working range: v >> shift. With
    // chroma_rounds, chroma first moves 2^(shift-1) away from zero, where
    // 0 counts as negative: 0 -> -1 for a shift of 4.
    int luma_down_shift;
    int chroma_down_shift;
    bool chroma_rounds;

    // Scale-back: (v * factor) / divisor, divisor n_shift when averaging,
    // else 1 (which equals v << log2(factor) in 16 bits).
    int32_t luma_back_factor;
    int32_t chroma_back_factor;

    int32_t track_defaults[kTrackCount];
};

inline constexpr Variant kLoamwick = {
    .name = "Loamwick",
    .block_row = &BlockKernels::dct_add_sat,
    .averages = true,
    .luma_down_shift = 4,    // 0..4096 -> 0..256
    .chroma_down_shift = 4,  // -2048..2048 -> -129..128
    .chroma_rounds = true,
    .luma_back_factor = 16,
    .chroma_back_factor = 16,
    .track_defaults = {4, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36},
};

inline constexpr Variant kNettlecombe = {
    .name = "Nettlecombe",
    .block_row = &BlockKernels::wht_add_sat,
    .averages = true,
    .luma_down_shift = 3,    // 0..4096 -> 0..512
    .chroma_down_shift = 2,  // -2048..2048 -> -512..512
    .chroma_rounds = false,
    .luma_back_factor = 8,
    .chroma_back_factor = 4,
    .track_defaults = {4, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36},
};

inline constexpr Variant kNettlecombeLight = {
    .name = "Nettlecombe_light",
    .block_row = &BlockKernels::wht_store,
    .averages = false,
    .luma_down_shift = 3,
    .chroma_down_shift = 2,
    .chroma_rounds = false,
    .luma_back_factor = 8,
    .chroma_back_factor = 4,
    .track_defaults = {3, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
};

}  // namespace bd::smoother
