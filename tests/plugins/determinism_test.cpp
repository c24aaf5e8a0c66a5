// The five plug-ins give the same bytes whatever runs them: one table over
// plug-in x SIMD level x thread count x pitch x frame size. Every run is
// compared with the scalar kernels on one thread with a padded pitch.
// A frame taller than a few bands (filters/band.h) makes the threads share
// the band queue; sizes that are not multiples of 8 leave uncovered edges;
// full-range samples drive every saturation and wrap. This is also the
// ThreadSanitizer's case for the filters.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/session.h"
#include "tests/fuzz/plugin_list.h"
#include "transforms/block_filter.h"

namespace bd::test {
namespace {

using host::Frame;
using host::Plugin;
using host::Session;

struct Size {
    int w, h;
    bool full_range;  // arbitrary 16-bit samples instead of nominal noise
};
const Size kSizes[] = {
    {45, 29, false}, {45, 29, true}, {64, 32, false},
    {333, 207, true},   // block rows of more than 32 blocks, in parts (band_blocks.h)
    {96, 600, false},   // ten bands for two threads
};

// A gradient with noise that changes from frame to frame and a square
// that moves, so that the temporal reducers take both blend paths.
std::vector<Frame> make_clip(const Size& s, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Frame> clip;
    for (int n = 0; n < 3; ++n) {
        Frame f(s.w, s.h);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                if (s.full_range) {
                    f.at(x, y) = {static_cast<int16_t>(rng()), static_cast<int16_t>(rng()),
                                  static_cast<int16_t>(rng())};
                    continue;
                }
                const bool square = x >= 5 * n && x < 5 * n + 12 && y >= 3 && y < 15;
                const int noise = static_cast<int>(rng() % 161) - 80;
                f.at(x, y) = {static_cast<int16_t>((square ? 3800 : 500 + 5 * x + 3 * y) + noise),
                              static_cast<int16_t>(-300 + 4 * x + noise / 2),
                              static_cast<int16_t>(200 - 2 * y + noise)};
            }
        clip.push_back(std::move(f));
    }
    return clip;
}

struct Runner {
    unsigned cpu_mask;
    int threads;
    int padding;  // pixels past the width in each host image row
};

// n_shift 9 and every other track at a value drawn within its bounds, the
// same for every run of a plug-in; the call order goes back a frame, which
// restarts the temporal history.
std::vector<Frame> run(const LinkedPlugin& lp, const std::vector<Frame>& clip, const Runner& r) {
    set_cpu_mask(r.cpu_mask);
    auto plugin = Plugin::from_table(lp.table(), lp.name);
    const FilterTable& t = plugin->table();
    Session session(*plugin, r.threads);
    std::mt19937 rng(42);
    for (int i = 1; i < t.track_count; ++i)
        session.set_track_unchecked(
            i, t.track_minimums[i] +
                   static_cast<int>(rng() % static_cast<unsigned>(t.track_maximums[i] -
                                                                  t.track_minimums[i] + 1)));
    session.set_track("n_shift", 9);
    session.set_pitch_padding(r.padding);
    session.set_frames(clip);
    return session.run({0, 1, 2, 1});
}

std::string first_difference(const Frame& got, const Frame& want) {
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) {
            const YcPixel a = got.at(x, y), b = want.at(x, y);
            if (a.y != b.y || a.cb != b.cb || a.cr != b.cr)
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    return "";
}

class Determinism : public testing::TestWithParam<LinkedPlugin> {
protected:
    void TearDown() override { set_cpu_mask(~0u); }
};

TEST_P(Determinism, SameBytesForEveryLevelThreadCountPitchAndSize) {
    const LinkedPlugin& lp = GetParam();
    // The levels this machine has, each once (a mask beyond it selects the
    // best level below).
    std::vector<unsigned> levels;
    std::set<std::string> seen = {"scalar"};
    for (unsigned mask : {unsigned{kCpuSse2}, kCpuSse2 | kCpuAvx2, ~0u}) {
        set_cpu_mask(mask);
        if (seen.insert(block_kernels().name).second) levels.push_back(mask);
    }
    set_cpu_mask(0);
    ASSERT_STREQ(block_kernels().name, "scalar");
    if (levels.empty()) std::printf("note: no SIMD level on this machine; scalar only\n");

    std::vector<Runner> runs;
    for (unsigned mask : levels) runs.push_back({mask, 2, 16});
    for (int threads : {1, 3, 7}) runs.push_back({~0u, threads, 16});
    for (int padding : {0, 1, 37}) runs.push_back({~0u, 2, padding});

    uint32_t seed = 0;
    for (const Size& s : kSizes) {
        const std::vector<Frame> clip = make_clip(s, ++seed);
        const std::vector<Frame> reference = run(lp, clip, {0, 1, 16});
        const std::string where = std::string(lp.name) + " " + std::to_string(s.w) + "x" +
                                  std::to_string(s.h) + (s.full_range ? " full range" : "");
        // The filter acts: a run that passed the clip through would prove
        // nothing. (On full-range noise every pixel moves, and a temporal
        // reducer may pass a frame as it is.)
        if (!s.full_range) {
            EXPECT_NE(reference[2], clip[2]) << where;
        }
        for (const Runner& r : runs) {
            const std::vector<Frame> out = run(lp, clip, r);
            ASSERT_EQ(out.size(), reference.size());
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(first_difference(out[i], reference[i]), "")
                    << where << ", call " << i << ": " << block_kernels().name << " on "
                    << r.threads << " threads, pitch width + " << r.padding
                    << " differs from scalar on 1 thread, pitch width + 16";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Plugins, Determinism, testing::ValuesIn(linked_plugins()),
                         [](const testing::TestParamInfo<LinkedPlugin>& info) {
                             return std::string(info.param.name);
                         });

// Each plug-in runs its own transform and rules: no two give the same
// output for the same clip and settings.
TEST(Determinism, EveryPluginFiltersItsOwnWay) {
    const std::vector<Frame> clip = make_clip({64, 32, false}, 7);
    std::vector<std::vector<Frame>> outputs;
    for (const LinkedPlugin& lp : linked_plugins()) outputs.push_back(run(lp, clip, {~0u, 2, 16}));
    for (size_t a = 0; a < outputs.size(); ++a)
        for (size_t b = a + 1; b < outputs.size(); ++b)
            EXPECT_NE(outputs[a][2], outputs[b][2])
                << linked_plugins()[a].name << " and " << linked_plugins()[b].name;
}

}  // namespace
}  // namespace bd::test
