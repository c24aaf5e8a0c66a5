#include "video/yc_convert.h"

#include <algorithm>

namespace bd::video {

namespace {

int64_t floor_div(int64_t a, int64_t b) {  // b > 0
    int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// a / b rounded to nearest, halves upwards; b > 0.
int64_t div_round(int64_t a, int64_t b) { return floor_div(2 * a + b, 2 * b); }

}  // namespace

SampleMap SampleMap::luma(int bits, bool full_range) {
    const int s = 1 << (bits - 8);
    SampleMap m;
    m.max_code = (1 << bits) - 1;
    m.offset = full_range ? 0 : 16 * s;
    m.span = full_range ? m.max_code : 219 * s;
    return m;
}

SampleMap SampleMap::chroma(int bits, bool full_range) {
    const int s = 1 << (bits - 8);
    SampleMap m;
    m.max_code = (1 << bits) - 1;
    m.offset = 128 * s;
    m.span = full_range ? m.max_code : 224 * s;
    return m;
}

int SampleMap::to_yc(int code) const {
    code = std::clamp(code, 0, max_code);
    return static_cast<int>(div_round(static_cast<int64_t>(code - offset) * 4096, span));
}

int SampleMap::from_yc(int yc) const {
    int64_t code = div_round(static_cast<int64_t>(yc) * span, 4096) + offset;
    return static_cast<int>(std::clamp<int64_t>(code, 0, max_code));
}

YcConverter::YcConverter(const PictureFormat& format) : format_(format) {
    const SampleMap luma = SampleMap::luma(format.bits, format.full_range);
    const SampleMap chroma = SampleMap::chroma(format.bits, format.full_range);
    // Every uint16 has an entry, so stray codes above the depth's maximum need
    // no test; they map like the maximum.
    luma_fwd_.resize(65536);
    chroma_fwd_.resize(65536);
    for (int c = 0; c < 65536; ++c) {
        // Every value fits int16: the extremes are about -2340 and 4488.
        luma_fwd_[c] = static_cast<int16_t>(luma.to_yc(c));
        chroma_fwd_[c] = static_cast<int16_t>(chroma.to_yc(c));
    }
    luma_bwd_.resize(65536);
    chroma_bwd_.resize(65536);
    for (int yc = -32768; yc <= 32767; ++yc) {
        luma_bwd_[yc + 32768] = static_cast<uint16_t>(luma.from_yc(yc));
        chroma_bwd_[yc + 32768] = static_cast<uint16_t>(chroma.from_yc(yc));
    }
}

void YcConverter::to_yc(const Picture& in, host::Frame& out) const {
    const PictureFormat& f = in.format;
    if (out.width != f.width || out.height != f.height) out = host::Frame(f.width, f.height);
    const int16_t* luma_fwd = luma_fwd_.data();
    const int16_t* chroma_fwd = chroma_fwd_.data();
    if (f.chroma == ChromaLayout::kMono) {
        const uint16_t* luma = in.planes[0].data();
        YcPixel* dst = out.pixels.data();
        const size_t pixels = out.pixels.size();
        for (size_t i = 0; i < pixels; ++i) dst[i] = YcPixel{luma_fwd[luma[i]], 0, 0};
        return;
    }
    const int sx = f.chroma == ChromaLayout::k444 ? 0 : 1;
    const int sy = f.chroma == ChromaLayout::k420 ? 1 : 0;
    const int cw = f.chroma_width();
    // Each chroma row is mapped once into (cb, cr) pairs, then repeated over
    // the pixels it covers: a third of the table look-ups per pixel at 4:2:0.
    std::vector<YcPixel> chroma_row(static_cast<size_t>(cw));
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

void YcConverter::from_yc(const host::Frame& in, Picture& out, const Picture* original) const {
    PictureFormat f = format_;
    f.width = in.width;
    f.height = in.height;
    if (!(out.format == f)) out.allocate(f);
    if (original != nullptr && !(original->format == f)) original = nullptr;

    // The code for YC value v: the original code if it maps exactly to v.
    // Every uint16 code has a forward entry, so no bounds test is needed.
    const int16_t* luma_fwd = luma_fwd_.data();
    const int16_t* chroma_fwd = chroma_fwd_.data();
    const uint16_t* luma_bwd = luma_bwd_.data() + 32768;  // indexed by yc
    const uint16_t* chroma_bwd = chroma_bwd_.data() + 32768;
    const auto back = [](const int16_t* fwd, const uint16_t* bwd, const uint16_t* orig, size_t i,
                         int v) -> uint16_t {
        if (orig != nullptr) {
            const uint16_t c = orig[i];
            if (fwd[c] == v) return c;
        }
        return bwd[v];
    };

    const size_t pixels = in.pixels.size();
    const YcPixel* src = in.pixels.data();
    uint16_t* luma = out.planes[0].data();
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
        const int rows = std::min(1 << sy, f.height - y0);
        const YcPixel* top = src + static_cast<size_t>(y0) * f.width;
        const YcPixel* bottom = top + (rows - 1) * f.width;
        const size_t line = static_cast<size_t>(cy) * cw;
        // Cells of two columns and two rows (4:2:0 away from an odd last row
        // or column): the rounded mean is (2 sum + 4) >> 3.
        int cx = 0;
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
        for (; cx < cw; ++cx) {
            const int x0 = cx << sx;
            const int cols = std::min(1 << sx, f.width - x0);
            int sum_cb = 0;
            int sum_cr = 0;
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
            const int shift = rows + cols - 1;
            const size_t i = line + cx;
            out_cb[i] = back(chroma_fwd, chroma_bwd, orig_cb, i, (2 * sum_cb + n) >> shift);
            out_cr[i] = back(chroma_fwd, chroma_bwd, orig_cr, i, (2 * sum_cr + n) >> shift);
        }
    }
}

}  // namespace bd::video
