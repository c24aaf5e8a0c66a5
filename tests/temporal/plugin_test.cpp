// Both temporal reducers through the host layer: the modules, the
// continuity of the frame sequence, frame sizes, motion, track bounds and
// the history's lifetime. (Their tables and determinism: tests/plugins.)
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/session.h"
#include "temporal/temporal.h"

namespace bd {
namespace {

using host::Frame;
using host::Plugin;
using host::Session;

struct VariantInfo {
    FilterTable* (*table)();
    const char* name;
    const char* module;  // the built plug-in file
};
const VariantInfo kVariants[] = {{bd_brackmoor_table, "Brackmoor", BD_BRACKMOOR_MODULE},
                                 {bd_gorsevale_table, "Gorsevale", BD_GORSEVALE_MODULE}};

std::unique_ptr<Plugin> plugin_of(const VariantInfo& v) {
    return Plugin::from_table(v.table(), v.name);
}

Frame flat(int w, int h, YcPixel v) {
    Frame f(w, h);
    for (auto& p : f.pixels) p = v;
    return f;
}

// A picture with a gradient, noise that changes from frame to frame and a
// bright square that moves, so that both blend paths occur.
std::vector<Frame> noisy_clip(int w, int h, int frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 40.0);
    std::vector<Frame> clip;
    for (int n = 0; n < frames; ++n) {
        Frame f(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool square = x >= 3 * n && x < 3 * n + 10 && y >= 2 && y < 12;
                const int base = square ? 3800 : 600 + 30 * x + 20 * y;
                f.at(x, y) = {static_cast<int16_t>(base + noise(rng)),
                              static_cast<int16_t>(-200 + 10 * x + noise(rng)),
                              static_cast<int16_t>(150 - 8 * y + noise(rng))};
            }
        clip.push_back(std::move(f));
    }
    return clip;
}

using Settings = std::map<std::string, int>;

std::vector<Frame> run(const VariantInfo& v, std::vector<Frame> clip, const Settings& settings,
                       int threads = 2, int padding = 16) {
    auto plugin = plugin_of(v);
    Session session(*plugin, threads);
    for (const auto& [name, value] : settings) {
        if (name == "threshold_check")
            session.set_check(name, value);
        else
            session.set_track(name, value);
    }
    session.set_pitch_padding(padding);
    session.set_frames(std::move(clip));
    return session.run_all();
}

// The plug-in file, loaded as the editor loads it, filters as the linked table does.
TEST(TemporalModule, LoadedFileMatchesLinkedTable) {
    const Settings settings = {{"n_shift", 5}, {"step_back", 1}, {"threshold", 80}};
    for (const VariantInfo& v : kVariants) {
        SCOPED_TRACE(v.module);
        const auto clip = noisy_clip(30, 21, 4, 8);
        auto loaded = Plugin::load(v.module);
        EXPECT_STREQ(loaded->table().display_name, v.name);
        Session session(*loaded, 2);
        for (const auto& [name, value] : settings) session.set_track(name, value);
        session.set_frames(clip);
        EXPECT_EQ(session.run_all(), run(v, clip, settings));
    }
}

// Frame n is flat 1000 + 100 n (y). A filtered frame blends towards the
// history and so differs from its input; a reset frame is its input.
struct ContinuityCase {
    const char* what;
    std::vector<int> order;
    std::set<int> marked, unsaved;
    bool last_filtered;
};

TEST(TemporalContinuity, ResetsUnlessTheSequenceContinues) {
    const ContinuityCase cases[] = {
        {"first call", {5}, {}, {}, false},
        {"same frame again", {3, 3}, {}, {}, false},
        {"next frame", {3, 4}, {}, {}, true},
        {"next frame, marked", {3, 4}, {4}, {}, false},
        {"frame after next, the one between left out", {3, 5}, {}, {4}, true},
        {"frame after next, the one between output", {3, 5}, {}, {}, false},
        {"frame after next, marked itself", {3, 5}, {5}, {4}, true},
        {"three ahead", {3, 6}, {}, {4, 5}, false},
        {"going back", {5, 4}, {}, {}, false},
        {"a reset, then the next frame", {3, 3, 4}, {}, {}, true},
        {"from frame 0", {0, 1}, {}, {}, true},
    };
    for (const VariantInfo& v : kVariants) {
        for (const ContinuityCase& c : cases) {
            SCOPED_TRACE(std::string(v.name) + ": " + c.what);
            std::vector<Frame> clip;
            for (int n = 0; n < 8; ++n)
                clip.push_back(flat(16, 16, {static_cast<int16_t>(1000 + 100 * n), 0, 0}));
            auto plugin = plugin_of(v);
            Session session(*plugin, 2);
            session.set_track("threshold", 0);
            session.set_marked(c.marked);
            session.set_unsaved(c.unsaved);
            session.set_frames(clip);
            const std::vector<Frame> out = session.run(c.order);
            EXPECT_EQ(out.front(), clip[static_cast<size_t>(c.order.front())]);
            EXPECT_EQ(out.back() == clip[static_cast<size_t>(c.order.back())], !c.last_filtered);
        }
    }
}

// A flat difference survives the block transforms unchanged (only a DC), so
// every pixel sees D = n_shift * v when each shift contributes exactly once;
// the still blend then gives the same value everywhere. Missing or doubled
// contributions at the uncovered edges of sizes that are not multiples of 8
// change the result.
TEST(TemporalFrameSizes, FlatDifferenceBlendsAlike) {
    const struct { int w, h; } sizes[] = {{8, 8}, {16, 16}, {17, 9}, {7, 5}, {1, 1}, {33, 18}};
    const YcPixel hist = {1000, -500, 0};
    const YcPixel in = {1000 + 16 * 3, -500 - 16 * 5, 2 * 16 + 7};  // v = 3, -5, 2
    const int v[3] = {3, -5, 2};
    const int s[3] = {15, 20, 20};
    auto blend = [&](int c, int16_t i, int16_t h) {
        const int k = v[c] * v[c] + 1;  // (n v)^2 / n^2 + 1
        return static_cast<int16_t>((i * k + h * s[c]) / (k + s[c]));
    };
    const YcPixel want = {blend(0, in.y, hist.y), blend(1, in.cb, hist.cb),
                          blend(2, in.cr, hist.cr)};
    for (const VariantInfo& variant : kVariants) {
        for (const auto& size : sizes) {
            for (int n_shift : {0, 1, 5, 64}) {
                SCOPED_TRACE(std::string(variant.name) + " " + std::to_string(size.w) + "x" +
                             std::to_string(size.h) + " n_shift " + std::to_string(n_shift));
                const auto out =
                    run(variant, {flat(size.w, size.h, hist), flat(size.w, size.h, in)},
                        {{"n_shift", n_shift}, {"threshold", 0}, {"chroma_str2", 20}});
                EXPECT_EQ(out[1], flat(size.w, size.h, want));
            }
        }
    }
}

// threshold_check shows moving pixels black, but the history keeps their
// value: the next, unchanged frame is still, so it comes out as its input.
// With the threshold track at 0 the same jump takes the still path.
TEST(TemporalMotion, ThresholdCheckAndThresholdZero) {
    const YcPixel a = {500, 100, -100}, b = {3000, -900, 800};
    for (const VariantInfo& v : kVariants) {
        SCOPED_TRACE(v.name);
        const std::vector<Frame> clip = {flat(20, 12, a), flat(20, 12, b), flat(20, 12, b)};
        const auto black = run(v, clip, {{"threshold", 1}, {"threshold_check", 1}});
        EXPECT_EQ(black[1], flat(20, 12, {0, 0, 0}));
        EXPECT_EQ(black[2], clip[2]);

        const auto still = run(v, clip, {{"threshold", 0}, {"threshold_check", 1}});
        EXPECT_NE(still[1], clip[1]);
        EXPECT_NE(still[1], flat(20, 12, {0, 0, 0}));
    }
}

// Near the end of the clip the host hands out the last frame for the frames
// beyond it; a moving pixel is then smoothed with copies of itself.
TEST(TemporalMotion, StepBackPastTheLastFrame) {
    for (const VariantInfo& v : kVariants) {
        SCOPED_TRACE(v.name);
        const auto clip = noisy_clip(24, 16, 3, 11);
        const auto out = run(v, clip, {{"threshold", 1}, {"step_back", 5}, {"n_shift", 3}});
        ASSERT_EQ(out.size(), 3u);
        // The last frame differs from the one before nearly everywhere, so
        // almost every pixel moves and comes out as its input.
        int same = 0;
        for (size_t i = 0; i < out[2].pixels.size(); ++i) {
            const YcPixel &o = out[2].pixels[i], &c = clip[2].pixels[i];
            same += o.y == c.y && o.cb == c.cb && o.cr == c.cr;
        }
        EXPECT_GT(same, static_cast<int>(out[2].pixels.size() * 9 / 10));
    }
}

// Track values beyond their bounds act as the nearest bound.
TEST(TemporalTracks, OutOfBoundsValuesAreClamped) {
    for (const VariantInfo& v : kVariants) {
        SCOPED_TRACE(v.name);
        const auto clip = noisy_clip(26, 19, 4, 5);
        auto run_with = [&](const std::vector<int>& tracks) {
            auto plugin = plugin_of(v);
            Session session(*plugin, 2);
            for (size_t i = 0; i < tracks.size(); ++i)
                session.set_track_unchecked(static_cast<int>(i), tracks[i]);
            session.set_frames(clip);
            return session.run_all();
        };
        EXPECT_EQ(run_with({1000, -3, 70000, 0, 51, 9999, 6}),
                  run_with({64, 1, 50, 1, 50, 200, 5}));
        EXPECT_EQ(run_with({-1, 1, 1, 1, 1, -5, -1}), run_with({0, 1, 1, 1, 1, 0, 0}));
    }
}

// After filter_exit the history is gone: a frame that would continue the
// sequence restarts it instead of reading freed memory. Calling filter_exit
// before any frame or twice is harmless.
TEST(TemporalLifecycle, ExitBeforeFramesTwiceAndBetweenFrames) {
    for (const VariantInfo& v : kVariants) {
        SCOPED_TRACE(v.name);
        FilterTable* t = v.table();
        EXPECT_EQ(t->exit_proc(t), 1);
        EXPECT_EQ(t->exit_proc(t), 1);

        const auto clip = noisy_clip(16, 16, 5, 1);
        auto plugin = plugin_of(v);
        {
            Session first(*plugin, 2);
            first.set_frames(clip);
            first.run({2});
        }  // finish() calls filter_exit
        Session second(*plugin, 2);
        second.set_frames(clip);
        EXPECT_EQ(second.process(3), clip[3]);
        EXPECT_NE(second.process(4), clip[4]);
        second.finish();
        EXPECT_EQ(t->exit_proc(t), 1);
    }
}

// A continuing frame of another size than the history restarts it.
TEST(TemporalLifecycle, GeometryChangeMidSequenceResets) {
    for (const VariantInfo& v : kVariants) {
        SCOPED_TRACE(v.name);
        auto plugin = plugin_of(v);
        const auto wide = noisy_clip(40, 16, 4, 2);
        const auto narrow = noisy_clip(16, 24, 5, 4);
        Session a(*plugin, 2);
        a.set_frames(wide);
        a.run({1, 2});
        Session b(*plugin, 2);
        b.set_frames(narrow);
        EXPECT_EQ(b.process(3), narrow[3]);
        EXPECT_NE(b.process(4), narrow[4]);
    }
}

}  // namespace
}  // namespace bd
