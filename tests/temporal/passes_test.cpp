// The temporal passes called directly on small images, against values worked
// out by hand and against a plain per-block model built from the scalar
// transforms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "filters/grid.h"
#include "temporal/temporal_passes.h"
#include "transforms/dct.h"
#include "transforms/shrink.h"
#include "transforms/wht.h"

namespace bd::temporal {
namespace {

constexpr YcPixel kGuard = {0x5A5A, -0x2B2B, 0x3C3C};

bool operator==(const YcPixel& a, const YcPixel& b) {
    return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}

// A host image (rows `pitch` apart, guard pixels beyond width) and the
// packed images of one frame, with run_multi_thread played by a loop.
struct PassFixture {
    int width, height, pitch;
    std::vector<YcPixel> edit, temp;  // pitch rows
    std::vector<YcPixel> accum, history;
    std::vector<std::vector<YcPixel>> inputs;
    ProcInfo info{};
    TemporalParams params{};

    PassFixture(int w, int h, int frames = 1)
        : width(w),
          height(h),
          pitch(w + 3),
          edit(static_cast<size_t>(pitch) * h, kGuard),
          temp(static_cast<size_t>(pitch) * h, kGuard),
          accum(static_cast<size_t>(w) * h),
          history(static_cast<size_t>(w) * h),
          inputs(frames, std::vector<YcPixel>(static_cast<size_t>(w) * h)) {
        info.edit_image = edit.data();
        info.temp_image = temp.data();
        info.width = w;
        info.height = h;
        info.pitch = pitch;
        params.n_shift = 1;
        params.luma_str1 = params.chroma_str1 = 10;
        params.luma_str2 = params.chroma_str2 = 15;
        params.threshold = std::numeric_limits<int32_t>::max();
        params.step_back = frames - 1;
        for (int i = 0; i < frames; ++i) params.input_frames[i] = inputs[i].data();
        params.accum_image = accum.data();
        params.history_image = history.data();
    }

    YcPixel& host_at(std::vector<YcPixel>& image, int x, int y) {
        return image[static_cast<size_t>(y) * pitch + x];
    }
    YcPixel& at(std::vector<YcPixel>& image, int x, int y) {
        return image[static_cast<size_t>(y) * width + x];
    }

    void run(MultiThreadWorker worker, int threads = 3) {
        BandQueue bands(info.height);  // a fresh queue per pass, as the filter makes
        params.bands = &bands;
        for (int t = 0; t < threads; ++t) worker(t, threads, &info, &params);
        params.bands = nullptr;
    }
    void expect_guards_intact() {
        for (const auto* image : {&edit, &temp})
            for (int y = 0; y < height; ++y)
                for (int x = width; x < pitch; ++x)
                    ASSERT_TRUE((*image)[static_cast<size_t>(y) * pitch + x] == kGuard)
                        << "guard at row " << y << ", column " << x;
    }
};

TEST(DifferencePass, ShiftsRightRoundingDown) {
    struct Case {
        int16_t in, hist, want;
    };
    const Case cases[] = {{0, 1, -1}, {0, 16, -1}, {0, 17, -2},           {15, 0, 0},
                          {16, 0, 1}, {-1, 0, -1}, {32767, -32768, 4095}, {-32768, 32767, -4096}};
    for (const Case& c : cases) {
        PassFixture f(1, 1);
        // The same pair on all three components, in different roles.
        f.inputs[0][0] = {c.in, c.in, c.hist};
        f.history[0] = {c.hist, c.hist, c.in};
        f.run(difference_pass);
        const YcPixel d = f.temp[0];
        EXPECT_EQ(d.y, c.want) << c.in << " - " << c.hist;
        EXPECT_EQ(d.cb, c.want) << c.in << " - " << c.hist;
        EXPECT_EQ(d.cr, static_cast<int16_t>((c.hist - c.in) >> 4)) << c.hist << " - " << c.in;
        f.expect_guards_intact();
    }
}

TEST(Shrink, StrengthExamples) {
    struct Case {
        int32_t c, e, want;
    };
    const Case cases[] = {{3, 10, 0},      {4, 10, 1}, {-4, 10, -1}, {100, 10, 99},
                          {-100, 10, -99}, {1, 1, 0},  {-1, 1, 0},   {2, 1, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(shrink_coefficient(c.c, c.e), c.want) << c.c << ", " << c.e;
}

// With a flat difference every block keeps only its DC, which is never
// shrunk, so each shift adds the difference itself to every pixel, once:
// from its block or from the uncovered edge. After 64 shifts every sample is
// 64 times the difference, for any frame size.
TEST(ShiftCoverage, EveryPixelGetsOneContributionPerShift) {
    const struct {
        int w, h;
    } sizes[] = {{8, 8}, {16, 16}, {17, 9}, {7, 5}, {1, 1}, {23, 31}, {40, 24}, {9, 17}, {15, 40}};
    for (BlockRowFn kernel : {block_kernels_scalar().dct_add, block_kernels_scalar().wht_add}) {
        for (const auto& s : sizes) {
            PassFixture f(s.w, s.h);
            f.params.block_row = kernel;
            f.params.n_shift = 64;
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x) f.host_at(f.temp, x, y) = {3, -5, 1};
            f.run(shifts_pass);
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x)
                    ASSERT_TRUE(f.at(f.accum, x, y) == (YcPixel{192, -320, 64}))
                        << s.w << "x" << s.h << " pixel (" << x << ", " << y << ")";
            f.expect_guards_intact();
        }
    }
}

// One grid shift modelled block by block from the scalar transforms: a block
// at (r, c) for r = y0 + 8i, i < (height - 8) / 8, and c = x0 + 8j below
// width - 8; every other pixel takes the difference itself.
template <class Block>
std::vector<YcPixel> model_shift(const PassFixture& f, int shift_index, void (*forward)(Block&),
                                 void (*inverse)(Block&)) {
    const int w = f.width, h = f.height;
    const ShiftOffset s = kShiftOffsets[shift_index];
    std::vector<YcPixel> out(static_cast<size_t>(w) * h);
    std::vector<bool> covered(out.size());
    int16_t YcPixel::*const planes[3] = {&YcPixel::y, &YcPixel::cb, &YcPixel::cr};
    const int blocks_down = h >= 8 ? (h - 8) / 8 : 0;
    for (int i = 0; i < blocks_down; ++i) {
        for (int c = s.x; c < w - 8; c += 8) {
            const int r = s.y + 8 * i;
            for (int p = 0; p < 3; ++p) {
                Block b;
                for (int k = 0; k < 64; ++k)
                    b.v[k] =
                        f.temp[static_cast<size_t>(r + k / 8) * f.pitch + c + k % 8].*planes[p];
                forward(b);
                const int32_t e = p == 0 ? f.params.luma_str1 : f.params.chroma_str1;
                for (int k = 1; k < 64; ++k) b.v[k] = shrink_coefficient(b.v[k], e);
                inverse(b);
                for (int k = 0; k < 64; ++k) {
                    const size_t at = static_cast<size_t>(r + k / 8) * w + c + k % 8;
                    out[at].*planes[p] = static_cast<int16_t>(b.v[k]);
                    covered[at] = true;
                }
            }
        }
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!covered[static_cast<size_t>(y) * w + x])
                out[static_cast<size_t>(y) * w + x] = f.temp[static_cast<size_t>(y) * f.pitch + x];
    return out;
}

// The model of one shift for the fixture's kernel (scalar dct_add or wht_add).
std::vector<YcPixel> model_shift(const PassFixture& f, int shift_index, bool dct) {
    return dct ? model_shift<DctBlock>(f, shift_index, fdct_8x8, idct_8x8)
               : model_shift<WhtBlock>(f, shift_index, wht_8x8, wht_8x8);
}

int16_t wrap(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

void fill_difference(PassFixture& f, std::mt19937& rng, int lo, int hi) {
    std::uniform_int_distribution<int> sample(lo, hi);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            f.host_at(f.temp, x, y) = {static_cast<int16_t>(sample(rng)),
                                       static_cast<int16_t>(sample(rng)),
                                       static_cast<int16_t>(sample(rng))};
}

// Shift k alone is what shifts_pass adds going from n_shift = k to k + 1:
// the additions wrap, so the difference of the two sums is exactly shift
// k's contribution.
TEST(ShiftCoverage, OneShiftMatchesBlockModel) {
    std::mt19937 rng(7);
    const struct { int w, h; } sizes[] = {{29, 21}, {16, 16}, {24, 17}};
    for (const auto& s : sizes) {
        for (bool dct : {true, false}) {
            PassFixture f(s.w, s.h);
            f.params.luma_str1 = 7;
            f.params.chroma_str1 = 40;
            f.params.block_row = dct ? block_kernels_scalar().dct_add : block_kernels_scalar().wht_add;
            fill_difference(f, rng, -256, 255);
            std::vector<YcPixel> before(f.accum.size());  // n_shift 0: all zero
            for (int shift = 0; shift < kShiftCount; ++shift) {
                const std::vector<YcPixel> want = model_shift(f, shift, dct);
                f.params.n_shift = shift + 1;
                f.run(shifts_pass, 2);
                for (size_t i = 0; i < want.size(); ++i) {
                    const YcPixel got = {wrap(f.accum[i].y - before[i].y),
                                         wrap(f.accum[i].cb - before[i].cb),
                                         wrap(f.accum[i].cr - before[i].cr)};
                    ASSERT_TRUE(got == want[i])
                        << (dct ? "dct " : "wht ") << s.w << "x" << s.h << " shift " << shift
                        << " pixel " << i % s.w << ", " << i / s.w;
                }
                before = f.accum;
            }
        }
    }
}

// Threads taking bands from one queue at once get every row exactly once,
// in a multiple of the thread count of bands of about kBandRows rows.
TEST(BandQueue, HandsOutEveryRowOnce) {
    for (int height : {0, 1, 63, 150, 1080})
        for (int threads : {1, 2, 3}) {
            BandQueue queue(height);
            std::vector<std::vector<Band>> taken(threads);
            std::vector<std::thread> workers;
            for (int t = 0; t < threads; ++t)
                workers.emplace_back([&, t] {
                    for (Band b; queue.take(threads, b);) taken[t].push_back(b);
                });
            for (std::thread& w : workers) w.join();
            std::vector<int> hits(height, 0);
            size_t bands = 0;
            for (const auto& list : taken)
                for (const Band& b : list) {
                    ++bands;
                    EXPECT_LE(b.end - b.begin, kBandRows + kBandRows / 2) << height;
                    for (int r = b.begin; r < b.end; ++r) ++hits[r];
                }
            EXPECT_EQ(bands % threads, 0u) << height << " rows, " << threads << " threads";
            EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), height) << height;
        }
}

// shifts_pass clears accum_image and runs every shift band by band, on the
// best kernels; its sums must equal those of the block model shift by
// shift over the whole frame, for frames taller than a band (block rows
// straddle band edges) and any thread count. Full-range samples make the
// wrapping additions and the transforms' clamps matter.
TEST(ShiftCoverage, AllShiftsBandByBandMatchTheModelShiftByShift) {
    std::mt19937 rng(11);
    const struct { int w, h, n_shift; } cases[] = {{37, 150, 64}, {64, 200, 13}, {20, 9, 64}};
    for (const auto& c : cases)
        for (bool dct : {true, false}) {
            PassFixture f(c.w, c.h);
            f.params.n_shift = c.n_shift;
            f.params.luma_str1 = 9;
            f.params.chroma_str1 = 31;
            f.params.block_row = dct ? block_kernels().dct_add : block_kernels().wht_add;
            fill_difference(f, rng, -32768, 32767);
            std::vector<YcPixel> want(f.accum.size(), YcPixel{0, 0, 0});
            for (int shift = 0; shift < c.n_shift; ++shift) {
                const std::vector<YcPixel> one = model_shift(f, shift, dct);
                for (size_t i = 0; i < want.size(); ++i)
                    want[i] = {wrap(want[i].y + one[i].y), wrap(want[i].cb + one[i].cb),
                               wrap(want[i].cr + one[i].cr)};
            }
            for (int threads : {1, 2, 3}) {
                // Whatever the previous frame left: shifts_pass clears it.
                std::fill(f.accum.begin(), f.accum.end(), YcPixel{1234, -77, 5});
                f.run(shifts_pass, threads);
                for (size_t i = 0; i < want.size(); ++i)
                    ASSERT_TRUE(f.accum[i] == want[i])
                        << (dct ? "dct " : "wht ") << c.w << "x" << c.h << " threads " << threads
                        << " pixel " << i % c.w << ", " << i / c.w;
            }
        }
}

// One pixel through the blend. D goes to accum_image (n_shift >= 1) or to
// temp_image (n_shift 0); the other image holds 0, which would give another result.
struct BlendCase {
    const char* what;
    int n_shift;
    int16_t d;  // D.y; D.cb = D.cr = 0
    int32_t threshold;
    int32_t check;
    int32_t s;               // luma_str2
    std::vector<int16_t> f;  // F(0) .. F(step_back), y only
    int16_t hist;
    int16_t want_out, want_hist;
};

TEST(TemporalBlend, OnePixel) {
    constexpr int32_t kNever = std::numeric_limits<int32_t>::max();
    const BlendCase cases[] = {
        {"still, D 0, in 100", 1, 0, kNever, 0, 15, {100}, 0, 6, 6},
        {"still, D 0, in -100", 1, 0, kNever, 0, 15, {-100}, 0, -6, -6},
        {"still, n_shift 4, D 40, in 100", 4, 40, kNever, 0, 15, {100}, 0, 87, 87},
        {"still, n_shift 4, D 40, in 1000", 4, 40, kNever, 0, 15, {1000}, 0, 870, 870},
        {"still, n_shift 0 reads temp_image", 0, 40, kNever, 0, 15, {100}, 0, 99, 99},
        {"motion, step_back 0", 1, 50, 50, 0, 15, {100}, -7, 100, 100},
        {"motion, 200 then 100", 1, 50, 50, 0, 15, {100, 200}, 0, 127, 127},
        {"motion, -200 then -100", 1, 50, 50, 0, 15, {-100, -200}, 0, -127, -127},
        {"motion, nearer frame within 16", 1, 50, 50, 0, 15, {100, 110}, 0, 110, 110},
        {"motion, 300 then 200", 1, 50, 50, 0, 15, {200, 300}, 0, 227, 227},
        {"motion, 300, 200, 100", 1, 50, 50, 0, 15, {100, 200, 300}, 0, 124, 124},
        {"just below the threshold", 1, 49, 50, 0, 15, {100, 300}, 0, 99, 99},
        {"threshold_check blacks out", 1, 50, 50, 1, 15, {100, 200}, 0, 0, 127},
        {"threshold_check leaves still pixels", 1, 0, 50, 1, 15, {100}, 0, 6, 6},
        // Products past 32 bits: in * k = 32767 * (2^30 + 1) and a squared
        // distance of 65535^2; the weighted means stay between their inputs.
        {"still, extreme", 1, -32768, kNever, 0, 50, {32767}, -32768, 32766, 32766},
        {"motion, extreme", 1, 50, 50, 0, 1, {-32768, 32767}, 0, -32767, -32767},
    };
    for (const BlendCase& c : cases) {
        PassFixture f(1, 1, static_cast<int>(c.f.size()));
        f.params.n_shift = c.n_shift;
        f.params.threshold = c.threshold;
        f.params.threshold_check = c.check;
        f.params.luma_str2 = c.s;
        (c.n_shift > 0 ? f.accum[0] : f.temp[0]) = {c.d, 0, 0};
        (c.n_shift > 0 ? f.temp[0] : f.accum[0]) = {0, 0, 0};
        for (size_t j = 0; j < c.f.size(); ++j) f.inputs[j][0] = {c.f[j], 0, 0};
        f.history[0] = {c.hist, 0, 0};
        f.run(temporal_blend_pass, 1);
        EXPECT_EQ(f.edit[0].y, c.want_out) << c.what;
        EXPECT_EQ(f.history[0].y, c.want_hist) << c.what;
        f.expect_guards_intact();
    }
}

// The still path over every 16-bit value of D, for several shift counts,
// against the weighted mean written out in 64 bits.
TEST(TemporalBlend, StillPathOverEveryDifference) {
    for (int n_shift : {1, 3, 5, 7, 8, 64}) {
        PassFixture f(256, 256);
        f.params.n_shift = n_shift;
        f.params.luma_str2 = 13;
        f.params.chroma_str2 = 50;
        std::mt19937 rng(n_shift);
        std::uniform_int_distribution<int> sample(-32768, 32767);
        for (size_t i = 0; i < f.accum.size(); ++i) {
            const auto d = static_cast<int16_t>(static_cast<int>(i) - 32768);
            f.accum[i] = {d, static_cast<int16_t>(sample(rng)), static_cast<int16_t>(d / 7)};
            f.inputs[0][i] = {static_cast<int16_t>(sample(rng)), static_cast<int16_t>(sample(rng)),
                              static_cast<int16_t>(sample(rng) / 8)};
            f.history[i] = {static_cast<int16_t>(sample(rng)), static_cast<int16_t>(sample(rng)),
                            static_cast<int16_t>(sample(rng) / 8)};
        }
        const std::vector<YcPixel> d = f.accum, in = f.inputs[0], hist = f.history;
        f.run(temporal_blend_pass);
        auto want = [&](int16_t dc, int16_t i, int16_t h, int64_t s) {
            const int64_t k = int64_t{dc} * dc / (int64_t{n_shift} * n_shift) + 1;
            return static_cast<int16_t>((i * k + h * s) / (k + s));
        };
        for (size_t i = 0; i < d.size(); ++i) {
            const YcPixel w = {want(d[i].y, in[i].y, hist[i].y, 13),
                               want(d[i].cb, in[i].cb, hist[i].cb, 50),
                               want(d[i].cr, in[i].cr, hist[i].cr, 50)};
            ASSERT_TRUE(f.history[i] == w) << "n_shift " << n_shift << ", D.y " << d[i].y;
            ASSERT_TRUE(f.host_at(f.edit, static_cast<int>(i % 256), static_cast<int>(i / 256)) ==
                        w);
        }
    }
}

// The cb and cr samples weigh chroma_str2 and count towards the motion sum.
TEST(TemporalBlend, ChromaUsesItsOwnWeightAndCountsForMotion) {
    PassFixture f(1, 1);
    f.params.luma_str2 = 1;
    f.params.chroma_str2 = 15;
    f.accum[0] = {0, 0, 0};
    f.inputs[0][0] = {100, 100, -100};
    f.run(temporal_blend_pass, 1);
    EXPECT_TRUE(f.edit[0] == (YcPixel{50, 6, -6}));

    PassFixture g(1, 1);
    g.params.threshold = 30;
    g.accum[0] = {10, -10, 10};  // |10| + |-10| + |10| = 30: motion
    g.inputs[0][0] = {100, 100, -100};
    g.run(temporal_blend_pass, 1);
    EXPECT_TRUE(g.edit[0] == (YcPixel{100, 100, -100}));
}

}  // namespace
}  // namespace bd::temporal
