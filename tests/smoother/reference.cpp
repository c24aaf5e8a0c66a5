/*
 * Builds the expected output of the smoothers one plane at a time, using plain integer loops. Each
 * plane's samples are scaled down and wrapped to 16 bits. Then, for each of the first n_shift grid
 * offsets, every 8x8 block the grid fully covers goes through a forward transform, its non-DC
 * coefficients are shrunk, and it is transformed back. Loamwick uses the DCT and the other kinds
 * use the WHT. The averaging kinds sum the per-shift results, while NettlecombeLight feeds each
 * result into the next shift. The final sum or plane is scaled back up, and the two flat-input
 * helpers use the same scale.
 */
#include "tests/smoother/reference.h"

#include <algorithm>
#include <vector>

#include "filters/grid.h"
#include "transforms/dct.h"
#include "transforms/shrink.h"
#include "transforms/wht.h"

namespace bd::test {
namespace {

// Rounds toward negative infinity, unlike plain division: floor_div(-1, 16) gives -1 and
// floor_div(17, 16) gives 1.
int floor_div(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Keeps the low 16 bits as a signed value, so 40000 becomes -25536.
int wrap16(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }

int sat16(int v) { return std::clamp(v, -32768, 32767); }

// Loamwick luma is divided by 16. Loamwick chroma first moves away from zero by 8, so 24 gives 2
// and -24 gives -2. Nettlecombe kinds floor-divide luma by 8 and chroma by 4.
int down(Smoother kind, int plane, int v) {
    if (kind == Smoother::Loamwick) {
        if (plane == 0) return floor_div(v, 16);
        return v > 0 ? floor_div(v + 8, 16) : floor_div(v - 8, 16);
    }
    return floor_div(v, plane == 0 ? 8 : 4);
}

// The multiplier that undoes the divisor chosen in down for the same kind and plane.
int factor(Smoother kind, int plane) {
    if (kind == Smoother::Loamwick) return 16;
    return plane == 0 ? 8 : 4;
}

using Plane = std::vector<int>;  // width * height, packed

int16_t get(const YcPixel& p, int plane) { return plane == 0 ? p.y : plane == 1 ? p.cb : p.cr; }

// Filters the 8x8 block at (top, left) of one plane; returns its 64 results.
std::array<int, 64> filter_block(Smoother kind, const Plane& src, int width, int top, int left,
                                 const Levels& levels) {
    std::array<int, 64> out{};
    int16_t thresholds[64] = {};
    // Coefficient k sits at row k/8 and column k%8 and uses levels[row + column - 1], so k=1 reads
    // levels[0] and k=63 reads levels[13]. DC (k=0) keeps threshold 0 and is never shrunk.
    for (int k = 1; k < 64; ++k) thresholds[k] = static_cast<int16_t>(levels[k / 8 + k % 8 - 1]);
    if (kind == Smoother::Loamwick) {
        DctBlock b;
        for (int i = 0; i < 64; ++i) b.v[i] = src[(top + i / 8) * width + left + i % 8];
        fdct_8x8(b);
        for (int k = 1; k < 64; ++k) b.v[k] = shrink_coefficient(b.v[k], thresholds[k]);
        idct_8x8(b);
        for (int i = 0; i < 64; ++i) out[i] = b.v[i];
    } else {
        // WHT samples are stored as int16_t, so the scaled input and the shrunk coefficients are
        // truncated to 16 bits.
        WhtBlock b;
        for (int i = 0; i < 64; ++i)
            b.v[i] = static_cast<int16_t>(src[(top + i / 8) * width + left + i % 8]);
        wht_8x8(b);
        for (int k = 1; k < 64; ++k)
            b.v[k] = static_cast<int16_t>(shrink_coefficient(b.v[k], thresholds[k]));
        // The same wht_8x8 call serves as the inverse transform.
        wht_8x8(b);
        for (int i = 0; i < 64; ++i) out[i] = b.v[i];
    }
    return out;
}

}  // namespace

host::Frame reference_smooth(Smoother kind, const host::Frame& in, int n_shift,
                             const Levels& levels) {
    const int w = in.width, h = in.height;
    const bool averages = kind != Smoother::NettlecombeLight;
    host::Frame out(w, h);
    for (int plane = 0; plane < 3; ++plane) {
        Plane scaled(static_cast<size_t>(w) * h), sum(scaled.size(), 0);
        for (size_t i = 0; i < scaled.size(); ++i)
            scaled[i] = wrap16(down(kind, plane, get(in.pixels[i], plane)));

        for (int s = 0; s < n_shift; ++s) {
            const int x0 = kShiftOffsets[s].x, y0 = kShiftOffsets[s].y;
            // Pixels outside every block contribute their scaled input.
            Plane result = scaled;
            // A block needs at least 8 more rows below it and at least one
            // more column to its right.
            for (int top = y0; top + 16 - y0 <= h; top += 8)
                for (int left = x0; left + 8 < w; left += 8) {
                    const auto block = filter_block(kind, scaled, w, top, left, levels);
                    for (int i = 0; i < 64; ++i) {
                        const size_t at = static_cast<size_t>(top + i / 8) * w + left + i % 8;
                        result[at] = block[i];
                    }
                }
            // Each shift's result is wrapped and then added with saturation. NettlecombeLight
            // instead chains, so shift s+1 filters shift s's output.
            if (averages) {
                for (size_t i = 0; i < sum.size(); ++i) sum[i] = sat16(sum[i] + wrap16(result[i]));
            } else {
                for (size_t i = 0; i < scaled.size(); ++i) scaled[i] = wrap16(result[i]);
            }
        }

        for (size_t i = 0; i < scaled.size(); ++i) {
            // For example, sum 300 with factor 16 and n_shift 4 gives 1200. The division truncates
            // toward zero.
            const int v =
                averages ? sum[i] * factor(kind, plane) / n_shift : scaled[i] * factor(kind, plane);
            int16_t& o = plane == 0   ? out.pixels[i].y
                         : plane == 1 ? out.pixels[i].cb
                                      : out.pixels[i].cr;
            o = static_cast<int16_t>(wrap16(v));
        }
    }
    return out;
}

// A flat luma value y comes back rounded down to a multiple of the factor: for Loamwick, y=100
// gives 96.
int expected_flat_luma(Smoother kind, int y) {
    const int f = factor(kind, 0);
    return f * floor_div(y, f);
}

// For Loamwick, v=24 scales down to 2 and returns 32.
int expected_flat_chroma(Smoother kind, int v) { return factor(kind, 1) * down(kind, 1, v); }

}  // namespace bd::test
