// The three smoothers through the host layer, against a plain model of
// their rules (reference.cpp), and their small rules on their own.
#include "smoother/smoother.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "host/session.h"
#include "smoother/smoother_body.h"
#include "tests/smoother/reference.h"
#include "transforms/dct.h"
#include "transforms/wht.h"

namespace bd::test {
namespace {

using host::Frame;
using host::Plugin;
using host::Session;

// Each entry ties a display name and its filter table to the model's kind, so that the host run
// and reference_smooth can be compared for the same smoother.
struct Named {
    const char* name;
    FilterTable* (*table)();
    Smoother kind;
};

// The order must follow enum Smoother. FlatFramesComeBackScaledDownAndUp indexes this array by the
// enum's value, and FullScaleLumaSaturatesInsteadOfWrapping takes index 1 as Nettlecombe.
const Named kSmoothers[] = {
    {"Loamwick", bd_loamwick_table, Smoother::Loamwick},
    {"Nettlecombe", bd_nettlecombe_table, Smoother::Nettlecombe},
    {"Nettlecombe_light", bd_nettlecombe_light_table, Smoother::NettlecombeLight},
};

constexpr Levels kZeroLevels{};
// 500 is the top of the level range; read_tracks clamps anything above it to 500 (see
// TrackValuesOutsideTheirBoundsAreClamped).
constexpr Levels kMaxLevels{500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500};

// track_defaults[0] is n_shift, so matrixL1..matrixL14 sit at entries 1..14 and move down one
// place into Levels.
Levels default_levels(const Named& s) {
    Levels l{};
    for (int i = 0; i < 14; ++i) l[i] = s.table()->track_defaults[i + 1];
    return l;
}

Levels random_levels(uint32_t seed) {
    std::mt19937 rng(seed);
    Levels l{};
    // The modulo 501 keeps each level within 0..500, the range read_tracks accepts unchanged.
    for (int& v : l) v = static_cast<int>(rng() % 501);
    return l;
}

// Nominal noise (y 0..4095, chroma -2048..2047) over a smooth ramp, or
// arbitrary 16-bit samples ("wild") that drive every saturation point.
Frame noisy_frame(int w, int h, uint32_t seed, bool wild = false) {
    std::mt19937 rng(seed);
    Frame f(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            YcPixel& p = f.at(x, y);
            if (wild) {
                p = {static_cast<int16_t>(rng()), static_cast<int16_t>(rng()),
                     static_cast<int16_t>(rng())};
            } else {
                // n spans -256..256. Cb gets half of it and cr is independent, so the three planes
                // are not copies of one another.
                const int n = static_cast<int>(rng() % 513) - 256;
                // A ramp of 9 per column and 5 per row plus noise, clamped so luma stays within
                // 0..4095 and cb within -2048..2047.
                p.y = static_cast<int16_t>(std::clamp(1200 + 9 * x + 5 * y + n, 0, 4095));
                p.cb = static_cast<int16_t>(std::clamp(-300 + 7 * x - 3 * y + n / 2, -2048, 2047));
                p.cr = static_cast<int16_t>(static_cast<int>(rng() % 4096) - 2048);
            }
        }
    return f;
}

Frame flat_frame(int w, int h, YcPixel p) {
    Frame f(w, h);
    for (YcPixel& q : f.pixels) q = p;
    return f;
}

// Empty if equal, else the first differing pixel.
std::string first_difference(const Frame& got, const Frame& want) {
    // Checked first so that at() is never read past the smaller frame.
    if (got.width != want.width || got.height != want.height) return "sizes differ";
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x) {
            const YcPixel a = got.at(x, y), b = want.at(x, y);
            if (a.y != b.y || a.cb != b.cb || a.cr != b.cr)
                return "pixel (x " + std::to_string(x) + ", y " + std::to_string(y) + "): got " +
                       std::to_string(a.y) + " " + std::to_string(a.cb) + " " +
                       std::to_string(a.cr) + ", want " + std::to_string(b.y) + " " +
                       std::to_string(b.cb) + " " + std::to_string(b.cr);
        }
    // An empty string means the frames match, which is why every test compares against "".
    return {};
}

struct RunOptions {
    int threads = 3;
    // A padding of 16 makes the host pitch wider than the frame, so a pass that strays past the
    // width would show in the output.
    int padding = 16;
};

Frame run_host(const Named& s, const Frame& in, int n_shift, const Levels& levels,
               RunOptions o = {}) {
    // The plug-in is built straight from the linked table; no module file is loaded.
    auto plugin = Plugin::from_table(s.table(), s.name);
    Session session(*plugin, o.threads);
    session.set_track("n_shift", n_shift);
    // levels[i] goes to the track named matrixL(i + 1), the same shift by one as in
    // default_levels.
    for (int i = 0; i < 14; ++i) session.set_track("matrixL" + std::to_string(i + 1), levels[i]);
    session.set_pitch_padding(o.padding);
    session.set_frames({in});
    return session.process(0);
}

// ---- the modules ----

#ifdef BD_SMOOTHER_MODULE_DIR
// The built plug-in files export the same tables and filter the same way.
TEST(SmootherTable, ModulesExportTheirTable) {
    const Frame in = noisy_frame(24, 17, 5);
    for (const Named& s : kSmoothers) {
        SCOPED_TRACE(s.name);
        auto plugin = Plugin::load(std::string(BD_SMOOTHER_MODULE_DIR) + "/" + s.name + ".so");
        EXPECT_STREQ(plugin->table().display_name, s.name);
        // Only n_shift is set, so every level keeps its default; that is why the comparison run
        // uses default_levels(s).
        Session session(*plugin, 2);
        session.set_track("n_shift", 5);
        session.set_frames({in});
        EXPECT_EQ(first_difference(session.process(0), run_host(s, in, 5, default_levels(s))), "");
    }
}
#endif

// ---- the parameter record ----

TEST(SmootherParams, LevelMatrixTakesTrackRPlusC) {
    // tracks[0] is n_shift and tracks[k] holds 8 + 2k for k = 1..14. A coefficient (r, c) should
    // read tracks[r + c]: for example (3, 4) and (7, 0) both read tracks[7] = 22, and (7, 7) reads
    // tracks[14] = 36.
    const int32_t tracks[15] = {4, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36};
    smoother::SmootherParams p{};
    smoother::read_tracks(tracks, p);
    EXPECT_EQ(p.n_shift, 4);
    EXPECT_EQ(p.level_matrix[0 * 8 + 1], 10);
    EXPECT_EQ(p.level_matrix[1 * 8 + 0], 10);
    EXPECT_EQ(p.level_matrix[1 * 8 + 1], 12);
    EXPECT_EQ(p.level_matrix[3 * 8 + 4], 22);
    EXPECT_EQ(p.level_matrix[4 * 8 + 3], 22);
    EXPECT_EQ(p.level_matrix[7 * 8 + 0], 22);
    EXPECT_EQ(p.level_matrix[7 * 8 + 7], 36);
    // Every anti-diagonal holds one level.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            if (r + c > 0) {
                // The loop skips r + c == 0, the DC entry, which no track supplies.
                EXPECT_EQ(p.level_matrix[8 * r + c], 8 + 2 * (r + c)) << r << "," << c;
            }
}

TEST(SmootherParams, TrackValuesOutsideTheirBoundsAreClamped) {
    struct Case {
        int32_t n_shift, level;
        int want_n_shift, want_level;
    };
    // n_shift is held to 1..64 and levels to 0..500. The INT_MIN and INT_MAX rows check that
    // clamping the extremes does not overflow.
    const Case cases[] = {{0, -1, 1, 0},
                          {65, 501, 64, 500},
                          {INT_MIN, INT_MIN, 1, 0},
                          {INT_MAX, INT_MAX, 64, 500},
                          {-3, 70000, 1, 500},
                          {64, 500, 64, 500}};
    for (const Case& c : cases) {
        int32_t tracks[15];
        std::fill(tracks, tracks + 15, c.level);
        tracks[0] = c.n_shift;
        smoother::SmootherParams p{};
        smoother::read_tracks(tracks, p);
        EXPECT_EQ(p.n_shift, c.want_n_shift) << c.n_shift;
        // k starts at 1 because level_matrix[0], the DC, is not taken from any track.
        for (int k = 1; k < 64; ++k) ASSERT_EQ(p.level_matrix[k], c.want_level) << c.level;
    }
}

TEST(SmootherParams, OutOfBoundsTracksFilterAsTheirBound) {
    const Frame in = noisy_frame(24, 24, 8);
    for (const Named& s : kSmoothers) {
        SCOPED_TRACE(s.name);
        auto plugin = Plugin::from_table(s.table(), s.name);
        // set_track_unchecked bypasses the host's range checks, so the raw out-of-range values
        // reach read_tracks. Index 0 is n_shift and indices 1..14 are the levels.
        const auto run_raw = [&](int n_shift, int level) {
            Session session(*plugin, 2);
            session.set_track_unchecked(0, n_shift);
            for (int i = 1; i < 15; ++i) session.set_track_unchecked(i, level);
            session.set_frames({in});
            return session.process(0);
        };
        // Values below the bounds must filter exactly like the lower bounds, and values above them
        // exactly like the upper bounds.
        EXPECT_EQ(first_difference(run_raw(0, -7), run_raw(1, 0)), "");
        EXPECT_EQ(first_difference(run_raw(1000, 777), run_raw(64, 500)), "");
    }
}

// ---- scale rules, one sample at a time ----

TEST(SmootherScale, ScaleDownAndBackRules) {
    using smoother::kLoamwick;
    using smoother::kNettlecombe;
    using smoother::kNettlecombeLight;
    // Names the host image that a pass reads and writes in place.
    enum Image { kEdit, kTemp };
    struct Case {
        const char* what;
        MultiThreadWorker pass;
        int direction, n_shift;
        Image image;  // where the pass works
        YcPixel in, want;
    };
    // Worked checks for the cases below. Loamwick scale-down works in 32 bits, so 32767 + 8 =
    // 32775 >> 4 gives 2048 and -25 - 8 = -33 >> 4 gives -3. Loamwick scale-back with factor 16
    // and n_shift 3 gives 5 * 16 / 3 = 26; with n_shift 1, 32767 * 16 = 524272 keeps its low 16
    // bits as -16. For Nettlecombe, -5 * 8 / 3 = -13 and -5 * 4 / 3 = -6. For Nettlecombe_light,
    // n_shift 7 plays no part: 5000 << 3 = 40000 wraps to -25536.
    const Case cases[] = {
        // Loamwick luma >> 4; chroma moved 8 away from zero first, 0 counting as negative.
        {"L down", smoother::scale_pass<kLoamwick>, 1, 1, kEdit, {4095, 8, 7}, {255, 1, 0}},
        {"L down", smoother::scale_pass<kLoamwick>, 1, 1, kEdit, {-1, 1, 0}, {-1, 0, -1}},
        {"L down", smoother::scale_pass<kLoamwick>, 1, 1, kEdit, {16, -7, -8}, {1, -1, -1}},
        {"L down", smoother::scale_pass<kLoamwick>, 1, 1, kEdit, {15, -9, -24}, {0, -2, -2}},
        {"L down",
         smoother::scale_pass<kLoamwick>,
         1,
         1,
         kEdit,
         {-32768, -25, 32767},
         {-2048, -3, 2048}},
        // Nettlecombe y >> 3, chroma >> 2, both flooring.
        {"N down",
         smoother::scale_pass<kNettlecombe>,
         1,
         1,
         kEdit,
         {4096, -5, 2047},
         {512, -2, 511}},
        {"N down", smoother::scale_pass<kNettlecombe>, 1, 1, kEdit, {-1, -2048, 3}, {-1, -512, 0}},
        {"NL down", smoother::scale_pass<kNettlecombeLight>, 1, 1, kEdit, {7, -1, 4}, {0, -1, 1}},
        // Averaging scale-back: (v * factor) / n_shift truncated towards zero, low 16 bits.
        {"L back", smoother::scale_pass<kLoamwick>, -1, 3, kTemp, {5, -5, 0}, {26, -26, 0}},
        {"L back",
         smoother::scale_pass<kLoamwick>,
         -1,
         1,
         kTemp,
         {32767, -2048, 2047},
         {-16, -32768, 32752}},
        {"N back", smoother::scale_pass<kNettlecombe>, -1, 3, kTemp, {-5, -5, 5}, {-13, -6, 6}},
        {"N back",
         smoother::scale_pass<kNettlecombe>,
         -1,
         64,
         kTemp,
         {32767, -32768, 32767},
         {4095, -2048, 2047}},
        // Any direction other than +1 scales back.
        {"N back", smoother::scale_pass<kNettlecombe>, 0, 2, kTemp, {100, 10, -10}, {400, 20, -20}},
        // Nettlecombe_light: a plain left shift of the 16-bit sample, in edit_image.
        {"NL back",
         smoother::scale_pass<kNettlecombeLight>,
         -1,
         7,
         kEdit,
         {5000, -5, 9000},
         {-25536, -20, -29536}},
    };
    // Each case runs on a 1x1 image with a pitch of 1.
    for (const Case& c : cases) {
        const YcPixel untouched{111, 222, 333};
        YcPixel edit = c.image == kEdit ? c.in : untouched;
        YcPixel temp = c.image == kTemp ? c.in : untouched;
        ProcInfo info{};
        info.edit_image = &edit;
        info.temp_image = &temp;
        info.width = info.height = info.pitch = 1;
        smoother::SmootherParams p{};
        p.n_shift = c.n_shift;
        p.direction = c.direction;
        // As thread 0 of 1, the pass covers the single row.
        c.pass(0, 1, &info, &p);
        const YcPixel got = c.image == kEdit ? edit : temp;
        const YcPixel other = c.image == kEdit ? temp : edit;
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.in.y) + " " +
                     std::to_string(c.in.cb) + " " + std::to_string(c.in.cr));
        EXPECT_EQ(got.y, c.want.y);
        EXPECT_EQ(got.cb, c.want.cb);
        EXPECT_EQ(got.cr, c.want.cr);
        EXPECT_EQ(other.y, untouched.y);
    }
}

// The averaging scale-back divides without a division instruction: every
// 16-bit sample and every n_shift against the quotient itself.
TEST(SmootherScale, ScaleBackDividesExactly) {
    // One column for each 16-bit value, so a single row covers every sample the pass can see.
    constexpr int kWidth = 65536;
    std::vector<YcPixel> image(kWidth), want(kWidth);
    ProcInfo info{};
    info.width = info.pitch = kWidth;
    info.height = 1;
    info.temp_image = image.data();
    for (int n = 1; n <= 64; ++n) {
        for (int x = 0; x < kWidth; ++x) {
            const int16_t v = static_cast<int16_t>(x - 32768);
            // Cr holds -v - 1, which also runs over every 16-bit value but lands in a different
            // column from the same cb value.
            image[x] = {v, v, static_cast<int16_t>(-v - 1)};
            const auto back = [n](int16_t s, int32_t factor) {
                // The expected value uses a real 32-bit division, truncating towards zero, then
                // keeps the low 16 bits through the uint16_t cast.
                return static_cast<int16_t>(static_cast<uint16_t>(int32_t{s} * factor / n));
            };
            want[x] = {back(v, smoother::kLoamwick.luma_back_factor),
                       back(v, smoother::kLoamwick.chroma_back_factor),
                       back(static_cast<int16_t>(-v - 1), smoother::kLoamwick.chroma_back_factor)};
        }
        smoother::SmootherParams p{};
        p.n_shift = n;
        p.direction = -1;
        // The pass overwrites image in place, which is why the whole row is refilled for each n.
        smoother::scale_pass<smoother::kLoamwick>(0, 1, &info, &p);
        for (int x = 0; x < kWidth; ++x)
            ASSERT_TRUE(image[x].y == want[x].y && image[x].cb == want[x].cb &&
                        image[x].cr == want[x].cr)
                << "n_shift " << n << " sample " << x - 32768;
    }
}

// ---- whole frames through the host ----

// A flat frame has flat blocks: only the DC is non-zero and it is never
// shrunk, so the output is the input scaled down and up, for every
// n_shift, every threshold and, with every pixel covered once per shift,
// every frame size.
TEST(SmootherFrame, FlatFramesComeBackScaledDownAndUp) {
    struct Pair {
        int in, out;
    };
    struct Rules {
        Smoother kind;
        std::vector<Pair> luma, chroma;
    };
    // Nettlecombe luma is floor(v / 8) * 8: 1001 gives 125, which gives 1000. Chroma is floor(v /
    // 4) * 4: -5 gives -2, which gives -8.
    const std::vector<Pair> wht_luma = {{0, 0}, {7, 0}, {8, 8}, {1001, 1000}, {4095, 4088}};
    const std::vector<Pair> wht_chroma = {{0, 0},   {3, 0},       {-1, -4},
                                          {-5, -8}, {2047, 2044}, {-2048, -2048}};
    // Loamwick chroma moves 8 away from zero before the shift by 4 and then multiplies by 16: 0
    // gives -8, then -1, then -16; -9 gives -17, then -2, then -32; 2047 gives 2055, then 128,
    // then 2048. Luma 1000 gives 62, then 992.
    const Rules rules[] = {
        {Smoother::Loamwick,
         {{0, 0}, {15, 0}, {16, 16}, {1000, 992}, {4095, 4080}},
         {{0, -16},
          {8, 16},
          {-8, -16},
          {-9, -32},
          {7, 0},
          {-25, -48},
          {2047, 2048},
          {-2048, -2064}}},
        {Smoother::Nettlecombe, wht_luma, wht_chroma},
        {Smoother::NettlecombeLight, wht_luma, wht_chroma},
    };
    // The sizes include frames smaller than a block (7x5, 1x1), where no pixel is inside a block,
    // and odd sizes that leave edge rows and columns.
    const std::pair<int, int> sizes[] = {{16, 16}, {24, 8}, {8, 24}, {17, 9},
                                         {7, 5},   {1, 1},  {41, 30}};
    for (const Rules& r : rules) {
        // This relies on kSmoothers following the order of enum Smoother.
        const Named& s = kSmoothers[static_cast<int>(r.kind)];
        // The modulo cycles the shorter list, so each entry of both lists is used. Cr takes the
        // chroma pair one step ahead of cb, so the two chroma planes differ.
        const size_t count = std::max(r.luma.size(), r.chroma.size());
        for (size_t k = 0; k < count; ++k) {
            const Pair y = r.luma[k % r.luma.size()], cb = r.chroma[k % r.chroma.size()],
                       cr = r.chroma[(k + 1) % r.chroma.size()];
            for (const auto& [w, h] : sizes)
                for (int n_shift : {1, 2, 7, 64})
                    for (const Levels& levels : {kZeroLevels, default_levels(s), kMaxLevels}) {
                        SCOPED_TRACE(std::string(s.name) + " " + std::to_string(w) + "x" +
                                     std::to_string(h) + " n_shift " + std::to_string(n_shift) +
                                     " level1 " + std::to_string(levels[0]));
                        const YcPixel in{static_cast<int16_t>(y.in), static_cast<int16_t>(cb.in),
                                         static_cast<int16_t>(cr.in)};
                        const YcPixel want{static_cast<int16_t>(y.out),
                                           static_cast<int16_t>(cb.out),
                                           static_cast<int16_t>(cr.out)};
                        ASSERT_EQ(
                            first_difference(run_host(s, flat_frame(w, h, in), n_shift, levels),
                                             flat_frame(w, h, want)),
                            "");
                    }
        }
    }
}

// 16x16 with the first grid, (3, 4): one block, rows 4..11, columns 3..10.
// With every level 0 the block comes back as the transform pair returns it;
// every other pixel, and so every pixel once, is the scaled input.
TEST(SmootherFrame, SixteenBySixteenFirstGridHasOneBlock) {
    const Frame in = noisy_frame(16, 16, 21);
    for (const Named& s : kSmoothers) {
        SCOPED_TRACE(s.name);
        Frame want(16, 16);
        // Every pixel starts as the flat rule predicts; after that, only the block at columns
        // 3..10 and rows 4..11 is replaced.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const YcPixel p = in.at(x, y);
                want.at(x, y) = {static_cast<int16_t>(expected_flat_luma(s.kind, p.y)),
                                 static_cast<int16_t>(expected_flat_chroma(s.kind, p.cb)),
                                 static_cast<int16_t>(expected_flat_chroma(s.kind, p.cr))};
            }
        // These factors match the scale-down shifts: 16 (>> 4) on every Loamwick plane, and 8 on
        // luma and 4 on chroma for the other two.
        const int factor[3] = {s.kind == Smoother::Loamwick ? 16 : 8,
                               s.kind == Smoother::Loamwick ? 16 : 4,
                               s.kind == Smoother::Loamwick ? 16 : 4};
        for (int plane = 0; plane < 3; ++plane) {
            const auto sample = [&](YcPixel& p) -> int16_t& {
                return plane == 0 ? p.y : plane == 1 ? p.cb : p.cr;
            };
            DctBlock d;
            WhtBlock w;
            for (int i = 0; i < 64; ++i) {
                YcPixel scaled = want.at(3 + i % 8, 4 + i / 8);
                // The restored samples are multiples of the factor, so this division recovers the
                // working-range value exactly.
                d.v[i] = sample(scaled) / factor[plane];
                w.v[i] = static_cast<int16_t>(d.v[i]);
            }
            if (s.kind == Smoother::Loamwick) {
                fdct_8x8(d);
                idct_8x8(d);
            } else {
                // The WHT is applied twice as the transform pair, just as model_shift in the
                // temporal tests uses wht_8x8 both ways.
                wht_8x8(w);
                wht_8x8(w);
                for (int i = 0; i < 64; ++i) d.v[i] = w.v[i];
            }
            for (int i = 0; i < 64; ++i)
                sample(want.at(3 + i % 8, 4 + i / 8)) =
                    static_cast<int16_t>(d.v[i] * factor[plane]);
        }
        // With n_shift 1 only the first grid, (3, 4), is used, and with zero levels nothing is
        // shrunk.
        EXPECT_EQ(first_difference(run_host(s, in, 1, kZeroLevels), want), "");
    }
}

// Noisy frames of many sizes against the model, for every grid count and
// level setting that matters; nominal samples and arbitrary 16-bit ones.
TEST(SmootherFrame, MatchesTheModel) {
    struct Case {
        int w, h, n_shift;
        int levels;  // 0 zero, 1 defaults, 2 all 500, 3 random
        bool wild;
    };
    const Case cases[] = {
        {8, 8, 4, 1, false},    {16, 16, 1, 1, false},  {16, 16, 64, 3, false},
        {17, 9, 64, 1, false},  {7, 5, 3, 1, false},    {1, 1, 64, 2, false},
        {40, 33, 5, 3, false},  {64, 48, 64, 1, false}, {64, 48, 64, 0, false},
        {39, 47, 17, 2, false}, {33, 25, 64, 3, true},  {16, 16, 64, 1, true},
        {9, 16, 8, 1, false},   {23, 8, 11, 3, false},
        // Taller than the bands the averaging variants work in: block rows
        // straddle band edges, and with wild samples the saturating sums
        // show any change in the order of the additions.
        {48, 200, 64, 3, true},
        {30, 131, 64, 1, false},
        {21, 129, 13, 2, true},
    };
    // The seed advances for each case and smoother, so each run gets its own frame and random
    // levels, and the trace prints the seed needed to reproduce a failure.
    uint32_t seed = 100;
    for (const Case& c : cases)
        for (const Named& s : kSmoothers) {
            ++seed;
            const Levels levels = c.levels == 0   ? kZeroLevels
                                  : c.levels == 1 ? default_levels(s)
                                  : c.levels == 2 ? kMaxLevels
                                                  : random_levels(seed);
            const Frame in = noisy_frame(c.w, c.h, seed, c.wild);
            SCOPED_TRACE(std::string(s.name) + " " + std::to_string(c.w) + "x" +
                         std::to_string(c.h) + " n_shift " + std::to_string(c.n_shift) + " seed " +
                         std::to_string(seed));
            // Seven threads is more than most of these frames need, so some threads can end up
            // with no rows.
            EXPECT_EQ(first_difference(run_host(s, in, c.n_shift, levels, {.threads = 7}),
                                       reference_smooth(s.kind, in, c.n_shift, levels)),
                      "");
        }
}

TEST(SmootherFrame, FullHdMatchesTheModel) {
    const Frame in = noisy_frame(1920, 1080, 77);
    for (const Named& s : kSmoothers) {
        SCOPED_TRACE(s.name);
        const Levels levels = default_levels(s);
        EXPECT_EQ(first_difference(run_host(s, in, 3, levels, {.threads = 0}),
                                   reference_smooth(s.kind, in, 3, levels)),
                  "");
    }
}

// A full-scale luma of 4096 scales to 512 in Nettlecombe. The last row and
// column are never inside a block, so 64 grids sum their 512s to 32768: the
// accumulator saturates at 32767 and they come out as 4095, not wrapped to
// -32768 (-4096, black). With 63 grids the sum fits and 4096 comes back.
// (Inside blocks the transform itself saturates a flat 512 block slightly
// below 512.) Chroma -2048 sums to exactly -32768.
TEST(SmootherFrame, FullScaleLumaSaturatesInsteadOfWrapping) {
    // Index 1 of kSmoothers is Nettlecombe.
    const Named& s = kSmoothers[1];
    for (const auto& [w, h] : {std::pair{16, 16}, std::pair{17, 9}, std::pair{64, 40}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const Frame in = flat_frame(w, h, {4096, -2048, 2047});
        for (int n_shift : {63, 64}) {
            // With levels at their defaults, the one output is checked both against the model and
            // against the hand-worked edge values below.
            const Frame out = run_host(s, in, n_shift, default_levels(s));
            EXPECT_EQ(
                first_difference(out, reference_smooth(s.kind, in, n_shift, default_levels(s))),
                "");
            // With 64 grids the edge sum saturates at 32767, and 32767 * 8 / 64 = 4095.875
            // truncates to 4095. With 63 grids the sum is 63 * 512 = 32256, and 32256 * 8 / 63 =
            // 4096.
            const int edge = n_shift == 64 ? 4095 : 4096;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const YcPixel p = out.at(x, y);
                    if (x == w - 1 || y == h - 1) {
                        ASSERT_EQ(p.y, edge) << x << "," << y << " n_shift " << n_shift;
                    }
                    // 4080 is 510 * 8, which allows for the transform's slight saturation inside
                    // the blocks.
                    ASSERT_GE(p.y, 4080) << x << "," << y << " n_shift " << n_shift;
                    // -2048 scales to -512, and 64 of those sum to exactly -32768. Scaling back,
                    // -32768 * 4 / 64 = -2048.
                    ASSERT_EQ(p.cb, -2048);
                    // 2047 scales down to 511, because 2047 / 4 is floored, and 511 * 4 = 2044.
                    ASSERT_EQ(p.cr, 2044);
                }
        }
    }
}

// ---- what the frame procedure does with the host's two images ----

int32_t BD_CDECL run_in_turn(MultiThreadWorker worker, void* param1, void* param2) {
    // This plays the host's run_multi_thread by calling the worker once for each thread index
    // 0..2, in order, on the calling thread, and it always reports success.
    for (int t = 0; t < 3; ++t) worker(t, 3, param1, param2);
    return 1;
}

TEST(SmootherFrame, AveragingVariantsExchangeTheImages) {
    // A pitch of 23 against a width of 20 leaves three padding columns in each row.
    const int w = 20, h = 18, pitch = 23;
    for (const Named& s : kSmoothers) {
        SCOPED_TRACE(s.name);
        HostServiceTable services{};
        services.run_multi_thread = run_in_turn;
        // The table is copied so that track_values and services can be pointed at this test's own
        // data.
        FilterTable handle = *s.table();
        // Fifteen tracks: n_shift followed by the 14 levels, all taken from the defaults.
        std::vector<int32_t> tracks(handle.track_defaults, handle.track_defaults + 15);
        handle.track_values = tracks.data();
        handle.services = &services;

        std::vector<YcPixel> edit(static_cast<size_t>(pitch) * h), temp(edit.size());
        // The noise frame is as wide as the pitch, so the padding columns also hold data.
        const Frame noise = noisy_frame(pitch, h, 12);
        std::copy(noise.pixels.begin(), noise.pixels.end(), edit.begin());
        // Each temp pixel gets its own luma, so a stray write into temp_image would be caught by
        // the comparison below.
        for (size_t i = 0; i < temp.size(); ++i) temp[i] = {static_cast<int16_t>(i), -7, 7};
        const std::vector<YcPixel> temp_before = temp;

        ProcInfo info{};
        info.edit_image = edit.data();
        info.temp_image = temp.data();
        info.width = w;
        info.height = h;
        info.pitch = pitch;
        EXPECT_EQ(handle.frame_proc(&handle, &info), 1);
        // Nettlecombe_light scales back within edit_image (see ScaleDownAndBackRules), so neither
        // image pointer changes and temp_image must come back exactly as it was filled.
        if (s.kind == Smoother::NettlecombeLight) {
            EXPECT_EQ(info.edit_image, edit.data());
            EXPECT_EQ(info.temp_image, temp.data());
            EXPECT_TRUE(std::equal(
                temp.begin(), temp.end(), temp_before.begin(),
                [](YcPixel a, YcPixel b) { return a.y == b.y && a.cb == b.cb && a.cr == b.cr; }));
        } else {
            // The other two leave their result in the buffer that was temp_image and swap the
            // pointers, so the host reads the output through edit_image.
            EXPECT_EQ(info.edit_image, temp.data());
            EXPECT_EQ(info.temp_image, edit.data());
        }
    }
}

}  // namespace
}  // namespace bd::test
