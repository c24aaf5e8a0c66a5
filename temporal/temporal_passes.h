// The per-frame passes of the temporal reducers and the record they share.
//
// A filtered frame runs, in this order: difference_pass, shifts_pass (every
// grid shift k = 0 .. n_shift - 1 over the difference, band by band), then
// temporal_blend_pass. The three workers are started through the host's
// run_multi_thread with param1 = the ProcInfo and param2 = the record; each
// copies the record and touches only its own rows (its band of rows, or
// the bands it takes from the queue for shifts_pass), so the result never
// depends on the thread count.
//
// Strides: edit_image and temp_image (host images) have rows `pitch` pixels
// apart; history_image, accum_image and input_frames are packed (`width`).
// Only the visible width x height pixels are read or written.
#pragma once

#include <cstdint>

#include "common/host_abi.h"
#include "filters/band.h"
#include "transforms/block_filter.h"

namespace bd::temporal {

inline constexpr int kMaxStepBack = 5;

// Built by filter_proc for one call from the clamped track values. The
// fields up to threshold_check are the plug-in's parameters; the rest carry
// what the module state and the kernel selection hand to the passes.
struct TemporalParams {
    int32_t n_shift;          // 0..64 grid shifts
    int16_t luma_str1;        // shrink strength of the y blocks, 1..50
    int32_t luma_str2;        // history weight S for y, 1..50
    int16_t chroma_str1;      // shrink strength of the cb and cr blocks
    int32_t chroma_str2;      // history weight S for cb and cr
    int32_t threshold;        // motion threshold T; 2147483647 for the track value 0
    int32_t step_back;        // 0..5 following frames that smooth a moving pixel
    int32_t threshold_check;  // non-zero: moving pixels come out black
    // Entry i is this filter's input of frame frame_number + i, i = 0 .. step_back.
    const YcPixel* input_frames[kMaxStepBack + 1];
    YcPixel* accum_image;    // sum of the shifts' contributions (shifts_pass clears it first)
    YcPixel* history_image;  // previous output, overwritten by temporal_blend_pass
    BlockRowFn block_row;    // the variant's fused transform-shrink-add row kernel
    BandQueue* bands;        // shifts_pass: the bands of the frame, shared by the workers
};

// temp_image = (input_frames[0] - history_image) >> 4, per sample.
void BD_CDECL difference_pass(int32_t thread_index, int32_t thread_count, void* proc_info,
                              void* params);
// Clears accum_image, then adds every grid shift 0 .. n_shift - 1 into it:
// each whole block of the shift's grid (filters/grid.h) of temp_image,
// transformed, its AC coefficients shrunk, transformed back; and temp_image
// itself at the pixels that no block of the shift covers, so every pixel
// gets one contribution per shift. Each thread takes bands of about
// kBandRows rows from params.bands and runs all shifts over each while its
// rows stay in the cache (filters/band_blocks.h). The additions wrap, so
// their order does not change the sums.
void BD_CDECL shifts_pass(int32_t thread_index, int32_t thread_count, void* proc_info,
                          void* params);
// Blends the input into the history (still pixels) or restarts it from the
// input smoothed with the following frames (moving pixels); writes
// edit_image and history_image.
void BD_CDECL temporal_blend_pass(int32_t thread_index, int32_t thread_count, void* proc_info,
                                  void* params);

}  // namespace bd::temporal
