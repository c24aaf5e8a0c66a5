// The filter chain: every stage fed by the one before, whether the stages
// take turns (one thread) or run at once (more), against the stages run one
// after another over whole clips.
#include "host/chain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/frame_lanes.h"
#include "smoother/smoother.h"
#include "temporal/temporal.h"

namespace bd::host {
namespace {

// A clip with texture, motion and noise in every plane, so that the stages
// change it and a frame given to the wrong stage or in the wrong order shows.
std::vector<Frame> clip(int frames, int width = 40, int height = 32) {
    std::vector<Frame> out;
    uint32_t seed = 12345;
    for (int n = 0; n < frames; ++n) {
        Frame f(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int noise = static_cast<int>(seed >> 26) - 32;
                f.at(x, y) = {static_cast<int16_t>(((x + 2 * n) * 97 % 2048) + 800 + noise),
                              static_cast<int16_t>((y * 53 % 512) - 256 + noise),
                              static_cast<int16_t>(((x ^ y) * 31 % 400) - 200 - noise)};
            }
        out.push_back(std::move(f));
    }
    return out;
}

// A source that marks frame 5 as a cut only when it is first read, the way
// --mark auto marks cuts as the stream comes in.
class MarkingSource : public FrameSource {
public:
    MarkingSource(std::vector<Frame> frames, Chain& chain)
        : frames_(std::move(frames)), chain_(chain) {}
    int width() const override { return frames_[0].width; }
    int height() const override { return frames_[0].height; }
    int frame_count(int at_least_through) override {
        if (at_least_through >= 5 && !marked_) {
            marked_ = true;
            chain_.set_marked({5});
        }
        return static_cast<int>(frames_.size());
    }
    const Frame& frame(int n) override { return frames_.at(static_cast<size_t>(n)); }

private:
    std::vector<Frame> frames_;
    Chain& chain_;
    bool marked_ = false;
};

// A source that counts every call made from another thread than its
// owner's, or while its owner is not inside a call of the chain: the stage
// threads go on working ahead between calls and after a fault, when the input
// may already be gone (a preview cancelled by a newer request).
class WatchedSource : public FrameSource {
public:
    explicit WatchedSource(std::vector<Frame> frames) : frames_(std::move(frames)) {}
    int width() const override { return watch(), frames_[0].width; }
    int height() const override { return watch(), frames_[0].height; }
    int frame_count(int) override { return watch(), static_cast<int>(frames_.size()); }
    const Frame& frame(int n) override { return watch(), frames_.at(static_cast<size_t>(n)); }
    void release_before(int) override { watch(); }

    std::atomic<bool> inside{false};
    mutable std::atomic<int> strays{0};

private:
    void watch() const {
        if (!inside || std::this_thread::get_id() != owner_) ++strays;
    }
    std::vector<Frame> frames_;
    std::thread::id owner_ = std::this_thread::get_id();
};

void set(Session& s, std::initializer_list<std::pair<const char*, int>> tracks) {
    for (const auto& [name, value] : tracks) s.set_track(name, value);
}

TEST(Chain, StagesAtOnceOrInTurnGiveTheStagesOneAfterAnother) {
    auto loamwick = Plugin::from_table(bd_loamwick_table(), "Loamwick");
    auto brackmoor = Plugin::from_table(bd_brackmoor_table(), "Brackmoor");
    auto light = Plugin::from_table(bd_nettlecombe_light_table(), "Nettlecombe_light");
    const std::vector<Frame> input = clip(12);

    // The stages one after another over the whole clip, by single sessions.
    auto alone = [&](Plugin& p, const std::vector<Frame>& frames, auto settings) {
        Session s(p, 1);
        settings(s);
        s.set_frames(frames);
        s.set_marked({5});
        std::vector<Frame> out = s.run_all();
        s.finish();
        return out;
    };
    auto loamwick_settings = [](Session& s) { set(s, {{"n_shift", 5}}); };
    auto brackmoor_settings = [](Session& s) {
        set(s, {{"step_back", 3}, {"n_shift", 2}, {"threshold", 0}});
    };
    const std::vector<Frame> expected = alone(
        *light, alone(*brackmoor, alone(*loamwick, input, loamwick_settings), brackmoor_settings),
        [](Session&) {});

    for (int threads : {1, 2, 3}) {
        Chain chain({{loamwick.get(), {}}, {brackmoor.get(), {}}, {light.get(), {}}}, threads);
        loamwick_settings(chain.session(0));
        brackmoor_settings(chain.session(1));
        MarkingSource source(input, chain);
        chain.set_source(source);
        Frame out;
        for (int n = 0; n < 12; ++n) {
            chain.process(n, out);
            EXPECT_TRUE(out == expected[static_cast<size_t>(n)])
                << threads << " threads, frame " << n;
        }
        chain.finish();
        EXPECT_EQ(chain.stats().calls, 36) << threads << " threads";
    }
}

TEST(Chain, RangedStagesPassOtherFramesThrough) {
    auto loamwick = Plugin::from_table(bd_loamwick_table(), "Loamwick");
    auto brackmoor = Plugin::from_table(bd_brackmoor_table(), "Brackmoor");
    const std::vector<Frame> input = clip(10);
    // Brackmoor on frames 2-6 alone: a session that sees only those.
    Session alone(*brackmoor, 1);
    alone.set_track("step_back", 2);
    alone.set_frames(input);
    std::vector<Frame> expected = input;
    for (int n = 2; n <= 6; ++n) expected[static_cast<size_t>(n)] = alone.process(n);
    alone.finish();
    // Loamwick on 8- only.
    Session last(*loamwick, 1);
    last.set_frames(input);
    for (int n = 8; n <= 9; ++n) expected[static_cast<size_t>(n)] = last.process(n);

    for (int threads : {1, 2}) {
        Chain chain(
            {{brackmoor.get(), FrameRanges({{2, 6}})}, {loamwick.get(), FrameRanges({{8, -1}})}},
            threads);
        chain.session(0).set_track("step_back", 2);
        MemoryFrameSource source(input);
        chain.set_source(source);
        Frame out;
        for (int n = 0; n < 10; ++n) {
            chain.process(n, out);
            EXPECT_TRUE(out == expected[static_cast<size_t>(n)])
                << threads << " threads, frame " << n;
        }
        // Past the end is an error, not a hang.
        EXPECT_THROW(chain.process(10, out), HostError);
    }
}

// Frames on lanes: every lane count gives the bytes of one session per stage
// over the whole clip, in order, also for a stage limited to a range.
TEST(FrameLanes, LanesGiveTheBytesOfOneThreadInOrder) {
    auto loamwick = Plugin::from_table(bd_loamwick_table(), "Loamwick");
    auto light = Plugin::from_table(bd_nettlecombe_light_table(), "Nettlecombe_light");
    const std::vector<Frame> input = clip(9, 44, 27);  // not multiples of 8
    std::vector<Frame> expected = input;
    {
        Session first(*loamwick, 1), second(*light, 1);
        first.set_track("n_shift", 7);
        first.set_frames(input);
        const std::vector<Frame> mid = first.run_all();
        second.set_frames(mid);
        for (size_t n = 0; n < 9; ++n)
            expected[n] = n >= 3 && n <= 5 ? second.process(static_cast<int>(n)) : mid[n];
    }
    for (int count : {1, 2, 3, 4}) {
        std::vector<std::unique_ptr<LaneChain>> chains;
        for (int i = 0; i < count; ++i) {
            chains.push_back(std::make_unique<LaneChain>(std::vector<Chain::Stage>{
                {loamwick.get(), {}}, {light.get(), FrameRanges({{3, 5}})}}));
            chains.back()->session(0).set_track("n_shift", 7);
        }
        for (int depth : {1, 2}) {
            std::vector<Frame> outputs(static_cast<size_t>(count * depth));
            FrameLanes lanes(count, depth, [&](int lane, int slot, int n) {
                EXPECT_EQ(slot % count, lane);
                chains[static_cast<size_t>(lane)]->process(n, input[static_cast<size_t>(n)],
                                                           outputs[static_cast<size_t>(slot)]);
            });
            int next = 0;
            auto take = [&] {
                const auto [n, slot] = lanes.take();
                EXPECT_EQ(n, next++);
                EXPECT_TRUE(outputs[static_cast<size_t>(slot)] == expected[static_cast<size_t>(n)])
                    << count << " lanes of depth " << depth << ", frame " << n;
            };
            for (int n = 0; n < 9; ++n) {
                lanes.submit(n);
                if (lanes.in_flight() == lanes.slots()) take();
            }
            if (lanes.in_flight() == lanes.slots()) {
                EXPECT_THROW(lanes.submit(99), std::logic_error) << "only while a slot is free";
            }
            while (lanes.in_flight() > 0) take();
            EXPECT_EQ(next, 9);
        }
    }
}

// A fault in one frame reaches the caller at that frame, in order; the
// frames on the other lanes still come back. A plug-in that asks for another
// frame than its own is such a fault.
int32_t BD_CDECL asks_for_frame_1_at_2(FilterHandle* fp, ProcInfo* info) {
    if (info->frame_number == 2) fp->services->get_filter_input(fp, info->edit_handle, 1, nullptr);
    return 1;
}

TEST(FrameLanes, AFaultComesBackWithItsFrame) {
    FilterTable table = *bd_loamwick_table();
    table.frame_proc = asks_for_frame_1_at_2;
    auto plugin = Plugin::from_table(&table, "asks");
    const std::vector<Frame> input = clip(4);
    std::vector<std::unique_ptr<LaneChain>> chains;
    for (int i = 0; i < 2; ++i)
        chains.push_back(
            std::make_unique<LaneChain>(std::vector<Chain::Stage>{{plugin.get(), {}}}));
    std::vector<Frame> outputs(2);
    FrameLanes lanes(2, 1, [&](int lane, int slot, int n) {
        chains[static_cast<size_t>(lane)]->process(n, input[static_cast<size_t>(n)],
                                                   outputs[static_cast<size_t>(slot)]);
    });
    std::vector<int> order;
    auto take = [&] {
        try {
            order.push_back(lanes.take().first);
        } catch (const HostError& e) {
            EXPECT_NE(std::string(e.what()).find("frame 1 asked for while filtering frame 2"),
                      std::string::npos)
                << e.what();
            order.push_back(-1);
        }
    };
    for (int n = 0; n < 4; ++n) {
        lanes.submit(n);
        if (lanes.in_flight() == 2) take();
    }
    while (lanes.in_flight() > 0) take();
    EXPECT_EQ(order, (std::vector<int>{0, 1, -1, 3}));
}

TEST(Chain, StageThreadsNeverTouchTheInput) {
    auto loamwick = Plugin::from_table(bd_loamwick_table(), "Loamwick");
    auto brackmoor = Plugin::from_table(bd_brackmoor_table(), "Brackmoor");
    struct Case {
        const char* name;
        std::vector<Chain::Stage> stages;
    };
    // A first stage limited to some frames hands the others through: those
    // too must come from its own thread.
    const std::vector<Case> cases = {
        {"Brackmoor,Loamwick", {{brackmoor.get(), {}}, {loamwick.get(), {}}}},
        {"Brackmoor@2-4,Loamwick",
         {{brackmoor.get(), FrameRanges({{2, 4}})}, {loamwick.get(), {}}}},
        {"Loamwick,Brackmoor@0-3,Loamwick",
         {{loamwick.get(), {}}, {brackmoor.get(), FrameRanges({{0, 3}})}, {loamwick.get(), {}}}},
    };
    for (const Case& c : cases) {
        Chain chain(c.stages, 3);
        auto source = std::make_unique<WatchedSource>(clip(10));
        source->inside = true;
        chain.set_source(*source);
        source->inside = false;
        Frame out;
        for (int n = 0; n < 7; ++n) {
            source->inside = true;
            chain.process(n, out);
            source->inside = false;
            // Room for the stage threads to work ahead.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(source->strays.load(), 0) << c.name;
        // Cancelled here: the input ends before the chain, whose threads are
        // still running (a sanitizer build sees any read of it).
        source.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace
}  // namespace bd::host
