/*
 * Builds a synthetic two-scene test clip and the measures used to judge filtered results against
 * it. make_test_frame draws frames before cut_at from scene_a and later ones from scene_b, with
 * that scene's own frame count starting again at 0. Both scenes are computed per pixel from the
 * shape, the frame number and the position alone, using a hashed lattice and value noise.
 * add_noise perturbs a copy of a clip with Gaussian noise given in 8-bit units. psnr, the
 * luma-difference measures and frame_hash compare or fingerprint clips, working in 8-bit
 * limited-range units.
 */
#include "demo/clip.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "analysis/quality.h"
#include "video/yc_convert.h"

namespace bd::demo {

namespace {

// ---- content ---------------------------------------------------------------

uint32_t mix32(uint32_t x) {
    // Xor-shifts and multiplies by odd constants are each invertible on 32 bits, so distinct
    // inputs stay distinct while every input bit affects the output.
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// 0..255, a fixed pseudo-random value per lattice point.
int lattice(int x, int y, uint32_t salt) {
    uint32_t h =
        mix32(static_cast<uint32_t>(x) * 0x9e3779b1u ^ mix32(static_cast<uint32_t>(y) + salt));
    // Only the top byte of the hash is kept, which gives 0..255.
    return static_cast<int>(h >> 24);
}

// Value noise: the lattice values at `cell`-pixel spacing, bilinearly
// interpolated; 0..255. x, y >= 0.
int value_noise(int x, int y, int cell, uint32_t salt) {
    // Needs x, y >= 0, because division and remainder truncate toward zero. Example with cell 4
    // and x = 6: cx = 1 and fx = 2, so the value lies halfway between lattice columns 1 and 2.
    int cx = x / cell, cy = y / cell;
    int fx = x % cell, fy = y % cell;
    int a = lattice(cx, cy, salt), b = lattice(cx + 1, cy, salt);
    int c = lattice(cx, cy + 1, salt), d = lattice(cx + 1, cy + 1, salt);
    int top = a * (cell - fx) + b * fx;
    int bottom = c * (cell - fx) + d * fx;
    // The weights sum to cell * cell, so dividing by it keeps the result within 0..255.
    return (top * (cell - fy) + bottom * fy) / (cell * cell);
}

// Clamps to the nominal ranges before narrowing, so texture offsets that overshoot saturate
// instead of wrapping in int16_t.
YcPixel yc(int y, int cb, int cr) {
    return {static_cast<int16_t>(std::clamp(y, 0, 4096)),
            static_cast<int16_t>(std::clamp(cb, -2048, 2048)),
            static_cast<int16_t>(std::clamp(cr, -2048, 2048))};
}

bool inside(int x, int y, int left, int top, int right, int bottom) {
    return x >= left && x < right && y >= top && y < bottom;
}

YcPixel scene_a(const ClipShape& s, int n, int x, int y) {
    const int w = s.width, h = s.height;
    // The sky takes the top 35 % of rows, the wall runs down to 70 %, and grass fills the rest;
    // for h = 100 the bands start at rows 0, 35 and 70.
    const int sky_end = h * 35 / 100, wall_end = h * 70 / 100;

    // The ball crosses from 20 % to 80 % of the width during the scene.
    const int steps = std::max(1, s.cut_at - 1);
    const int bx = w * 20 / 100 + w * 60 / 100 * n / steps;
    // Frames with n % 4 equal to 1 or 2 lift the ball by h / 10, which makes it bounce.
    const int by = h * 55 / 100 - (h / 10) * (n % 4 == 1 || n % 4 == 2 ? 1 : 0);
    const int br = std::max(2, h / 8);
    const int dx = x - bx, dy = y - by;
    if (dx * dx + dy * dy <= br * br) {
        // Lit from the upper left; the shading is smooth, the rim sharp.
        return yc(3300 - 500 * (dx + dy) / (2 * br), -700, 1000);
    }

    if (y < sky_end) {
        // Stripes of period 2, 3, 4 and 6 pixels, one period per quarter.
        const int sl = w * 6 / 100, sr = w * 30 / 100, st = h * 5 / 100, sb = h * 30 / 100;
        if (inside(x, y, sl, st, sr, sb)) {
            static const int periods[4] = {2, 3, 4, 6};
            // (y - st) * 4 / (sb - st) picks the band index 0..3 from the row's place within the
            // box; the min keeps the index inside the array.
            int period = periods[std::min(3, (y - st) * 4 / std::max(1, sb - st))];
            // Lights the first period / 2 pixels of each period, so a period of 3 lights only 1
            // pixel in 3.
            bool on = (x - sl) % period < period / 2;
            return yc(on ? 3400 : 700, 0, 0);
        }
        // A sign with one-pixel lines: fine detail on a flat white ground.
        const int gl = w * 70 / 100, gr = w * 90 / 100, gt = h * 8 / 100, gb = h * 28 / 100;
        if (inside(x, y, gl, gt, gr, gb)) {
            // The lines fall on every 5th column and every 7th row of the sign.
            bool line = (x - gl) % 5 == 0 || (y - gt) % 7 == 0;
            return yc(line ? 900 : 3600, 40, -40);
        }
        // Sky: a flat, slowly darkening gradient.
        return yc(3000 - 900 * y / sky_end, 350 - 100 * y / sky_end, -200);
    }

    if (y < wall_end) {
        // Bricks 32 x 14 with 2-pixel mortar, every other course offset by 16.
        int course = (y - sky_end) / 14;
        // Odd courses shift by 16, half a brick, which staggers the joints.
        int bxp = x + (course % 2) * 16;
        int col = bxp / 32;
        bool mortar = (y - sky_end) % 14 < 2 || bxp % 32 < 2;
        if (mortar) return yc(1300, -50, 50);
        // Each brick gets one tint from its column and course, so the colour is flat across a
        // brick and changes from brick to brick.
        int tint = lattice(col, course, 11) - 128;
        int texture = (value_noise(x, y, 4, 12) - 128) * 3 + (lattice(x, y, 13) % 64 - 32) * 2;
        return yc(2100 + tint * 2 + texture, -250, 450 + tint);
    }

    // Grass: coarse and fine texture.
    int texture = (value_noise(x, y, 8, 21) - 128) * 3 + (value_noise(x, y, 2, 22) - 128) * 2;
    return yc(1500 + texture, -350, -300);
}

YcPixel scene_b(const ClipShape& s, int m, int x, int y) {
    const int w = s.width, h = s.height;
    const int floor_start = h * 60 / 100;

    // A bright bar sweeping right to left, and a square sliding down.
    const int bar_w = std::max(2, w / 14);
    // The bar starts at 85 % of the width and moves 5 % left each frame.
    const int bar_x = w * 85 / 100 - m * w * 5 / 100;
    if (y < floor_start && x >= bar_x && x < bar_x + bar_w) return yc(3800, 0, 0);
    const int sq = std::max(2, h / 10);
    // The square moves down 3 % of the height each frame.
    const int sq_x = w * 20 / 100, sq_y = h * 5 / 100 + m * h * 3 / 100;
    if (inside(x, y, sq_x, sq_y, sq_x + sq, sq_y + sq)) return yc(2600, 700, -500);

    // A ring target whose rings narrow outwards.
    const int cx = w * 70 / 100, cy = h * 35 / 100;
    const int r = std::max(2, h * 25 / 100);
    const int dx = x - cx, dy = y - cy;
    const int r2 = dx * dx + dy * dy;
    if (r2 < r * r) {
        // The band index grows with the squared radius (0..23), so every ring covers equal area
        // and the rings narrow outwards; the first boundary lies at r / sqrt(24).
        bool light = (r2 * 24 / (r * r)) % 2 == 0;
        return light ? yc(3200, 0, 0) : yc(900, 0, 600);
    }

    if (y >= floor_start) {
        // A checkerboard of 24-pixel squares.
        bool light = (x / 24 + y / 24) % 2 == 0;
        int texture = value_noise(x, y, 2, 31) - 128;
        return yc((light ? 1700 : 500) + texture, -100, -50);
    }
    return yc(700 + (value_noise(x, y, 16, 32) - 128) * 2, 200, 120);
}

// Rounds halves upward: 2.5 becomes 3 and -2.5 becomes -2.
int round_to_int(double v) { return static_cast<int>(std::floor(v + 0.5)); }

}  // namespace

Frame make_test_frame(const ClipShape& shape, int n) {
    // cut_at is not checked here; a cut_at of 0 or less makes every frame come from scene_b.
    if (shape.width < 16 || shape.height < 16 || shape.frames < 1 || n < 0 || n >= shape.frames)
        throw std::invalid_argument("test clip: frame " + std::to_string(n) + " of a " +
                                    std::to_string(shape.width) + "x" +
                                    std::to_string(shape.height) + " clip of " +
                                    std::to_string(shape.frames) + " frames does not exist");
    Frame f(shape.width, shape.height);
    for (int y = 0; y < shape.height; ++y)
        for (int x = 0; x < shape.width; ++x)
            f.at(x, y) =
                n < shape.cut_at ? scene_a(shape, n, x, y) : scene_b(shape, n - shape.cut_at, x, y);
    return f;
}

std::vector<Frame> make_test_clip(const ClipShape& shape) {
    std::vector<Frame> clip;
    clip.reserve(static_cast<size_t>(shape.frames));
    for (int n = 0; n < shape.frames; ++n) clip.push_back(make_test_frame(shape, n));
    return clip;
}

std::vector<Frame> add_noise(const std::vector<Frame>& clip, double sigma, uint64_t seed) {
    analysis::GaussianSource gaussian(seed);
    // sigma is in 8-bit limited-range codes; luma spans 219 of those codes and chroma spans 224
    // within 4096 YC units. Example: sigma = 5 gives about 93.5 units of luma.
    const double luma = sigma * 4096.0 / 219.0, chroma = sigma * 4096.0 / 224.0;
    std::vector<Frame> noisy = clip;
    for (Frame& f : noisy)
        for (YcPixel& p : f.pixels) {
            // Takes three draws per pixel, in the fixed order y, cb, cr.
            int dy = round_to_int(gaussian.next() * luma);
            int dcb = round_to_int(gaussian.next() * chroma);
            int dcr = round_to_int(gaussian.next() * chroma);
            // yc clamps the noisy values back into the nominal ranges.
            p = yc(p.y + dy, p.cb + dcb, p.cr + dcr);
        }
    return noisy;
}

double psnr_from_mse(double mse_8bit) {
    // Identical clips have zero error, and this is reported as infinite PSNR.
    if (mse_8bit <= 0.0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 / mse_8bit);
}

namespace {
void check_same_shape(const std::vector<Frame>& a, const std::vector<Frame>& b, const char* what) {
    if (a.size() != b.size())
        throw std::invalid_argument(std::string(what) + ": clips of " + std::to_string(a.size()) +
                                    " and " + std::to_string(b.size()) + " frames");
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].width != b[i].width || a[i].height != b[i].height)
            throw std::invalid_argument(std::string(what) + ": frame " + std::to_string(i) +
                                        " differs in size");
}
}  // namespace

Psnr psnr(const std::vector<Frame>& reference, const std::vector<Frame>& test) {
    check_same_shape(reference, test, "psnr");
    if (reference.empty()) throw std::invalid_argument("psnr: empty clips");
    analysis::QualityMeter meter;
    std::optional<video::YcConverter> converter;
    video::Picture a, b;
    for (size_t i = 0; i < reference.size(); ++i) {
        const Frame& r = reference[i];
        // The converter is rebuilt only when the frame size changes from the previous frame.
        if (!converter || converter->format().width != r.width ||
            converter->format().height != r.height) {
            video::PictureFormat format;  // 8-bit limited range, as write_y4m_444 writes
            format.width = r.width;
            format.height = r.height;
            format.chroma = video::ChromaLayout::k444;
            converter.emplace(format);
        }
        converter->from_yc(r, a);
        converter->from_yc(test[i], b);
        meter.add(a, b);
    }
    const analysis::QualityResult q = meter.result();
    return {q.psnr[0], q.psnr_all};
}

double mean_abs_luma_difference(const Frame& a, const Frame& b) {
    if (a.width != b.width || a.height != b.height)
        throw std::invalid_argument("luma difference: frames differ in size");
    // An empty frame returns 0 here instead of dividing by zero.
    if (a.pixels.empty()) return 0.0;
    int64_t sum = 0;
    for (size_t k = 0; k < a.pixels.size(); ++k) sum += std::abs(a.pixels[k].y - b.pixels[k].y);
    // Rescales the mean from YC units to 8-bit codes: a mean of 187 units gives about 10.
    return static_cast<double>(sum) / static_cast<double>(a.pixels.size()) * 219.0 / 4096.0;
}

double mean_abs_luma_change(const std::vector<Frame>& a, const std::vector<Frame>& b) {
    check_same_shape(a, b, "luma change");
    double total = 0, count = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        double n = static_cast<double>(a[i].pixels.size());
        // Weighting by pixel count makes frames of different sizes count by area; clips with no
        // pixels give 0.
        total += mean_abs_luma_difference(a[i], b[i]) * n;
        count += n;
    }
    return count > 0 ? total / count : 0.0;
}

uint64_t frame_hash(const Frame& f) {
    // 64-bit FNV-1a. Each value is fed low byte first, so the hash follows the little-endian byte
    // order of the values and not the host's memory layout.
    uint64_t h = 0xcbf29ce484222325ull;
    auto byte = [&h](unsigned v) {
        h ^= v & 0xffu;
        h *= 0x100000001b3ull;
    };
    for (const YcPixel& p : f.pixels)
        for (int16_t v : {p.y, p.cb, p.cr}) {
            auto u = static_cast<uint16_t>(v);
            byte(u);
            byte(u >> 8u);
        }
    return h;
}

}  // namespace bd::demo
