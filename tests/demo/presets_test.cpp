// Presets, the temporal reducers' restart at a detected cut, and the demo
// run end to end.
#include "analysis/presets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "cli/arg_parse.h"
#include "demo/demo.h"
#include "smoother/smoother.h"
#include "temporal/temporal.h"

namespace bd::demo {
namespace {

using namespace bd::cli;
using namespace bd::analysis;

// A stand-in with Brackmoor's track names and wide bounds, so that the
// apply order can be checked without the real filter.
int32_t BD_CDECL pass_through(FilterHandle*, ProcInfo*) { return 1; }
// The seven names match track_count, and kDefaults, kMinimums and kMaximums are read at the same
// positions, so luma_str2 defaults to 15 and every track accepts 0 to 1000, which 1001 exceeds.
const char* const kNames[] = {"n_shift",     "luma_str1", "luma_str2", "chroma_str1",
                              "chroma_str2", "threshold", "step_back"};
const int32_t kDefaults[] = {1, 10, 15, 10, 15, 50, 0};
const int32_t kMinimums[] = {0, 0, 0, 0, 0, 0, 0};
const int32_t kMaximums[] = {1000, 1000, 1000, 1000, 1000, 1000, 1000};

// The table is built once by an immediately run lambda into a function-local static, so every
// plugin made from it points at the same table for the whole run; members not set here stay
// value-initialised by the empty braces.
FilterTable* fake_brackmoor() {
    static FilterTable t = [] {
        FilterTable f{};
        f.display_name = "Brackmoor";
        f.info_text = f.display_name;
        f.track_count = 7;
        f.track_names = kNames;
        f.track_defaults = kDefaults;
        f.track_minimums = kMinimums;
        f.track_maximums = kMaximums;
        f.frame_proc = pass_through;
        return f;
    }();
    return &t;
}

// The preset goes on first and the explicit settings over it, so each strong track must read its
// preset value except luma_str1 and threshold, which read 3 and 7.
TEST(Presets, ExplicitSettingsOverrideThePreset) {
    auto plugin = host::Plugin::from_table(fake_brackmoor(), "fake");
    host::Session session(*plugin, 1);
    apply_settings(session, "Brackmoor", PresetLevel::strong, {{"luma_str1", 3}, {"threshold", 7}});
    const std::vector<TrackSetting>& strong = *preset_settings("Brackmoor", PresetLevel::strong);
    for (const TrackSetting& s : strong) {
        int expected = s.track == "luma_str1" ? 3 : s.track == "threshold" ? 7 : s.value;
        EXPECT_EQ(session.track(s.track), expected) << s.track;
    }

    host::Session plain(*plugin, 1);
    // With no preset, only the named track changes and the rest keep the table's defaults.
    apply_settings(plain, "Brackmoor", std::nullopt, {{"n_shift", 9}});
    EXPECT_EQ(plain.track("n_shift"), 9);
    EXPECT_EQ(plain.track("luma_str2"), 15);  // default untouched

    // An unknown plugin is a command-line error, while an unknown track or a value over the
    // maximum is rejected by the host session.
    EXPECT_THROW(apply_settings(plain, "Unheard", PresetLevel::light), ArgError);
    EXPECT_THROW(apply_settings(plain, "Brackmoor", std::nullopt, {{"no_such_track", 1}}),
                 host::HostError);
    EXPECT_THROW(apply_settings(plain, "Brackmoor", std::nullopt, {{"n_shift", 1001}}),
                 host::HostError);
}

// Names match exactly, case included, and an unknown one yields nullopt rather than an exception;
// every plugin name must have a medium preset, and an unknown plugin gets a null pointer.
TEST(Presets, NamesParse) {
    EXPECT_EQ(parse_preset("light"), PresetLevel::light);
    EXPECT_EQ(parse_preset("medium"), PresetLevel::medium);
    EXPECT_EQ(parse_preset("strong"), PresetLevel::strong);
    EXPECT_EQ(parse_preset("Strong"), std::nullopt);
    EXPECT_EQ(parse_preset(""), std::nullopt);
    for (const std::string& name : plugin_names())
        EXPECT_NE(preset_settings(name, PresetLevel::medium), nullptr);
    EXPECT_EQ(preset_settings("Unheard", PresetLevel::medium), nullptr);
}

// Every preset value exists in the real table and lies within its bounds.
TEST(Presets, FitTheRealTables) {
    // Each name both builds the plugin and looks up its presets, so a preset naming a track the
    // real table lacks, or a value outside its bounds, throws here.
    const std::pair<const char*, FilterTable* (*)()> tables[] = {
        {"Brackmoor", bd_brackmoor_table},
        {"Gorsevale", bd_gorsevale_table},
        {"Loamwick", bd_loamwick_table},
        {"Nettlecombe", bd_nettlecombe_table},
        {"Nettlecombe_light", bd_nettlecombe_light_table},
    };
    for (const auto& [name, accessor] : tables) {
        auto plugin = host::Plugin::from_table(accessor(), name);
        for (PresetLevel level : {PresetLevel::light, PresetLevel::medium, PresetLevel::strong}) {
            // A fresh session per level, so one preset's values cannot hide another's missing
            // track.
            host::Session session(*plugin, 1);
            EXPECT_NO_THROW(apply_settings(session, name, level))
                << name << " " << preset_name(level);
        }
    }
}

// A detected cut is marked, and the temporal reducer passes the cut frame
// through unchanged (its history restarts there) instead of blending the
// old scene into it.
TEST(SceneCutMarks, RestartTheTemporalHistory) {
    const ClipShape shape{64, 48, 10, 5};
    std::vector<Frame> noisy = add_noise(make_test_clip(shape), 8.0, 5);
    // detect_cuts must find exactly one cut in the noisy test clip, at frame 5.
    std::set<int> marks = detect_cuts(noisy);
    ASSERT_EQ(marks, std::set<int>{5});

    auto plugin = host::Plugin::from_table(bd_brackmoor_table(), "Brackmoor");
    // Each call builds a new session, so the temporal history of one run never reaches the other.
    auto run = [&](const std::set<int>& marked) {
        host::Session session(*plugin, 2);
        session.set_frames(noisy);
        session.set_marked(marked);
        return session.run_all();
    };
    std::vector<Frame> out = run(marks);
    EXPECT_EQ(out[5], noisy[5]);
    EXPECT_NE(out[4], noisy[4]);  // it does filter inside a scene
    EXPECT_NE(out[6], noisy[6]);
    EXPECT_NE(run({})[5], noisy[5]);  // unmarked, the old scene leaks in
}

// A stream that has read only as far as it was asked, like the command
// line's reader.
class TrickleSource : public host::FrameSource {
public:
    explicit TrickleSource(std::vector<Frame> frames) : frames_(std::move(frames)) {}
    int width() const override { return frames_[0].width; }
    int height() const override { return frames_[0].height; }
    // Moves the read count up to cover frame at_least_through, capped at the clip length and never
    // going back: starting from 0, through 3 gives 4, then through 1 keeps 4, and through 20 on 10
    // frames gives 10.
    int frame_count(int at_least_through) override {
        read_ = std::max(read_, std::min(at_least_through + 1, static_cast<int>(frames_.size())));
        return read_;
    }
    // Throws for any frame past what frame_count has reported, so a consumer that reads ahead of
    // its own request fails the test.
    const Frame& frame(int n) override {
        if (n >= read_)
            throw std::logic_error("frame " + std::to_string(n) + " asked for before it was read");
        return frames_[static_cast<size_t>(n)];
    }
    // Public so the test can check how far the session has made the stream read.
    int read_ = 0;

private:
    std::vector<Frame> frames_;
};

TEST(SceneCutMarks, AutoMarkSourceMarksWhileStreaming) {
    const ClipShape shape{64, 48, 10, 5};
    std::vector<Frame> noisy = add_noise(make_test_clip(shape), 8.0, 5);
    auto plugin = host::Plugin::from_table(bd_brackmoor_table(), "Brackmoor");
    host::Session session(*plugin, 2);
    TrickleSource stream(noisy);
    // The callback forwards each new mark set into the session as frames are read; frame 2 comes
    // out unchanged like the cut at 5, yet cuts() reports only 5, so the {2} passed in marks a
    // frame without counting as a detected cut.
    AutoMarkSource source(stream, [&](const std::set<int>& m) { session.set_marked(m); }, {}, {2});
    session.set_source(source);
    EXPECT_EQ(stream.read_, 0);  // nothing read before the session asks
    for (int n = 0; n < 10; ++n) {
        Frame out = session.process(n);
        if (n == 2 || n == 5) {
            EXPECT_EQ(out, noisy[n]) << "frame " << n;
        } else if (n == 4 || n == 6) {
            EXPECT_NE(out, noisy[n]) << "frame " << n;
        }
    }
    EXPECT_EQ(source.cuts(), std::set<int>{5});
}

// Each test gets its own output directory, removed first so the existence checks see only this
// run's files; the clip is small so the full demo stays short.
DemoOptions small_demo(const std::string& test) {
    DemoOptions o;
    o.plugin_dir = BD_TEST_PLUGIN_DIR;
    o.out_dir = (std::filesystem::temp_directory_path() / ("bd_demo_run_" + test)).string();
    std::filesystem::remove_all(o.out_dir);
    o.clip = {160, 96, 8, 4};
    o.threads = 2;
    return o;
}

TEST(Demo, StrongBeatsTheNoisyClipForEveryPlugin) {
    DemoOptions o = small_demo("generated");
    std::ostringstream report;
    std::vector<DemoRow> rows;
    // run_demo returns 0 on success, writes its report to the stream and fills rows; the report is
    // attached to failure messages.
    ASSERT_EQ(run_demo(o, report, &rows), 0) << report.str();
    ASSERT_EQ(rows.size(), 11u) << report.str();
    EXPECT_EQ(rows.back().plugin, "auto");
    for (const DemoRow& r : rows) {
        EXPECT_EQ(r.frames, 8);
        // For strong and denoise rows, output.y must exceed noisy.y by more than 1.0, so a higher
        // y counts as better here.
        if (r.setting == "strong" || r.setting == "denoise") {
            EXPECT_GT(r.output.y, r.noisy.y + 1.0) << r.plugin << "\n" << report.str();
        }
    }
    EXPECT_NE(report.str().find("Scene cuts found and marked: 4"), std::string::npos)
        << report.str();
    // Each plugin leaves a picture and a strong Y4M in out_dir, both named after it.
    for (const std::string& name : plugin_names()) {
        EXPECT_TRUE(std::filesystem::exists(o.out_dir + "/" + name + ".png")) << name;
        EXPECT_TRUE(std::filesystem::exists(o.out_dir + "/" + name + "-strong.y4m")) << name;
    }
}

TEST(Demo, InputClipMissingPluginsAndBadOptions) {
    DemoOptions o = small_demo("input");
    std::vector<Frame> input = make_test_clip({96, 64, 4, 2});
    // A clip given by pointer replaces the generated one; one unknown plugin makes the run return
    // 1, yet Loamwick still yields its two rows.
    o.input = &input;
    o.plugins = {"Loamwick", "NoSuchPlugin"};
    std::ostringstream report;
    std::vector<DemoRow> rows;
    EXPECT_EQ(run_demo(o, report, &rows), 1);
    ASSERT_EQ(rows.size(), 2u) << report.str();
    EXPECT_GT(rows[1].mean_change, rows[0].mean_change);  // strong changes more than default
    EXPECT_GT(rows[0].mean_change, 0.0);
    EXPECT_NE(report.str().find("NoSuchPlugin"), std::string::npos) << report.str();

    DemoOptions bad = small_demo("bad");
    bad.clip = {8, 8, 2, 1};
    EXPECT_EQ(run_demo(bad, report), 1);
    // A fresh options object, so the negative sigma is tested on a valid clip size.
    bad = small_demo("bad");
    bad.sigma = -1;
    EXPECT_EQ(run_demo(bad, report), 1);
    std::vector<Frame> none;
    bad.input = &none;
    EXPECT_EQ(run_demo(bad, report), 1);
}

}  // namespace
}  // namespace bd::demo
