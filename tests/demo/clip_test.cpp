// The demo's test material and measures: the generated clip, its noise, PSNR
// and the scene-cut detector.
#include "demo/clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "analysis/scene_cut.h"
#include "cli/arg_parse.h"

namespace bd::demo {
namespace {

using namespace bd::cli;
using namespace bd::analysis;

const ClipShape kSmall{64, 48, 10, 5};

TEST(TestClip, IsDeterministic) {
    // Pinned: the clip must not change between builds or platforms, or the
    // demo's figures stop being comparable.
    const ClipShape full;
    Frame f0 = make_test_frame(full, 0);
    EXPECT_EQ(frame_hash(f0), 0xd1be261b1fdabb21ull) << std::hex << frame_hash(f0);
    // The noise is drawn in 8-bit limited-range levels (4096 / 219 host
    // units of luma, 4096 / 224 of chroma), as estimate measures it.
    std::vector<Frame> noisy = add_noise({f0}, 8.0, 20261212);
    EXPECT_EQ(frame_hash(noisy[0]), 0x9ee273635905dfd1ull) << std::hex << frame_hash(noisy[0]);
    EXPECT_EQ(make_test_clip(kSmall)[3], make_test_frame(kSmall, 3));
}

TEST(TestClip, MovesWithinScenesAndStaysInRange) {
    std::vector<Frame> clip = make_test_clip(kSmall);
    ASSERT_EQ(clip.size(), 10u);
    for (size_t n = 1; n < clip.size(); ++n)
        EXPECT_NE(clip[n], clip[n - 1]) << "frame " << n << " does not move";
    for (const Frame& f : clip)
        for (const YcPixel& p : f.pixels) {
            ASSERT_GE(p.y, 0);
            ASSERT_LE(p.y, 4096);
            ASSERT_GE(p.cb, -2048);
            ASSERT_LE(p.cr, 2048);
        }
    EXPECT_THROW(make_test_frame(kSmall, 10), std::invalid_argument);
    EXPECT_THROW(make_test_frame({8, 8, 1, 0}, 0), std::invalid_argument);
}

TEST(Noise, HasTheRequestedSigmaAndNoBias) {
    // A mid-grey flat clip, so that no sample is clamped.
    Frame grey(64, 64);
    for (YcPixel& p : grey.pixels) p = {2048, 0, 0};
    std::vector<Frame> clean(4, grey);
    std::vector<Frame> noisy = add_noise(clean, 5.0, 7);
    double sum[3] = {0, 0, 0}, sum2[3] = {0, 0, 0}, count = 0;
    for (const Frame& f : noisy)
        for (const YcPixel& p : f.pixels) {
            double d[3] = {p.y - 2048.0, double(p.cb), double(p.cr)};
            for (int c = 0; c < 3; ++c) {
                sum[c] += d[c];
                sum2[c] += d[c] * d[c];
            }
            ++count;
        }
    for (int c = 0; c < 3; ++c) {
        double mean = sum[c] / count;
        // In 8-bit limited-range levels: 4096 / 219 host units of luma, 4096 / 224 of chroma.
        double sigma = std::sqrt(sum2[c] / count - mean * mean) / (4096.0 / (c ? 224 : 219));
        EXPECT_NEAR(mean, 0.0, 2.0) << "plane " << c;
        EXPECT_NEAR(sigma, 5.0, 0.1) << "plane " << c;
    }
    EXPECT_EQ(add_noise(clean, 5.0, 7), noisy);
    EXPECT_NE(add_noise(clean, 5.0, 8), noisy);
}

TEST(Psnr, KnownInputs) {
    // Measured on 8-bit limited-range codes, as compare measures the files:
    // 19 host units of luma are one code (16 + 19 * 219 / 4096 rounds to 17),
    // 8 units none (16.43 rounds to 16).
    Frame a(4, 2), b(4, 2);
    for (YcPixel& p : b.pixels) p.y = 8;
    EXPECT_TRUE(std::isinf(psnr({a}, {b}).y));
    // Luma off by one level everywhere: MSE 1, 20 log10 255 = 48.13 dB;
    // chroma exact, so the three-plane MSE is 1/3: +10 log10 3 = 4.77 dB.
    for (YcPixel& p : b.pixels) p.y = 19;
    Psnr p = psnr({a, a}, {b, b});
    EXPECT_NEAR(p.y, 48.1308, 1e-3);
    EXPECT_NEAR(p.average, 48.1308 + 4.7712, 1e-3);
    // Half the pixels off by 4 levels in cb (-73 units: 128 - 3.99 -> 124):
    // MSE(cb) = 8, luma as before.
    for (int x = 0; x < 4; ++x) b.at(x, 0).cb = -73;
    p = psnr({a}, {b});
    EXPECT_NEAR(p.y, 48.1308, 1e-3);
    EXPECT_NEAR(p.average, psnr_from_mse(3.0), 1e-9);
    EXPECT_NEAR(mean_abs_luma_change({a}, {b}), 19 * 219.0 / 4096, 1e-12);
    EXPECT_THROW(psnr({a}, {a, a}), std::invalid_argument);
    EXPECT_THROW(psnr({a}, {Frame(2, 4)}), std::invalid_argument);
}

TEST(SceneCut, FindsExactlyTheDemoClipsCut) {
    const ClipShape full;
    std::vector<Frame> clean = make_test_clip(full);
    for (double sigma : {0.0, 8.0, 16.0}) {
        std::vector<Frame> clip = sigma > 0 ? add_noise(clean, sigma, 99) : clean;
        SceneCutDetector detector;
        for (int n = 0; n < full.frames; ++n)
            EXPECT_EQ(detector.push(clip[n]), n == full.cut_at)
                << "frame " << n << ", sigma " << sigma;
        EXPECT_EQ(detector.cuts(), std::set<int>{full.cut_at});
    }
    EXPECT_EQ(detect_cuts(add_noise(make_test_clip(kSmall), 8.0, 1)), std::set<int>{kSmall.cut_at});
}

TEST(SceneCut, StaticClipHasNone) {
    std::vector<Frame> still(20, make_test_frame(kSmall, 2));
    EXPECT_TRUE(detect_cuts(still).empty());
    // Noise alone is no cut, even where the median starts near zero.
    EXPECT_TRUE(detect_cuts(add_noise(still, 8.0, 3)).empty());
}

TEST(SceneCut, ThresholdsAndSizeChanges) {
    Frame dark(16, 16), mid(16, 16), light(16, 16);
    for (YcPixel& p : mid.pixels) p.y = 16 * 30;    // 30 levels above dark
    for (YcPixel& p : light.pixels) p.y = 16 * 60;  // 60 levels above dark
    // A 30-level jump after a still start passes the default 20, not 40.
    EXPECT_EQ(detect_cuts({dark, dark, mid}), std::set<int>{2});
    EXPECT_TRUE(detect_cuts({dark, dark, mid}, parse_cut_threshold("40")).empty());
    // A clip flickering by 30 every frame: the jump to 60 is no cut with
    // factor 3 (90 needed), one with factor 1.5 (45 needed).
    std::vector<Frame> flicker{dark, mid, dark, mid, dark, mid, dark, light};
    EXPECT_TRUE(detect_cuts(flicker, parse_cut_threshold("40")).empty());
    EXPECT_EQ(detect_cuts(flicker, parse_cut_threshold("40:1.5")), std::set<int>{7});
    // A change of size is a cut whatever the content.
    EXPECT_EQ(detect_cuts({dark, dark, Frame(8, 16)}), std::set<int>{2});
}

TEST(SceneCut, ParsesThresholds) {
    CutSettings s = parse_cut_threshold("12.5:2");
    EXPECT_DOUBLE_EQ(s.threshold_abs, 12.5);
    EXPECT_DOUBLE_EQ(s.factor, 2.0);
    EXPECT_DOUBLE_EQ(parse_cut_threshold("7").factor, CutSettings{}.factor);
    for (const char* bad : {"", ":2", "x", "5:", "-1", "5:-2", "5:2:1", "nan", "1e999"})
        EXPECT_THROW(parse_cut_threshold(bad), ArgError) << bad;
}

}  // namespace
}  // namespace bd::demo
