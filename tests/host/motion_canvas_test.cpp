// The wrapped canvas: placing and cutting out, the margin's fill, the
// placements a motion gives, and a chain run on it.
#include "host/motion_canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/global_motion.h"
#include "host/chain.h"
#include "smoother/smoother.h"
#include "temporal/temporal.h"

namespace bd::host {
namespace {

std::vector<int16_t> numbered(int w, int h) {
    std::vector<int16_t> v(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(i + 1);
    return v;
}

TEST(MotionCanvas, CuttingOutGivesThePlacedImageBack) {
    struct Case {
        int w, h, cw, ch, px, py;
    };
    const Case cases[] = {
        {17, 9, 33, 25, 0, 0},  {17, 9, 33, 25, 16, 16}, {17, 9, 33, 25, 32, 24},
        {17, 9, 33, 25, 20, 3}, {1, 1, 17, 17, 16, 0},   {64, 48, 80, 64, 79, 63},
        {17, 9, 17, 9, 5, 7},  // no margin: a pure rotation of rows and columns
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.px << "," << c.py);
        const std::vector<int16_t> image = numbered(c.w, c.h);
        std::vector<int16_t> canvas(static_cast<size_t>(c.cw) * c.ch, -1);
        place_on_canvas(image.data(), c.w, c.h, canvas.data(), c.cw, c.ch, {c.px, c.py});
        for (int16_t v : canvas) EXPECT_GT(v, 0);  // every canvas pixel written
        std::vector<int16_t> back(image.size(), -1);
        cut_from_canvas(canvas.data(), c.cw, c.ch, {c.px, c.py}, back.data(), c.w, c.h);
        EXPECT_EQ(back, image);

        // The same for YC pixels.
        Frame yc(c.w, c.h), yc_canvas(c.cw, c.ch), yc_back(c.w, c.h);
        for (size_t i = 0; i < image.size(); ++i)
            yc.pixels[i] = {image[i], static_cast<int16_t>(-image[i]),
                            static_cast<int16_t>(image[i] / 2)};
        place_on_canvas(yc.pixels.data(), c.w, c.h, yc_canvas.pixels.data(), c.cw, c.ch,
                        {c.px, c.py});
        cut_from_canvas(yc_canvas.pixels.data(), c.cw, c.ch, {c.px, c.py}, yc_back.pixels.data(),
                        c.w, c.h);
        EXPECT_TRUE(yc_back == yc);
    }
}

TEST(MotionCanvas, TheMarginCopiesTheNearestEdge) {
    // A 4x2 image at (6, 1) on a 8x6 canvas: columns 6, 7, 0, 1 are the
    // image's; 2 and 3 copy its last column, 4 and 5 its first (which follows
    // on the wrapped canvas). Rows 1, 2 are the image's; 3, 4 copy its last row,
    // 5 and 0 its first.
    const std::vector<int16_t> image = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<int16_t> canvas(48);
    place_on_canvas(image.data(), 4, 2, canvas.data(), 8, 6, {6, 1});
    const std::vector<int16_t> top = {3, 4, 4, 4, 1, 1, 1, 2};
    const std::vector<int16_t> bottom = {7, 8, 8, 8, 5, 5, 5, 6};
    const std::vector<int16_t>* rows[6] = {&top, &top, &bottom, &bottom, &bottom, &top};
    for (int y = 0; y < 6; ++y)
        EXPECT_EQ(std::vector<int16_t>(canvas.begin() + y * 8, canvas.begin() + y * 8 + 8),
                  *rows[y])
            << "row " << y;
}

TEST(MotionCanvas, PlacementsFollowTheMotionInWholePixels) {
    CanvasPath path;
    auto step = [&](double dx, double dy, bool reliable, bool restart = false) {
        path.advance({dx, dy, reliable}, restart);
        return path.placement(100, 50);
    };
    EXPECT_EQ(step(0, 0, false, true), (Placement{0, 0}));
    // Half a pixel a frame: the frame moves against it every other frame.
    EXPECT_EQ(step(0.5, 0, true), (Placement{0, 0}));
    EXPECT_EQ(step(0.5, 0, true), (Placement{99, 0}));
    EXPECT_EQ(step(0.5, 0, true), (Placement{99, 0}));
    EXPECT_EQ(step(0.5, 0, true), (Placement{98, 0}));
    // Downwards content moves the frame up, wrapping.
    EXPECT_EQ(step(0, 3, true), (Placement{98, 47}));
    // An unreliable motion keeps the placement.
    EXPECT_EQ(step(25, 25, false), (Placement{98, 47}));
    // A subsampled plane's canvas moves at half the rate, rounded on its own.
    EXPECT_EQ(path.placement(60, 40, 2, 2), (Placement{59, 39}));
    EXPECT_EQ(step(-7, 1, true, true), (Placement{0, 0}));
    // Nothing a tracker could say overflows or escapes the canvas.
    for (double v : {1e300, -1e300, std::nan("")}) {
        const Placement p = step(v, v, true);
        EXPECT_TRUE(p.x >= 0 && p.x < 100 && p.y >= 0 && p.y < 50);
    }
}

// A textured picture panning by (vx, vy) pixels a frame, clean and with
// noise in every plane.
struct Pan {
    std::vector<Frame> clean, noisy;
};
Pan pan_clip(int frames, int width, int height, int vx, int vy) {
    Pan out;
    uint32_t seed = 777;
    for (int n = 0; n < frames; ++n) {
        Frame clean(width, height), noisy(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double u = x - vx * n, v = y - vy * n;
                const double t = 500 * std::sin(0.13 * u + 0.07 * v) +
                                 300 * std::sin(0.05 * u - 0.11 * v + 1) +
                                 200 * std::sin(0.31 * u + 0.23 * v + 2) +
                                 150 * std::sin(0.017 * u * u / 64 + 0.4 * v);
                const YcPixel c{static_cast<int16_t>(2048 + t), static_cast<int16_t>(t / 4),
                                static_cast<int16_t>(-t / 5)};
                clean.at(x, y) = c;
                YcPixel& p = noisy.at(x, y);
                p = c;
                for (int16_t YcPixel::*plane : {&YcPixel::y, &YcPixel::cb, &YcPixel::cr}) {
                    seed = seed * 1664525u + 1013904223u;
                    p.*plane = static_cast<int16_t>(p.*plane + static_cast<int>(seed >> 25) - 64);
                }
            }
        out.clean.push_back(std::move(clean));
        out.noisy.push_back(std::move(noisy));
    }
    return out;
}

double squared_error(const Frame& a, const Frame& b) {
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const double d = a.pixels[i].y - b.pixels[i].y;
        sum += d * d;
    }
    return sum / static_cast<double>(a.pixels.size());
}

TEST(ChainOnACanvas, FollowingAPanGivesTheTemporalStageItsHistoryBack) {
    auto brackmoor = Plugin::from_table(bd_brackmoor_table(), "Brackmoor");
    const Pan pan = pan_clip(12, 96, 64, 3, -1);
    double error[2] = {0, 0};
    for (int follow = 0; follow < 2; ++follow) {
        Chain chain({{brackmoor.get(), {}}}, 1);
        if (follow) chain.follow_motion(std::make_unique<analysis::CameraTracker>());
        MemoryFrameSource source(pan.noisy);
        chain.set_source(source);
        Frame out;
        for (int n = 0; n < 12; ++n) {
            chain.process(n, out);
            ASSERT_EQ(out.width, 96);
            ASSERT_EQ(out.height, 64);
            if (n >= 4) error[follow] += squared_error(out, pan.clean[static_cast<size_t>(n)]);
        }
    }
    // The history blends only where the picture stands still: without the
    // canvas, nearly nowhere (it measured 0.22 of the error without).
    EXPECT_LT(error[1], 0.5 * error[0]) << error[1] << " against " << error[0];
}

TEST(ChainOnACanvas, SameBytesOnAnyThreadCountAndFromAMarkedFrameOn) {
    auto loamwick = Plugin::from_table(bd_loamwick_table(), "Loamwick");
    auto brackmoor = Plugin::from_table(bd_brackmoor_table(), "Brackmoor");
    const Pan pan = pan_clip(12, 80, 64, 2, 1);
    auto run = [&](int threads, int first) {
        Chain chain({{brackmoor.get(), {}}, {loamwick.get(), {}}}, threads);
        chain.follow_motion(std::make_unique<analysis::CameraTracker>());
        MemoryFrameSource source(pan.noisy);
        chain.set_source(source);
        chain.set_marked({6});
        std::vector<Frame> frames;
        for (int n = first; n < 12; ++n) {
            frames.emplace_back();
            chain.process(n, frames.back());
        }
        return frames;
    };
    const std::vector<Frame> one = run(1, 0);
    EXPECT_TRUE(run(2, 0) == one);
    EXPECT_TRUE(run(3, 0) == one);
    // A run that starts at the marked frame (a segment of a split run).
    const std::vector<Frame> from_mark = run(2, 6);
    EXPECT_TRUE(from_mark == std::vector<Frame>(one.begin() + 6, one.end()));
}

}  // namespace
}  // namespace bd::host
