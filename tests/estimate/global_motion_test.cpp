// The global motion estimator on synthetic pictures moved by known amounts.
#include "analysis/global_motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

namespace bd::analysis {
namespace {

// A picture with texture at many scales and no period: a sum of sinusoids of
// unrelated frequencies and directions, sampled anywhere (so a sub-pixel shift
// is exact), in host luma units (16 per 8-bit level).
struct Texture {
    struct Wave {
        double fx, fy, phase, amplitude;
    };
    std::vector<Wave> waves;
    explicit Texture(unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0, 1);
        for (int k = 0; k < 24; ++k) {
            const double f = 0.04 + 0.5 * u(rng) * u(rng);
            const double a = 6.2831853 * u(rng);
            waves.push_back(
                {f * std::cos(a), f * std::sin(a), 6.2831853 * u(rng), 16 * 12 * u(rng)});
        }
    }
    double at(double x, double y) const {
        double v = 16 * 128;
        for (const Wave& w : waves) v += w.amplitude * std::sin(w.fx * x + w.fy * y + w.phase);
        return v;
    }
};

host::Frame picture(int w, int h, const Texture& t, double dx, double dy, double sigma = 0,
                    unsigned seed = 1) {
    host::Frame f(w, h);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 16 * sigma);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f.at(x, y).y = static_cast<int16_t>(std::lround(t.at(x - dx, y - dy) + noise(rng)));
    return f;
}

Motion between(const host::Frame& a, const host::Frame& b) {
    GlobalMotion g;
    EXPECT_EQ(g.push(LumaView::of(a)).confidence, 0);
    return g.push(LumaView::of(b));
}

struct Shift {
    double dx, dy, sigma, tolerance;
};

TEST(GlobalMotion, FindsShiftsWithNoiseToTheirTolerance) {
    const Texture t(3);
    const Shift cases[] = {
        {0, 0, 0, 0.05},      {3, -2, 0, 0.05},     {-17, 9, 0, 0.05},
        {40, 0, 5, 0.15},     {0, -50, 10, 0.25},   {6, 6, 20, 0.35},
        {2.5, -1.25, 0, 0.2}, {-7.3, 0.6, 5, 0.25}, {0.5, 0.5, 10, 0.3},
    };
    for (const Shift& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy << " sigma " << c.sigma);
        const Motion m = between(picture(320, 192, t, 0, 0, c.sigma, 1),
                                 picture(320, 192, t, c.dx, c.dy, c.sigma, 2));
        EXPECT_NEAR(m.dx, c.dx, c.tolerance);
        EXPECT_NEAR(m.dy, c.dy, c.tolerance);
        EXPECT_GE(m.confidence, 0.8);
    }
}

TEST(GlobalMotion, AMovingObjectDoesNotPullTheBackground) {
    const Texture back(5), object(6);
    auto frame = [&](double bx, double ox, unsigned seed) {
        host::Frame f = picture(320, 192, back, bx, 0, 5, seed);
        // A third of the width, moving the other way.
        for (int y = 40; y < 150; ++y)
            for (int x = 0; x < 110; ++x)
                f.at(static_cast<int>(100 + ox) + x, y).y =
                    static_cast<int16_t>(std::lround(object.at(x, y)));
        return f;
    };
    const Motion m = between(frame(0, 0, 1), frame(4, -8, 2));
    EXPECT_NEAR(m.dx, 4, 0.3);
    EXPECT_NEAR(m.dy, 0, 0.3);
    EXPECT_GE(m.confidence, 0.5);
}

TEST(GlobalMotion, NoTrustWithoutATranslation) {
    const int w = 320, h = 192;
    // A flat picture: nothing to match, so it stands still.
    host::Frame flat(w, h);
    for (auto& p : flat.pixels) p.y = 16 * 100;
    const Motion still = between(flat, flat);
    EXPECT_EQ(still.dx, 0);
    EXPECT_EQ(still.dy, 0);
    EXPECT_LT(still.confidence, GlobalMotion::kReliable);
    // Another scene.
    EXPECT_LT(between(picture(w, h, Texture(1), 0, 0), picture(w, h, Texture(2), 0, 0)).confidence,
              GlobalMotion::kReliable);
    // A zoom of 10 %.
    const Texture t(4);
    host::Frame zoomed(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            zoomed.at(x, y).y = static_cast<int16_t>(
                std::lround(t.at(w / 2 + (x - w / 2) / 1.1, h / 2 + (y - h / 2) / 1.1)));
    EXPECT_LT(between(picture(w, h, t, 0, 0), zoomed).confidence, GlobalMotion::kReliable);
}

TEST(GlobalMotion, FirstFramesRestartsAndNewSizesGiveNoMotion) {
    const Texture t(7);
    GlobalMotion g;
    EXPECT_EQ(g.push(LumaView::of(picture(128, 96, t, 0, 0))).confidence, 0);
    EXPECT_NEAR(g.push(LumaView::of(picture(128, 96, t, 2, 0))).dx, 2, 0.1);
    g.restart();
    const Motion after_restart = g.push(LumaView::of(picture(128, 96, t, 5, 0)));
    EXPECT_EQ(after_restart.dx, 0);
    EXPECT_EQ(after_restart.confidence, 0);
    const Motion new_size = g.push(LumaView::of(picture(96, 96, t, 5, 0)));
    EXPECT_EQ(new_size.dx, 0);
    EXPECT_EQ(new_size.confidence, 0);
    // Too small to hold a block: never a motion, never a fault.
    for (int side : {1, 7, 15}) {
        GlobalMotion tiny;
        tiny.push(LumaView::of(host::Frame(side, side)));
        EXPECT_EQ(tiny.push(LumaView::of(host::Frame(side, side))).confidence, 0);
    }
}

// Measured ahead on a thread of its own, the motions are those of one
// GlobalMotion pushed the same frames: a gap in the frame numbers starts
// again, frames nobody asks for are passed over or forgotten, and a frame
// never pushed is a caller's fault.
TEST(MotionAhead, GivesWhatOneEstimatorGivesInTurn) {
    const Texture t(5);
    const int numbers[] = {0, 1, 2, 4, 5, 6, 7};  // frame 3 never read
    std::vector<host::Frame> frames;
    for (int k = 0; k < 7; ++k) frames.push_back(picture(160, 96, t, 1.5 * k, -k, 2, k));
    std::vector<Motion> expected;
    GlobalMotion one;
    for (int k = 0; k < 7; ++k) {
        if (k > 0 && numbers[k] != numbers[k - 1] + 1) one.restart();
        expected.push_back(one.push(LumaView::of(frames[static_cast<size_t>(k)])));
    }
    MotionAhead ahead;
    for (int k = 0; k < 7; ++k)
        ahead.push(numbers[k], LumaView::of(frames[static_cast<size_t>(k)]));
    for (int k : {1, 2, 4, 6}) {  // frames 1, 2, 5 and 7; 0, 4 and 6 not asked for
        SCOPED_TRACE(numbers[k]);
        if (k == 6) ahead.forget_before(7);  // drops 6, keeps 7
        const Motion m = ahead.motion(numbers[k]);
        const Motion& e = expected[static_cast<size_t>(k)];
        EXPECT_EQ(m.dx, e.dx);
        EXPECT_EQ(m.dy, e.dy);
        EXPECT_EQ(m.confidence, e.confidence);
        EXPECT_EQ(m.residual, e.residual);
    }
    EXPECT_GT(expected[2].confidence, 0.8);
    EXPECT_EQ(expected[3].confidence, 0) << "after the gap";
    EXPECT_THROW(ahead.motion(2), std::logic_error) << "already taken";
    EXPECT_THROW(ahead.motion(9), std::logic_error) << "never pushed";
}

}  // namespace
}  // namespace bd::analysis
