// The noise estimate in-process: accuracy on the demo's textured content with
// known noise, the units of other depths and ranges, scenes and sampling.
#include "analysis/noise_estimate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analysis/scene_cut.h"
#include "demo/clip.h"
#include "video/yc_convert.h"

namespace bd::cli {
using namespace bd::video;
using namespace bd::analysis;
namespace {

// Small enough to be quick, large enough for a few hundred chroma blocks.
constexpr demo::ClipShape kSpec{320, 176, 12, 6};

// The demo clip as 4:2:0 pictures of the given depth and range.
std::vector<Picture> clean_clip(int bits = 8, bool full_range = false,
                                ChromaLayout chroma = ChromaLayout::k420) {
    PictureFormat f;
    f.width = kSpec.width;
    f.height = kSpec.height;
    f.bits = bits;
    f.full_range = full_range;
    f.chroma = chroma;
    const YcConverter convert(f);
    std::vector<Picture> clip;
    for (const host::Frame& frame : demo::make_test_clip(kSpec)) {
        clip.emplace_back();
        convert.from_yc(frame, clip.back());
    }
    return clip;
}

// Noise added to every sample: deviation `sigma` codes, or sqrt(pg_a x + pg_b)
// with x the clean luma code (the co-located one for chroma); rounded and
// clamped to the depth's codes.
struct Noise {
    double sigma = 0;  // codes, when pg_a == 0
    double pg_a = 0;   // variance pg_a x + pg_b, x in 8-bit luma levels
    double pg_b = 0;
};

void add_noise(std::vector<Picture>& clip, const Noise& n, uint64_t seed) {
    analysis::GaussianSource gaussian(seed);
    for (Picture& p : clip) {
        const PictureFormat& f = p.format;
        const int max_code = (1 << f.bits) - 1;
        const PlaneSamples luma = p.planes[0];
        for (int c = 0; c < f.plane_count(); ++c) {
            const int w = f.plane_width(c), h = f.plane_height(c);
            const int rx = f.width / w, ry = f.height / h;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    double sd = n.sigma;
                    if (n.pg_a > 0) {
                        const double level = luma[static_cast<size_t>(y * ry) * f.width + x * rx];
                        sd = std::sqrt(n.pg_a * level + n.pg_b);
                    }
                    uint16_t& s = p.planes[static_cast<size_t>(c)][static_cast<size_t>(y) * w + x];
                    const double v = std::floor(s + sd * gaussian.next() + 0.5);
                    s = static_cast<uint16_t>(std::clamp(v, 0.0, static_cast<double>(max_code)));
                }
        }
    }
}

PlaneSigmas estimate_all(const std::vector<Picture>& clip) {
    NoiseEstimator e;
    for (const Picture& p : clip) e.add(p);
    return e.estimate();
}

TEST(NoiseEstimate, PureNoiseFiguresAreTheSimulations) {
    const PureNoiseFigures sim = simulate_pure_noise(20000, 1);
    EXPECT_NEAR(sim.g_limit, kPureNoiseFigures.g_limit, 0.01 * kPureNoiseFigures.g_limit);
    EXPECT_NEAR(sim.v_median, kPureNoiseFigures.v_median, 0.01 * kPureNoiseFigures.v_median);
    EXPECT_NEAR(sim.v_median_kept, kPureNoiseFigures.v_median_kept,
                0.01 * kPureNoiseFigures.v_median_kept);
}

// Gaussian noise of several strengths, and noise that grows with brightness,
// on stripes, bricks, grass and the dark room: every plane within 10 %.
TEST(NoiseEstimate, AccurateOnTexturedContent) {
    const std::vector<Picture> clean = clean_clip();
    double mean_luma = 0;
    for (const Picture& p : clean)
        for (uint16_t v : p.planes[0]) mean_luma += v;
    mean_luma /= static_cast<double>(clean.size() * clean[0].planes[0].size());

    struct Case {
        Noise noise;
        double expected;
    };
    const Case cases[] = {
        {{3, 0, 0}, 3},
        {{10, 0, 0}, 10},
        {{30, 0, 0}, 30},
        // The figure is the RMS over the picture: sqrt(a mean(x) + b).
        {{0, 0.8, 4}, std::sqrt(0.8 * mean_luma + 4)},
    };
    uint64_t seed = 1;
    for (const Case& c : cases) {
        std::vector<Picture> clip = clean;
        add_noise(clip, c.noise, ++seed);
        const PlaneSigmas s = estimate_all(clip);
        for (int plane = 0; plane < 3; ++plane) {
            ASSERT_TRUE(s[static_cast<size_t>(plane)]) << plane;
            EXPECT_NEAR(*s[static_cast<size_t>(plane)], c.expected, 0.1 * c.expected)
                << "sigma " << c.noise.sigma << " pg " << c.noise.pg_a << ":" << c.noise.pg_b
                << " plane " << plane;
        }
    }
}

// The clean clip: texture is not taken for noise.
TEST(NoiseEstimate, CleanContentGivesNearZero) {
    const PlaneSigmas s = estimate_all(clean_clip());
    for (int plane = 0; plane < 3; ++plane) {
        ASSERT_TRUE(s[static_cast<size_t>(plane)]) << plane;
        EXPECT_LT(*s[static_cast<size_t>(plane)], 0.7) << plane;
    }
}

// The same noise in 8-bit levels, whatever the file's depth and range.
TEST(NoiseEstimate, UnitsAreEightBitLimitedLevels) {
    struct Case {
        int bits;
        bool full_range;
        double codes;         // deviation added, in the file's codes
        double luma, chroma;  // expected, 8-bit limited levels
    };
    const Case cases[] = {
        {10, false, 24, 6, 6},
        {8, true, 6, 6 * 219.0 / 255, 6 * 224.0 / 255},
        {16, true, 6 * 257, 6 * 219.0 / 255, 6 * 224.0 / 255},
    };
    for (const Case& c : cases) {
        std::vector<Picture> clip = clean_clip(c.bits, c.full_range);
        add_noise(clip, {c.codes, 0, 0}, 5);
        const PlaneSigmas s = estimate_all(clip);
        EXPECT_NEAR(*s[0], c.luma, 0.07 * c.luma) << c.bits << " " << c.full_range;
        EXPECT_NEAR(*s[1], c.chroma, 0.07 * c.chroma) << c.bits << " " << c.full_range;
    }

    // Raw YC48: 4096 / 219 units per luma level, 4096 / 224 per chroma level.
    std::vector<host::Frame> frames = demo::add_noise(demo::make_test_clip(kSpec), 6.0, 9);
    NoiseEstimator e;
    for (const host::Frame& f : frames) e.add(f);
    const PlaneSigmas s = e.estimate();
    // demo::add_noise counts in the same levels.
    EXPECT_NEAR(*s[0], 6, 0.07 * 6);
    EXPECT_NEAR(*s[2], 6, 0.07 * 6);

    std::vector<Picture> mono = clean_clip(8, false, ChromaLayout::kMono);
    add_noise(mono, {5, 0, 0}, 3);
    const PlaneSigmas m = estimate_all(mono);
    EXPECT_NEAR(*m[0], 5, 0.5);
    EXPECT_FALSE(m[1]);
    EXPECT_FALSE(m[2]);
}

// Two scenes of different noise are split where run --mark auto cuts, and
// each gets its own figure from frames of its own.
TEST(NoiseEstimate, ScenesSplitAtTheCuts) {
    std::vector<Picture> clip = clean_clip();
    std::vector<Picture> first(clip.begin(), clip.begin() + kSpec.cut_at);
    std::vector<Picture> second(clip.begin() + kSpec.cut_at, clip.end());
    add_noise(first, {4, 0, 0}, 11);
    add_noise(second, {12, 0, 0}, 12);
    first.insert(first.end(), second.begin(), second.end());

    ClipNoiseEstimator estimator;
    SceneCutDetector detector;
    const YcConverter convert(first[0].format);
    for (const Picture& p : first) {
        SourceFrame frame;
        frame.original = p;
        frame.has_original = true;
        estimator.push(frame);
        host::Frame yc;
        convert.to_yc(p, yc);
        detector.push(yc);
    }
    const std::vector<SceneNoise> scenes = estimator.finish();
    ASSERT_EQ(detector.cuts(), std::set<int>{kSpec.cut_at});
    ASSERT_EQ(scenes.size(), 2u);
    EXPECT_EQ(scenes[0].first, 0);
    EXPECT_EQ(scenes[0].last, kSpec.cut_at - 1);
    EXPECT_EQ(scenes[1].first, kSpec.cut_at);
    EXPECT_EQ(scenes[1].last, kSpec.frames - 1);
    EXPECT_EQ(scenes[0].frames, (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(scenes[1].frames, (std::vector<int>{6, 8, 10}));
    for (int plane = 0; plane < 3; ++plane) {
        EXPECT_NEAR(*scenes[0].sigma[static_cast<size_t>(plane)], 4, 0.4) << plane;
        EXPECT_NEAR(*scenes[1].sigma[static_cast<size_t>(plane)], 12, 1.2) << plane;
    }
}

// A long scene keeps a bounded sample spread over its whole length.
TEST(NoiseEstimate, LongSceneSampleIsSpreadAndBounded) {
    PictureFormat f;
    f.width = 16;
    f.height = 16;
    Picture grey;
    grey.allocate(f);
    for (auto& plane : grey.planes) std::fill(plane.begin(), plane.end(), 128);
    ClipNoiseEstimator estimator;
    SourceFrame frame;
    frame.original = grey;
    frame.has_original = true;
    for (int n = 0; n < 100; ++n) estimator.push(frame);
    const std::vector<SceneNoise> scenes = estimator.finish();
    ASSERT_EQ(scenes.size(), 1u);
    EXPECT_EQ(scenes[0].last, 99);
    EXPECT_EQ(scenes[0].frames, (std::vector<int>{0, 16, 32, 48, 64, 80, 96}));
}

// The pictures of a clip in memory, as a file reader hands them out.
class MemoryReader : public YcReader {
public:
    explicit MemoryReader(const std::vector<Picture>& clip) : clip_(clip) {}
    int width() const override { return clip_[0].format.width; }
    int height() const override { return clip_[0].format.height; }
    bool read(SourceFrame& out) override {
        if (next_ >= clip_.size()) return false;
        out.original = clip_[next_++];
        out.has_original = true;
        out.yc = host::Frame();
        return true;
    }
    int skip(int count) override {
        const size_t passed = std::min(clip_.size() - next_, static_cast<size_t>(count));
        next_ += passed;
        return static_cast<int>(passed);
    }
    std::optional<int> frames_left() override { return static_cast<int>(clip_.size() - next_); }

private:
    const std::vector<Picture>& clip_;
    size_t next_ = 0;
};

// Read in parts at once, the clip gives the scenes of one pass, to the last
// bit: a part that starts on a cut (45 of 4 parts) or on a jump that only
// the history before it shows to be no cut (30: a frame-to-frame change of
// 25 levels against a usual 12, below 3 times that median).
TEST(NoiseEstimate, PartsReadAtOnceGiveTheScenesOfOnePass) {
    PictureFormat f;
    f.width = 32;
    f.height = 24;
    std::vector<Picture> clip(60);
    analysis::GaussianSource gaussian(7);
    for (int n = 0; n < 60; ++n) {
        const int level = n < 45 ? 60 + 12 * (n % 2) + (n == 30 ? 37 : 0) : 160;
        const double sigma = n < 45 ? 3 : 6;
        clip[static_cast<size_t>(n)].allocate(f);
        for (auto& plane : clip[static_cast<size_t>(n)].planes)
            for (uint16_t& s : plane)
                s = static_cast<uint16_t>(
                    std::clamp(std::floor(level + sigma * gaussian.next() + 0.5), 0.0, 255.0));
    }
    ClipNoiseEstimator one_pass;
    for (const Picture& p : clip) {
        SourceFrame frame;
        frame.original = p;
        frame.has_original = true;
        one_pass.push(frame);
    }
    const std::vector<SceneNoise> expected = one_pass.finish();
    ASSERT_EQ(expected.size(), 2u);
    ASSERT_EQ(expected[1].first, 45);
    for (int parts : {1, 2, 3, 4, 7}) {
        const std::vector<SceneNoise> scenes = estimate_clip_noise(
            [&] { return std::make_unique<MemoryReader>(clip); }, "clip", 60, parts);
        ASSERT_EQ(scenes.size(), expected.size()) << parts << " parts";
        for (size_t k = 0; k < scenes.size(); ++k) {
            EXPECT_EQ(scenes[k].first, expected[k].first) << parts << " parts, scene " << k;
            EXPECT_EQ(scenes[k].last, expected[k].last) << parts << " parts, scene " << k;
            EXPECT_EQ(scenes[k].frames, expected[k].frames) << parts << " parts, scene " << k;
            EXPECT_EQ(scenes[k].change, expected[k].change) << parts << " parts, scene " << k;
            EXPECT_EQ(scenes[k].sigma, expected[k].sigma) << parts << " parts, scene " << k;
            const SceneMotion &a = scenes[k].motion, &b = expected[k].motion;
            EXPECT_TRUE(a.pairs == b.pairs && a.translated == b.translated && a.dx == b.dx &&
                        a.dy == b.dy)
                << parts << " parts, scene " << k;
        }
    }
}

}  // namespace
}  // namespace bd::cli
