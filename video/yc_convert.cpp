/*
 * Converts planar YUV pictures, held either as uint16 planes or as a file's raw bytes, into the
 * host's YC frames and back. SampleMap gives the exact integer map for one plane kind. The
 * constructor searches for row-kernel constants that reproduce that map and always fills tables
 * with a forward entry for every uint16 code and a backward entry for every int16 YC value.
 * to_yc/from_yc work on whole Picture objects, and only from_yc can keep codes from an original
 * picture. raw_to_yc/yc_to_raw work in row bands on raw bytes, and prepare() must size the frame
 * before the bands of raw_to_yc are converted. Each path goes through the kernels when their
 * constants hold and through the tables otherwise.
 */
#include "video/yc_convert.h"

#include <algorithm>
#include <bit>
#include <utility>

// The kernels read the planes' uint16 samples as little-endian words.
static_assert(std::endian::native == std::endian::little);

namespace bd::video {

namespace {

// Integer division truncates toward zero, so a negative inexact quotient is one too high and is
// lowered. For example, -7 / 2 gives q = -3 with remainder -1, and the result is -4.
int64_t floor_div(int64_t a, int64_t b) {  // b > 0
    int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// a / b rounded to nearest, halves upwards; b > 0.
int64_t div_round(int64_t a, int64_t b) { return floor_div(2 * a + b, 2 * b); }

}  // namespace

// s scales the 8-bit constants to the depth. At 10 bits s = 4, so max_code is 1023; limited range
// gives offset 64 and span 876, and full range gives offset 0 and span 1023.
SampleMap SampleMap::luma(int bits, bool full_range) {
    const int s = 1 << (bits - 8);
    SampleMap m;
    m.max_code = (1 << bits) - 1;
    m.offset = full_range ? 0 : 16 * s;
    m.span = full_range ? m.max_code : 219 * s;
    return m;
}

// The offset is the centre code 128s in both ranges, so chroma code 128s maps to YC 0. For 8-bit
// full range that is offset 128 with span 255.
SampleMap SampleMap::chroma(int bits, bool full_range) {
    const int s = 1 << (bits - 8);
    SampleMap m;
    m.max_code = (1 << bits) - 1;
    m.offset = 128 * s;
    m.span = full_range ? m.max_code : 224 * s;
    return m;
}

// The 64-bit product keeps (code - offset) * 4096 from overflowing. For 8-bit limited luma, code
// 235 gives 4096 and code 16 gives 0. Code 0 gives div_round(-65536, 219) = floor(-130853 / 438) =
// -299.
int SampleMap::to_yc(int code) const {
    code = std::clamp(code, 0, max_code);
    return static_cast<int>(div_round(static_cast<int64_t>(code - offset) * 4096, span));
}

// This is the rounded inverse of to_yc, clamped to the depth. For 8-bit limited luma, yc 4096
// gives 219 + 16 = 235, while yc 32767 overshoots and clamps to 255.
int SampleMap::from_yc(int yc) const {
    int64_t code = div_round(static_cast<int64_t>(yc) * span, 4096) + offset;
    return static_cast<int>(std::clamp<int64_t>(code, 0, max_code));
}

// Delegates with the kernel set chosen once for the processor.
YcConverter::YcConverter(const PictureFormat& format)
    : YcConverter(format, &yc_row_kernels()) {}

// kernel_forward_ is set only when both the luma and the chroma searches succeed; a failed search
// leaves the forward kernels unused.
YcConverter::YcConverter(const PictureFormat& format, const YcRowKernels* kernels)
    : format_(format), kernels_(kernels) {
    const SampleMap luma = SampleMap::luma(format.bits, format.full_range);
    const SampleMap chroma = SampleMap::chroma(format.bits, format.full_range);
    kernel_forward_ = forward_constants(luma.offset, luma.span, luma.max_code, maps_.luma) &&
                      forward_constants(chroma.offset, chroma.span, chroma.max_code, maps_.chroma);
    if (!kernel_forward_) {
        // The backward constants alone; they always hold (yc_rows.h).
        for (auto [k, m] : {std::pair{&maps_.luma, luma}, std::pair{&maps_.chroma, chroma}}) {
            k->offset = m.offset;
            k->span = static_cast<int32_t>(m.span);
            k->max_code = m.max_code;
        }
    }
    // The tables are filled even when kernels exist, because from_yc with an original and the
    // kernel-less paths read them.
    fill_tables();
}

void YcConverter::fill_tables() {
    const SampleMap luma = SampleMap::luma(format_.bits, format_.full_range);
    const SampleMap chroma = SampleMap::chroma(format_.bits, format_.full_range);
    // Every uint16 has an entry, so stray codes above the depth's maximum need
    // no test; they map like the maximum.
    luma_fwd_.resize(65536);
    chroma_fwd_.resize(65536);
    // to_yc clamps first, so at 10 bits codes 1024..65535 all get the entry of code 1023.
    for (int c = 0; c < 65536; ++c) {
        // Every value fits int16: the extremes are about -2340 and 4488.
        luma_fwd_[c] = static_cast<int16_t>(luma.to_yc(c));
        chroma_fwd_[c] = static_cast<int16_t>(chroma.to_yc(c));
    }
    luma_bwd_.resize(65536);
    chroma_bwd_.resize(65536);
    // The range covers every int16, so any YcPixel component is a valid index once offset by
    // 32768. yc -32768 lands at entry 0.
    for (int yc = -32768; yc <= 32767; ++yc) {
        luma_bwd_[yc + 32768] = static_cast<uint16_t>(luma.from_yc(yc));
        chroma_bwd_[yc + 32768] = static_cast<uint16_t>(chroma.from_yc(yc));
    }
}

// out is reallocated only when its size differs from the picture's size.
void YcConverter::to_yc(const Picture& in, host::Frame& out) const {
    const PictureFormat& f = in.format;
    if (out.width != f.width || out.height != f.height) out = host::Frame(f.width, f.height);
    // The kernel route needs the picture's depth, range and layout to match the converter's,
    // because maps_ was built for format_.
    if (kernels_ != nullptr && kernel_forward_ && f.bits == format_.bits &&
        f.full_range == format_.full_range && f.chroma == format_.chroma) {
        // The planes' uint16 samples are the kernels' little-endian words.
        const ToYcRowFn row = kernels_->to_yc[1][static_cast<int>(row_chroma())];
        const int sy = f.chroma == ChromaLayout::k420 ? 1 : 0;
        // With a single plane, cw is 0, so the chroma pointers stay at the start of their planes,
        // and the mono kernel ignores them.
        const size_t cw = f.plane_count() > 1 ? static_cast<size_t>(f.chroma_width()) : 0;
        for (int y = 0; y < f.height; ++y) {
            const size_t c_row = static_cast<size_t>(y >> sy) * cw;
            row(maps_, in.planes[0].data() + static_cast<size_t>(y) * f.width,
                in.planes[1].data() + c_row, in.planes[2].data() + c_row,
                out.pixels.data() + static_cast<size_t>(y) * f.width, f.width);
        }
        return;
    }
    const int16_t* luma_fwd = luma_fwd_.data();
    const int16_t* chroma_fwd = chroma_fwd_.data();
    // The mono pass is flat over all pixels, with chroma set to 0.
    if (f.chroma == ChromaLayout::kMono) {
        const uint16_t* luma = in.planes[0].data();
        YcPixel* dst = out.pixels.data();
        const size_t pixels = out.pixels.size();
        for (size_t i = 0; i < pixels; ++i) dst[i] = YcPixel{luma_fwd[luma[i]], 0, 0};
        return;
    }
    // sx is 1 when chroma columns cover two pixels, which is the case at 4:2:2 and 4:2:0.
    const int sx = f.chroma == ChromaLayout::k444 ? 0 : 1;
    const int sy = f.chroma == ChromaLayout::k420 ? 1 : 0;
    const int cw = f.chroma_width();
    // Each chroma row is mapped once into (cb, cr) pairs, then repeated over
    // the pixels it covers: a third of the table look-ups per pixel at 4:2:0.
    std::vector<YcPixel> chroma_row(static_cast<size_t>(cw));
    // Starting at -1 forces the first row to map its chroma. At 4:2:0, rows 0 and 1 share chroma
    // row 0, which is mapped only once.
    int mapped = -1;
    for (int y = 0; y < f.height; ++y) {
        const int cy = y >> sy;
        if (cy != mapped) {
            const uint16_t* cb = &in.planes[1][static_cast<size_t>(cy) * cw];
            const uint16_t* cr = &in.planes[2][static_cast<size_t>(cy) * cw];
            for (int cx = 0; cx < cw; ++cx) {
                chroma_row[static_cast<size_t>(cx)] =
                    YcPixel{0, chroma_fwd[cb[cx]], chroma_fwd[cr[cx]]};
            }
            mapped = cy;
        }
        const size_t row = static_cast<size_t>(y) * f.width;
        const uint16_t* luma = &in.planes[0][row];
        YcPixel* dst = &out.pixels[row];
        const YcPixel* c = chroma_row.data();
        if (sx == 0) {
            for (int x = 0; x < f.width; ++x) dst[x] = YcPixel{luma_fwd[luma[x]], c[x].cb, c[x].cr};
            continue;
        }
        // For an odd width the last pixel takes chroma column pairs = (width - 1) / 2. At width 5,
        // pixels 0..3 are done in the loop and pixel 4 uses c[2].
        const int pairs = f.width / 2;
        for (int cx = 0; cx < pairs; ++cx) {
            dst[2 * cx] = YcPixel{luma_fwd[luma[2 * cx]], c[cx].cb, c[cx].cr};
            dst[2 * cx + 1] = YcPixel{luma_fwd[luma[2 * cx + 1]], c[cx].cb, c[cx].cr};
        }
        if (f.width & 1) {
            dst[f.width - 1] = YcPixel{luma_fwd[luma[f.width - 1]], c[pairs].cb, c[pairs].cr};
        }
    }
}

// The output format is the converter's format at the frame's size. An original of another format
// is dropped, so the kernel route serves every call made without an original.
void YcConverter::from_yc(const host::Frame& in, Picture& out, const Picture* original) const {
    PictureFormat f = format_;
    f.width = in.width;
    f.height = in.height;
    if (!(out.format == f)) out.allocate(f);
    if (original != nullptr && !(original->format == f)) original = nullptr;
    if (original == nullptr && kernels_ != nullptr) {
        const FromYcRowFn row = kernels_->from_yc[1][static_cast<int>(row_chroma())];
        const int sy = f.chroma == ChromaLayout::k420 ? 1 : 0;
        const size_t cw = f.plane_count() > 1 ? static_cast<size_t>(f.chroma_width()) : 0;
        // The loop runs over chroma rows, rounding up at 4:2:0. At height 5 there are 3 chroma
        // rows; the last has top = bottom = 4, so luma row 4 is written once.
        for (int cy = 0; cy < (f.height + sy) >> sy; ++cy) {
            const int top = cy << sy, bottom = std::min(top + sy, f.height - 1);
            uint16_t* y_top = out.planes[0].data() + static_cast<size_t>(top) * f.width;
            row(maps_, in.pixels.data() + static_cast<size_t>(top) * f.width,
                in.pixels.data() + static_cast<size_t>(bottom) * f.width, f.width, y_top,
                out.planes[0].data() + static_cast<size_t>(bottom) * f.width,
                out.planes[1].data() + cy * cw, out.planes[2].data() + cy * cw);
        }
        return;
    }

    // The code for YC value v: the original code if it maps exactly to v.
    // Every uint16 code has a forward entry, so no bounds test is needed.
    const int16_t* luma_fwd = luma_fwd_.data();
    const int16_t* chroma_fwd = chroma_fwd_.data();
    const uint16_t* luma_bwd = luma_bwd_.data() + 32768;  // indexed by yc
    const uint16_t* chroma_bwd = chroma_bwd_.data() + 32768;
    // back keeps the original code when its forward image equals v, and otherwise takes the
    // nearest code. Above 12 bits several codes share one YC value, so this is how an unchanged
    // sample returns its exact code.
    const auto back = [](const int16_t* fwd, const uint16_t* bwd, const uint16_t* orig, size_t i,
                         int v) -> uint16_t {
        if (orig != nullptr) {
            const uint16_t c = orig[i];
            if (fwd[c] == v) return c;
        }
        // bwd is already offset by 32768, so a negative v indexes correctly.
        return bwd[v];
    };

    const size_t pixels = in.pixels.size();
    const YcPixel* src = in.pixels.data();
    uint16_t* luma = out.planes[0].data();
    // This path is reached without an original only when kernels_ is null.
    if (original == nullptr && f.chroma == ChromaLayout::k444) {
        // Full chroma planes: one pass, each sample straight through its table.
        uint16_t* cb = out.planes[1].data();
        uint16_t* cr = out.planes[2].data();
        for (size_t i = 0; i < pixels; ++i) {
            luma[i] = luma_bwd[src[i].y];
            cb[i] = chroma_bwd[src[i].cb];
            cr[i] = chroma_bwd[src[i].cr];
        }
        return;
    }
    if (original != nullptr) {
        const uint16_t* orig = original->planes[0].data();
        for (size_t i = 0; i < pixels; ++i) luma[i] = back(luma_fwd, luma_bwd, orig, i, src[i].y);
    } else {
        for (size_t i = 0; i < pixels; ++i) luma[i] = luma_bwd[src[i].y];
    }
    // A mono picture has no chroma planes to write.
    if (f.chroma == ChromaLayout::kMono) return;

    const int sx = f.chroma == ChromaLayout::k444 ? 0 : 1;
    const int sy = f.chroma == ChromaLayout::k420 ? 1 : 0;
    const int cw = f.chroma_width();
    const int ch = f.chroma_height();
    const uint16_t* orig_cb = original != nullptr ? original->planes[1].data() : nullptr;
    const uint16_t* orig_cr = original != nullptr ? original->planes[2].data() : nullptr;
    uint16_t* out_cb = out.planes[1].data();
    uint16_t* out_cr = out.planes[2].data();
    for (int cy = 0; cy < ch; ++cy) {
        const int y0 = cy << sy;
        // rows is 2 at 4:2:0, except on an odd last row where it is 1; it is always 1 at other
        // layouts. bottom equals top when rows is 1.
        const int rows = std::min(1 << sy, f.height - y0);
        const YcPixel* top = src + static_cast<size_t>(y0) * f.width;
        const YcPixel* bottom = top + (rows - 1) * f.width;
        const size_t line = static_cast<size_t>(cy) * cw;
        // Cells of two columns and two rows (4:2:0 away from an odd last row
        // or column): the rounded mean is (2 sum + 4) >> 3.
        int cx = 0;
        // The fast cell rounds halves upward. For example, 10, 10, 11, 11 sum to 42, and (84 + 4)
        // >> 3 = 11, the rounded 10.5.
        if (sx == 1 && rows == 2) {
            const int full = f.width / 2;
            for (; cx < full; ++cx) {
                const YcPixel* a = top + 2 * cx;
                const YcPixel* b = bottom + 2 * cx;
                const int sum_cb = a[0].cb + a[1].cb + b[0].cb + b[1].cb;
                const int sum_cr = a[0].cr + a[1].cr + b[0].cr + b[1].cr;
                out_cb[line + cx] =
                    back(chroma_fwd, chroma_bwd, orig_cb, line + cx, (2 * sum_cb + 4) >> 3);
                out_cr[line + cx] =
                    back(chroma_fwd, chroma_bwd, orig_cr, line + cx, (2 * sum_cr + 4) >> 3);
            }
        }
        // The general loop handles whatever the fast loop left: every cell at 4:2:2 or 4:4:4,
        // single-row cells, and an odd last column.
        for (; cx < cw; ++cx) {
            const int x0 = cx << sx;
            const int cols = std::min(1 << sx, f.width - x0);
            int sum_cb = 0;
            int sum_cr = 0;
            // The loop visits top, then bottom only when it is a different row, because it breaks
            // on reaching bottom.
            for (const YcPixel* row = top;; row += f.width) {
                sum_cb += row[x0].cb;
                sum_cr += row[x0].cr;
                if (cols == 2) {
                    sum_cb += row[x0 + 1].cb;
                    sum_cr += row[x0 + 1].cr;
                }
                if (row == bottom) break;
            }
            // The mean of n = rows * cols (1, 2 or 4) values, rounded:
            // floor((2 sum + n) / 2n), an arithmetic shift by log2(2n).
            const int n = rows * cols;
            // rows + cols - 1 equals log2(2n). For rows = 2 and cols = 1, n = 2 and the shift is
            // 2; values -1 and -2 give (-6 + 2) >> 2 = -1, so -1.5 rounds up.
            const int shift = rows + cols - 1;
            const size_t i = line + cx;
            out_cb[i] = back(chroma_fwd, chroma_bwd, orig_cb, i, (2 * sum_cb + n) >> shift);
            out_cr[i] = back(chroma_fwd, chroma_bwd, orig_cr, i, (2 * sum_cr + n) >> shift);
        }
    }
}

// kMono, and any value outside the switch, fall through to RowChroma::kMono.
RowChroma YcConverter::row_chroma() const {
    switch (format_.chroma) {
        case ChromaLayout::k420:
            return RowChroma::k420;
        case ChromaLayout::k422:
            return RowChroma::k422;
        case ChromaLayout::k444:
            return RowChroma::k444;
        case ChromaLayout::kMono:
            break;
    }
    return RowChroma::kMono;
}

// The offset is the sample count of all earlier planes plus row whole rows of this plane's width,
// converted to bytes by the sample size.
size_t YcConverter::raw_offset(int plane, int row) const {
    const size_t bytes = static_cast<size_t>(format_.bytes_per_sample());
    size_t offset = 0;
    for (int p = 0; p < plane; ++p) offset += format_.plane_samples(p);
    offset += static_cast<size_t>(row) * format_.plane_width(plane);
    return offset * bytes;
}

// A frame with the right dimensions but the wrong pixel count is also rebuilt.
void YcConverter::prepare(host::Frame& out) const {
    if (out.width != format_.width || out.height != format_.height ||
        out.pixels.size() != static_cast<size_t>(format_.width) * format_.height)
        out = host::Frame(format_.width, format_.height);
}

void YcConverter::raw_to_yc(const unsigned char* raw, host::Frame& out, int y0, int y1) const {
    const PictureFormat& f = format_;
    const bool wide = f.bits > 8;
    const bool mono = f.chroma == ChromaLayout::kMono;
    const int sy = f.chroma == ChromaLayout::k420 ? 1 : 0;
    const RowChroma chroma = row_chroma();
    // Each row finds its chroma row as y >> sy, so a band needs nothing from the rows outside it.
    for (int y = y0; y < y1; ++y) {
        const unsigned char* luma = raw + raw_offset(0, y);
        const unsigned char* cb = mono ? nullptr : raw + raw_offset(1, y >> sy);
        const unsigned char* cr = mono ? nullptr : raw + raw_offset(2, y >> sy);
        YcPixel* dst = out.pixels.data() + static_cast<size_t>(y) * f.width;
        // The kernel route handles a whole row per call. `wide` selects the byte or word variant.
        if (kernels_ != nullptr && kernel_forward_) {
            kernels_->to_yc[wide][static_cast<int>(chroma)](maps_, luma, cb, cr, dst, f.width);
            continue;
        }
        // Through the tables, every uint16 code having its entry.
        const auto sample = [wide](const unsigned char* p, int i) -> int {
            // Words are read as little-endian byte pairs, matching the file layout.
            return wide ? p[2 * i] | (p[2 * i + 1] << 8) : p[i];
        };
        const int sx = f.chroma == ChromaLayout::k444 ? 0 : 1;
        for (int x = 0; x < f.width; ++x) {
            YcPixel p{luma_fwd_[static_cast<size_t>(sample(luma, x))], 0, 0};
            if (!mono) {
                // x >> sx repeats each chroma sample over the pixels it covers.
                p.cb = chroma_fwd_[static_cast<size_t>(sample(cb, x >> sx))];
                p.cr = chroma_fwd_[static_cast<size_t>(sample(cr, x >> sx))];
            }
            dst[x] = p;
        }
    }
}

void YcConverter::yc_to_raw(const host::Frame& in, unsigned char* raw, int y0, int y1) const {
    const PictureFormat& f = format_;
    // The backward constants always hold, so a converter without kernels still writes through the
    // scalar kernels.
    const YcRowKernels& kernels = kernels_ != nullptr ? *kernels_ : yc_row_kernels_scalar();
    const FromYcRowFn row = kernels.from_yc[f.bits > 8][static_cast<int>(row_chroma())];
    const bool mono = f.chroma == ChromaLayout::kMono;
    const int sy = f.chroma == ChromaLayout::k420 ? 1 : 0;
    // The band is widened to whole chroma rows. At 4:2:0 with y0 = 2 and y1 = 5, cy runs over 1
    // and 2, and cy 2 covers rows 4 and min(5, height - 1).
    for (int cy = y0 >> sy; cy < (y1 + sy) >> sy; ++cy) {
        const int top = cy << sy, bottom = std::min(top + sy, f.height - 1);
        row(maps_, in.pixels.data() + static_cast<size_t>(top) * f.width,
            in.pixels.data() + static_cast<size_t>(bottom) * f.width, f.width,
            raw + raw_offset(0, top), raw + raw_offset(0, bottom),
            mono ? nullptr : raw + raw_offset(1, cy), mono ? nullptr : raw + raw_offset(2, cy));
    }
}

// This prepares the frame, then converts the whole frame as a single band.
void YcConverter::raw_to_yc(const unsigned char* raw, host::Frame& out) const {
    prepare(out);
    raw_to_yc(raw, out, 0, format_.height);
}

void YcConverter::yc_to_raw(const host::Frame& in, unsigned char* raw) const {
    yc_to_raw(in, raw, 0, format_.height);
}

// Samples are copied as they stand, so codes above the depth's maximum are kept.
void YcConverter::unpack_raw(const unsigned char* raw, Picture& out) const {
    if (!(out.format == format_)) out.allocate(format_);
    for (int p = 0; p < format_.plane_count(); ++p) {
        const unsigned char* src = raw + raw_offset(p, 0);
        uint16_t* dst = out.planes[static_cast<size_t>(p)].data();
        const size_t n = format_.plane_samples(p);
        if (format_.bits > 8) {
            for (size_t i = 0; i < n; ++i)
                dst[i] = static_cast<uint16_t>(src[2 * i] | (src[2 * i + 1] << 8));
        } else {
            for (size_t i = 0; i < n; ++i) dst[i] = src[i];
        }
    }
}

// At 10 bits max_code is 1023 and max_code >> 8 is 3. A word of 1024 or more has a high byte of at
// least 4, so only the largest high byte matters.
bool YcConverter::has_stray_codes(const unsigned char* raw) const {
    if (format_.bits == 8) return false;
    const unsigned max_code = (1u << format_.bits) - 1;
    // Only the high byte can exceed the depth: a word above max_code has a
    // high byte above max_code >> 8.
    const size_t words = format_.frame_bytes() / 2;
    unsigned highest = 0;
    // Each odd byte is the high byte of a little-endian word. The scan takes the maximum over the
    // whole frame.
    for (size_t i = 0; i < words; ++i) highest = std::max<unsigned>(highest, raw[2 * i + 1]);
    return highest > (max_code >> 8);
}

}  // namespace bd::video
