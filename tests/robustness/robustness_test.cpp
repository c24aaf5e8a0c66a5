// Hostile input for the five plug-ins, run in-process through the host
// layer, which checks after every call that nothing was written outside the
// visible images. Under ASan+UBSan the same cases catch reads out of bounds
// and overflowing arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/session.h"
#include "tests/fuzz/plugin_list.h"

namespace {

using bd::YcPixel;
using bd::host::Frame;
using bd::host::Plugin;
using bd::host::Session;
using bd::test::LinkedPlugin;

enum class Fill { kMin, kMax, kAlternating, kFullRange, kNominal };

const char* fill_name(Fill f) {
    switch (f) {
        case Fill::kMin: return "all -32768";
        case Fill::kMax: return "all 32767";
        case Fill::kAlternating: return "alternating extremes";
        case Fill::kFullRange: return "random full range";
        default: return "random nominal";
    }
}

std::vector<Frame> make_clip(int w, int h, int count, Fill fill, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Frame> clip;
    for (int n = 0; n < count; ++n) {
        Frame f(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int16_t s[3];
                for (int c = 0; c < 3; ++c) {
                    switch (fill) {
                        case Fill::kMin: s[c] = -32768; break;
                        case Fill::kMax: s[c] = 32767; break;
                        case Fill::kAlternating:
                            s[c] = ((x + y + n + c) & 1) ? int16_t{32767} : int16_t{-32768};
                            break;
                        case Fill::kFullRange: s[c] = static_cast<int16_t>(rng()); break;
                        default:
                            s[c] = static_cast<int16_t>(c == 0 ? rng() % 4097 : rng() % 4097 - 2048);
                    }
                }
                f.at(x, y) = {s[0], s[1], s[2]};
            }
        clip.push_back(std::move(f));
    }
    return clip;
}

std::unique_ptr<Plugin> load(const LinkedPlugin& lp) {
    return Plugin::from_table(lp.table(), lp.name);
}

// Every size from 1x1 to 17x17 (below, at and just past one and two blocks)
// with the extreme samples; a HostError or a sanitizer report fails.
TEST(Robustness, EverySizeUpTo17WithExtremeSamples) {
    const Fill fills[] = {Fill::kMin, Fill::kMax, Fill::kAlternating, Fill::kFullRange};
    for (const LinkedPlugin& lp : bd::test::linked_plugins()) {
        auto plugin = load(lp);
        for (int h = 1; h <= 17; ++h)
            for (int w = 1; w <= 17; ++w) {
                // 1 to 8 threads, so that some get no row or no block row.
                Session s(*plugin, 1 + (w * h) % 8);
                // The temporal reducers also read the following frames,
                // past the clip's end.
                if (lp.temporal) s.set_track("step_back", 5);
                for (Fill fill : fills) {
                    SCOPED_TRACE(std::string(lp.name) + " " + std::to_string(w) + "x" +
                                 std::to_string(h) + " " + fill_name(fill));
                    auto clip = make_clip(w, h, 3, fill, static_cast<uint32_t>(w * 31 + h));
                    s.set_frames(clip);
                    auto out = s.run_all();
                    if (lp.temporal) {
                        EXPECT_EQ(out[0], clip[0]) << "a first frame passes through";
                    }
                }
            }
    }
}

// All 64 grids on small odd sizes, where most grids cover no whole block.
TEST(Robustness, AllGridsOnSmallSizes) {
    const int sizes[] = {1, 7, 8, 9, 16, 17};
    for (const LinkedPlugin& lp : bd::test::linked_plugins()) {
        auto plugin = load(lp);
        for (int h : sizes)
            for (int w : sizes) {
                SCOPED_TRACE(std::string(lp.name) + " " + std::to_string(w) + "x" + std::to_string(h));
                Session s(*plugin, 2);
                s.set_track("n_shift", 64);
                s.set_frames(make_clip(w, h, 2, Fill::kFullRange, static_cast<uint32_t>(w + 100 * h)));
                s.run_all();
            }
    }
}

// n_shift 64 with random settings on a 40x24 clip; half the runs also hand
// the plug-in values outside the tracks' bounds, which it must clamp.
TEST(Robustness, AllGridsWithRandomTracks) {
    std::mt19937 rng(2024);
    for (const LinkedPlugin& lp : bd::test::linked_plugins()) {
        auto plugin = load(lp);
        const bd::FilterTable& t = plugin->table();
        for (int run = 0; run < 6; ++run) {
            SCOPED_TRACE(std::string(lp.name) + " run " + std::to_string(run));
            Session s(*plugin, 3);
            for (int i = 1; i < t.track_count; ++i) {
                int lo = t.track_minimums[i], hi = t.track_maximums[i];
                int v = lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1));
                if (run % 2) v = static_cast<int>(rng());
                s.set_track_unchecked(i, v);
            }
            s.set_track_unchecked(0, run % 2 ? 64 + static_cast<int>(rng() % 1000) : 64);
            if (t.check_count > 0) s.set_check(t.check_names[0], run & 2 ? 1 : 0);
            s.set_frames(make_clip(40, 24, 6, run < 3 ? Fill::kNominal : Fill::kFullRange, rng()));
            s.run({0, 1, 2, 3, 5, 4, 5});
        }
    }
}

std::vector<LinkedPlugin> temporal_plugins() {
    std::vector<LinkedPlugin> list;
    for (const LinkedPlugin& lp : bd::test::linked_plugins())
        if (lp.temporal) list.push_back(lp);
    return list;
}

// A frame that continues the sequence but has another geometry than the
// history restarts it: its output is its input.
TEST(TemporalRobustness, GeometryChangeInMidSequence) {
    struct Step {
        int w, h;
    };
    const Step steps[] = {{24, 16}, {16, 24}, {1, 1}, {33, 9}, {9, 33}, {24, 16}};
    for (const LinkedPlugin& lp : temporal_plugins()) {
        SCOPED_TRACE(lp.name);
        auto plugin = load(lp);
        Session s(*plugin, 2);
        s.set_track("n_shift", 8);
        s.set_track("step_back", 2);
        int n = 0;
        for (const Step& st : steps) {
            // Frames n and n+1 of a new geometry; the clip is long enough that
            // n is a valid frame number of it.
            auto clip = make_clip(st.w, st.h, n + 2, Fill::kNominal, static_cast<uint32_t>(n));
            s.set_frames(clip);
            EXPECT_EQ(s.process(n), clip[n]) << st.w << "x" << st.h << " at frame " << n;
            s.process(n + 1);
            n += 2;
        }
    }
}

// Thousands of resets (repeats, seeks back and forth, marked frames) on
// small frames, with the frame size changing now and then; ASan reports any
// history that is leaked or used after it was freed.
TEST(TemporalRobustness, ThousandsOfResets) {
    for (const LinkedPlugin& lp : temporal_plugins()) {
        SCOPED_TRACE(lp.name);
        auto plugin = load(lp);
        Session s(*plugin, 1);
        s.set_track("n_shift", 0);
        auto clip = make_clip(8, 8, 16, Fill::kFullRange, 7);
        s.set_frames(clip);
        s.set_marked({5, 11});
        std::mt19937 rng(5);
        for (int i = 0; i < 3000; ++i) {
            if (i % 500 == 499) {
                clip = make_clip(1 + i % 13, 8 - i % 7, 16, Fill::kFullRange, static_cast<uint32_t>(i));
                s.set_frames(clip);
            }
            int n = static_cast<int>(rng() % 16);
            s.process(n);
            // A repeat always resets and passes the input through.
            ASSERT_EQ(s.process(n), clip[static_cast<size_t>(n)]) << "call " << i << " frame " << n;
        }
        EXPECT_EQ(s.stats().calls, 6000);
    }
}

// filter_exit before any frame and twice in a row, through the session and
// directly; then a new session starts afresh: its first frame resets even
// when its number continues the sequence of the last session.
TEST(TemporalRobustness, ExitBeforeAnyFrameAndTwice) {
    for (const LinkedPlugin& lp : temporal_plugins()) {
        SCOPED_TRACE(lp.name);
        auto plugin = load(lp);
        auto clip = make_clip(19, 11, 6, Fill::kNominal, 3);
        {
            Session s(*plugin, 2);
            s.finish();
            s.finish();
        }
        bd::FilterTable handle = plugin->table();
        ASSERT_NE(handle.exit_proc, nullptr);
        EXPECT_EQ(handle.exit_proc(&handle), 1);
        EXPECT_EQ(handle.exit_proc(&handle), 1);
        {
            Session s(*plugin, 2);
            s.set_frames(clip);
            s.run({0, 1, 2});
            s.finish();
            EXPECT_EQ(handle.exit_proc(&handle), 1);
        }
        Session s(*plugin, 2);
        s.set_frames(clip);
        EXPECT_EQ(s.process(3), clip[3]) << "history used after filter_exit";
        s.process(4);
    }
}

}  // namespace
