// Conversion between the files' planar YUV pictures and the host's YC frames
// (y 0..4096, cb/cr -2048..2048 nominal, 4:4:4, int16).
//
// Sample maps, for bit depth b and s = 2^(b-8):
//   limited range: luma  code 16s..235s      -> 0..4096     (x 4096/219s)
//                  chroma code 16s..240s     -> -2048..2048 (x 4096/224s)
//   full range:    luma  code 0..2^b-1       -> 0..4096     (x 4096/(2^b-1))
//                  chroma code 0..2^b-1, centre 2^(b-1), same scale
// rounded to the nearest integer; codes beyond the nominal range map beyond
// it (int16 holds them all). Back: the nearest code, clamped to 0..2^b-1.
//
// Up to b = 12 each code step is at least one YC step (219s, 224s and 2^b-1
// are all below 4096), so the forward map is injective, and since a YC value
// is within 1/2 step of its code's exact image, the backward map rounds it to
// that code: back(forward(c)) == c for every code. From b = 13 on the YC
// scale is coarser than the codes and no map onto 0..4096 can be injective.
// There, a writer that still has the input picture keeps the input code
// wherever the filtered YC value equals the forward map of that code, so an
// unchanged sample still comes back as the same code at every depth; changed
// samples get the nearest code.
//
// Chroma: upsampled to 4:4:4 by repeating each sample over the pixels it
// covers, downsampled by the rounded average over the same pixels. An
// unchanged frame averages equal values, so the pair is exact too.
#pragma once

#include <cstdint>
#include <vector>

#include "host/session.h"
#include "video/picture.h"
#include "video/yc_rows.h"

namespace bd::video {

// One plane kind (luma or chroma) at one depth and range.
struct SampleMap {
    int offset = 0;    // code that maps to YC 0
    int64_t span = 1;  // codes per 4096 YC steps
    int max_code = 255;

    static SampleMap luma(int bits, bool full_range);
    static SampleMap chroma(int bits, bool full_range);
    int to_yc(int code) const;  // code clamped to 0..max_code first
    int from_yc(int yc) const;  // clamped to 0..max_code
};

// Converts through the row kernels of yc_rows.h where their arithmetic
// holds (forward up to 12 bits; the tables above), and through tables of
// every code otherwise; both give the same values.
class YcConverter {
public:
    // Through the best kernels the processor has.
    explicit YcConverter(const PictureFormat& format);
    // Through `kernels`; nullptr converts through the tables alone (the
    // reference that tests and benchmarks compare the kernels with).
    YcConverter(const PictureFormat& format, const YcRowKernels* kernels);
    const PictureFormat& format() const { return format_; }

    // `out` is resized to the picture's size.
    void to_yc(const Picture& in, host::Frame& out) const;
    // `original`, if given and of the same format, is the input picture the
    // frame came from (see above); `out` is allocated to format().
    void from_yc(const host::Frame& in, Picture& out, const Picture* original = nullptr) const;

    // ---- Raw frames: the bytes of one frame as a Y4M file holds them, the
    // planes in order with rows packed, samples of more than 8 bits as
    // little-endian words; format().frame_bytes() of them.
    //
    // A frame goes in bands of rows [y0, y1), each band independent of the
    // others, so that threads may convert the bands of one frame at once:
    // y0 and y1 are multiples of row_step() or y1 is the height (4:2:0
    // takes two luma rows per chroma row).
    int row_step() const { return format_.chroma == ChromaLayout::k420 ? 2 : 1; }
    // Sizes `out` to the format, keeping its storage when the size matches;
    // call it once per frame before converting its bands.
    void prepare(host::Frame& out) const;
    // Rows y0..y1-1 of a prepared `out` from the raw frame `raw`.
    void raw_to_yc(const unsigned char* raw, host::Frame& out, int y0, int y1) const;
    // Rows y0..y1-1 of `in` (format()'s size) into the raw frame `raw`, as
    // from_yc() without an original gives them.
    void yc_to_raw(const host::Frame& in, unsigned char* raw, int y0, int y1) const;
    // Whole frames, the same.
    void raw_to_yc(const unsigned char* raw, host::Frame& out) const;
    void yc_to_raw(const host::Frame& in, unsigned char* raw) const;
    // A raw frame's samples into a picture (allocated to format()).
    void unpack_raw(const unsigned char* raw, Picture& out) const;
    // Whether a raw frame holds a code above the depth's maximum (only
    // words can), which a YC frame cannot give back (see above).
    bool has_stray_codes(const unsigned char* raw) const;

private:
    // Where plane p's row r starts in a raw frame.
    size_t raw_offset(int plane, int row) const;
    void fill_tables();
    RowChroma row_chroma() const;

    PictureFormat format_;
    const YcRowKernels* kernels_ = nullptr;  // nullptr: tables only
    RowMaps maps_;
    bool kernel_forward_ = false;  // maps_ reproduce the forward map exactly
    std::vector<int16_t> luma_fwd_, chroma_fwd_;   // indexed by any uint16 code
    std::vector<uint16_t> luma_bwd_, chroma_bwd_;  // indexed by yc + 32768
};

}  // namespace bd::video
