// The row kernels of the conversion between file pictures and YC frames
// (yc_convert.h): one picture row (luma with the chroma row that covers it)
// into YC pixels, and one chroma row's worth of YC pixels (one or two luma
// rows) back into codes. Samples come and go as the file holds them: bytes
// at 8 bits, little-endian 16-bit words above, so that a reader's raw bytes
// are converted straight into the frame and a writer's bytes straight from
// it, each sample touched once.
//
// Arithmetic, for one sample map (yc_convert.h, SampleMap):
//   forward   yc   = ((c * mul + add) >> shift) + c * whole,  c = min(code, max_code)
//   backward  code = clamp(((yc * span + 2048) >> 12) + offset, 0, max_code)
// The backward form is div_round(yc * span, 4096) + offset exactly:
// floor((2 yc span + 4096) / 8192) = floor((yc span + 2048) / 4096), and
// |yc * span| <= 32768 * 65535 < 2^31 - 2048, so the product never wraps.
// in 32 bits: `whole` is the integer part of 4096 / span and the product
// carries only the fraction, which leaves the shift room for the precision
// 12 bits need. The forward form is exact only for constants found by
// search (forward_constants), which checks every code of the depth; where
// none are found (above 12 bits) the converter keeps its tables.
// Chroma back: the rounded mean of the cell (2x2 at 4:2:0, 2x1 at 4:2:2),
// (2 sum + n) >> log2(2n). A cell cut by the picture's edge is computed as
// the full cell with the missing pixels repeated: every value counted k
// times gives (2 k sum + k n) / (2 k n), the same quotient.
//
// Every SIMD twin (x86/yc_rows_tmpl.h) produces exactly the scalar output.
#pragma once

#include <cstdint>

#include "common/host_abi.h"

namespace bd::video {

struct MapConstants {
    int32_t mul = 0;
    int32_t add = 0;
    int shift = 0;
    int32_t whole = 0;
    int32_t span = 1;
    int32_t offset = 0;
    int32_t max_code = 255;
};

struct RowMaps {
    MapConstants luma, chroma;
};

// The search for forward constants for `offset`, `span` and `max_code`
// (SampleMap's fields); false where none reproduce SampleMap::to_yc for
// every code 0..max_code.
bool forward_constants(int32_t offset, int64_t span, int32_t max_code, MapConstants& out);

// Chroma subsampling as the kernels see it.
enum class RowChroma { k420, k422, k444, kMono };

// `wide`: samples are 16-bit words (bits > 8); else bytes.
//
// to_yc: `width` pixels of one row; `cb`, `cr` the chroma row that covers it
// (chroma_width samples; ignored for mono, whose chroma is 0). 4:2:0 and
// 4:2:2 share this kernel.
using ToYcRowFn = void (*)(const RowMaps& m, const void* y, const void* cb, const void* cr,
                           YcPixel* dst, int width);
// from_yc: the luma rows `top` and `bottom` (the same pointer where the cell
// has one row: 4:2:2, 4:4:4, mono, a last odd row of 4:2:0) into `y_top` and
// `y_bottom` (the same pointer likewise, written once), and the chroma row
// into `cb`, `cr` (unused for mono).
using FromYcRowFn = void (*)(const RowMaps& m, const YcPixel* top, const YcPixel* bottom,
                             int width, void* y_top, void* y_bottom, void* cb, void* cr);

struct YcRowKernels {
    const char* name;
    // [wide][chroma]; to_yc's 4:2:0 and 4:2:2 entries are one kernel.
    ToYcRowFn to_yc[2][4];
    FromYcRowFn from_yc[2][4];
};

// The scalar reference.
const YcRowKernels& yc_row_kernels_scalar();
// The kernels of one level (a CpuFlag of transforms/block_filter.h), or
// nullptr where the build or the processor lacks it.
const YcRowKernels* yc_row_kernels_for(unsigned cpu_flag);
// The best level the processor allows, selected once.
const YcRowKernels& yc_row_kernels();

}  // namespace bd::video
