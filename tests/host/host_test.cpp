// The host layer as the plug-ins rely on it: each service, the guard pixels,
// the table checks and the loader's errors. The test plug-ins are small
// tables defined here; what they observe goes into `g`, reset per test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "host/session.h"

namespace bd::host {
namespace {

// Pixel (x, y) of frame n; distinct per frame and position for the sizes used.
YcPixel clip_pixel(int n, int x, int y) {
    // Luma carries the frame number in its high part and a position pattern in its low byte, so a
    // pixel from the wrong frame or place shows up. For example, n 2, x 3, y 1 gives y 512 + 16 =
    // 528, cb 2 and cr -2.
    return {static_cast<int16_t>(n * 256 + (y * 13 + x) % 256), static_cast<int16_t>(x - y),
            static_cast<int16_t>(-n)};
}

// Each frame is built from clip_pixel alone, so a check can compute the expected pixel again
// instead of keeping the frames.
Frame clip_frame(int n, int w, int h) {
    Frame f(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f.at(x, y) = clip_pixel(n, x, y);
    return f;
}

// Frame n of the vector is frame number n, so tests compare output n directly with frames[n].
std::vector<Frame> clip(int count, int w, int h) {
    std::vector<Frame> frames;
    for (int n = 0; n < count; ++n) frames.push_back(clip_frame(n, w, h));
    return frames;
}

bool same(const YcPixel& a, const YcPixel& b) { return a.y == b.y && a.cb == b.cb && a.cr == b.cr; }

// Counts the pixels of an image (rows `stride` apart) that differ from frame n.
int mismatches(const YcPixel* p, int stride, int n, int w, int h) {
    // Pixels are read at p[y * stride + x], so columns from w up to stride are padding and are not
    // checked. For example, with stride 23 and w 7, row 1 starts at p[23].
    int bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bad += !same(p[y * stride + x], clip_pixel(n, x, y));
    return bad;
}

// The procedures are plain callbacks that get only the host's handles, so this struct is how they
// reach the test. Some fields are set by the test before a run, and the others are filled in by
// the procedures.
struct Observed {
    int frame_count = 0;  // frames in the clip, for clamping
    int errors = 0;
    // Number of consecutive frames cache_proc sizes the cache for and takes on each call.
    int cache_depth = 1;
    // Frame numbers that input_proc and status_proc query, in this order.
    std::vector<int> requests;
    std::vector<int> marked_flags;
    std::vector<int> saved;
    int runs_per_call = 1;
    // The count each count_worker call must receive; any other count is recorded in bad_counts.
    int expected_threads = 1;
    // Workers run at the same time on pool threads, so the counters are atomic. count_worker only
    // indexes this array after checking index < count, and count equals expected_threads, which is
    // at most 8 here.
    std::atomic<int> index_hits[16];
    std::atomic<int> bad_counts{0};
    // Guards thread_ids, since several workers may insert at once.
    std::mutex id_mutex;
    std::set<std::thread::id> thread_ids;
    std::vector<int> track_seen;
    int scribble_x = 0, scribble_y = 0;
    bool scribble_temp = false;
    int exits = 0;
    // The whole ProcInfo of the last echo_proc call, read after process returns.
    ProcInfo last_info{};
};
// A global because the callbacks cannot reach the fixture. SetUp and TearDown replace it, so each
// test starts from fresh counters.
Observed* g = nullptr;

class HostTest : public ::testing::Test {
protected:
    void SetUp() override { g = new Observed(); }
    void TearDown() override {
        delete g;
        g = nullptr;
    }
};

// Two tracks with ranges 0 .. 10 and -2 .. 2 and defaults 3 and 0, plus one check defaulting to 1.
// The track and check tests expect exactly these defaults and limits.
const char* const kTrackNames[] = {"strength", "radius"};
const int32_t kTrackDefaults[] = {3, 0};
const int32_t kTrackMinimums[] = {0, -2};
const int32_t kTrackMaximums[] = {10, 2};
const char* const kCheckNames[] = {"enabled"};
const int32_t kCheckDefaults[] = {1};

// validate_table accepts this table, as RejectsBadTables checks. Tests copy it and spoil one field
// at a time. exit_proc is optional.
FilterTable make_table(FilterProc proc, FilterExitProc exit_proc = nullptr) {
    FilterTable t{};
    t.flags = kFlagAlwaysActive;
    t.display_name = "probe";
    t.track_count = 2;
    t.track_names = kTrackNames;
    t.track_defaults = kTrackDefaults;
    t.track_minimums = kTrackMinimums;
    t.track_maximums = kTrackMaximums;
    t.check_count = 1;
    t.check_names = kCheckNames;
    t.check_defaults = kCheckDefaults;
    t.frame_proc = proc;
    t.exit_proc = exit_proc;
    t.info_text = "probe";
    return t;
}

// --- the test plug-ins -------------------------------------------------------

int32_t BD_CDECL echo_proc(FilterHandle* fp, ProcInfo* fpip) {
    // echo_proc records what it was given and leaves edit_image alone, so the output must equal
    // the input frame.
    g->last_info = *fpip;
    g->track_seen = {fp->track_values[0], fp->track_values[1], fp->check_values[0]};
    return 1;
}

int32_t BD_CDECL exit_counter(FilterHandle*) {
    ++g->exits;
    return 1;
}

// Sizes the cache to `cache_depth`, takes frames f .. f + depth - 1 and checks
// all of them only after the last was taken.
int32_t BD_CDECL cache_proc(FilterHandle* fp, ProcInfo* fpip) {
    // set_filter_cache_size is called before any fetch, so that d frames can be held at once.
    // Checking only after the last fetch proves that the earlier pointers survive the later
    // fetches.
    const int f = fpip->frame_number, d = g->cache_depth;
    fp->services->set_filter_cache_size(fp, fpip->width, fpip->height, d, 0);
    std::vector<YcPixel*> frames;
    for (int i = 0; i < d; ++i) {
        int32_t w = 0, h = 0;
        frames.push_back(
            fp->services->get_cached_filter_input(fp, fpip->edit_handle, f + i, &w, &h));
        // Each fetch reports the frame size through w and h. A size other than the processed one
        // counts as an error.
        if (w != fpip->width || h != fpip->height) ++g->errors;
    }
    for (int i = 0; i < d; ++i) {
        // Frames past the end clamp to the last one. With frame_count 4, f 2 and d 3, the requests
        // 2, 3, 4 expect frames 2, 3, 3. Rows are read width apart, so cached frames are expected
        // unpadded.
        const int expect = std::min(f + i, g->frame_count - 1);
        g->errors += mismatches(frames[static_cast<size_t>(i)], fpip->width, expect, fpip->width,
                                fpip->height);
    }
    return 1;
}

int32_t BD_CDECL input_proc(FilterHandle* fp, ProcInfo* fpip) {
    // Unlike cached input, this image is read with rows pitch apart. Numbers clamp to 0 ..
    // frame_count - 1, so -3 reads frame 0 and 100 reads the last frame.
    for (int n : g->requests) {
        const YcPixel* p = fp->services->get_filter_input(fp, fpip->edit_handle, n, nullptr);
        const int expect = std::clamp(n, 0, g->frame_count - 1);
        g->errors += mismatches(p, fpip->pitch, expect, fpip->width, fpip->height);
    }
    return 1;
}

int32_t BD_CDECL status_proc(FilterHandle* fp, ProcInfo* fpip) {
    for (int n : g->requests) {
        FrameStatus status;
        // Filling with 0xff means a field the service fails to write cannot read as a valid 0 or
        // 1.
        std::memset(&status, 0xff, sizeof status);
        fp->services->query_frame_status(fpip->edit_handle, n, &status);
        g->marked_flags.push_back(status.frame_flags);
        // Any nonzero answer is stored as 1, so the expected vector can use 0 and 1.
        g->saved.push_back(fp->services->is_frame_saved(fpip->edit_handle, n) != 0);
    }
    return 1;
}

void BD_CDECL count_worker(int32_t index, int32_t count, void*, void*) {
    // The range check must come before the array access, so a bad index or count is counted
    // instead of writing outside index_hits.
    if (count != g->expected_threads || index < 0 || index >= count) {
        ++g->bad_counts;
        return;
    }
    ++g->index_hits[index];
    std::lock_guard lock(g->id_mutex);
    g->thread_ids.insert(std::this_thread::get_id());
}

// Starts count_worker `runs_per_call` times.
int32_t BD_CDECL thread_proc(FilterHandle* fp, ProcInfo* fpip) {
    // run_multi_thread is called again and again within one procedure call, so the pool must be
    // reusable across back-to-back runs. param1 is the ProcInfo and param2 is null.
    for (int r = 0; r < g->runs_per_call; ++r)
        fp->services->run_multi_thread(count_worker, fpip, nullptr);
    return 1;
}

// Writes one pixel at (scribble_x, scribble_y) of edit_image or temp_image.
int32_t BD_CDECL scribble_proc(FilterHandle*, ProcInfo* fpip) {
    YcPixel* image = g->scribble_temp ? fpip->temp_image : fpip->edit_image;
    // With padding 16 the pitch is 33, so x = 17 lands in the padding and y = 9 lands in the row
    // after the image. These are the writes the guard test expects the host to report.
    image[g->scribble_y * fpip->pitch + g->scribble_x] = YcPixel{1, 2, 3};
    return 1;
}

// Puts input + 1 into temp_image and exchanges the two images.
int32_t BD_CDECL swap_proc(FilterHandle*, ProcInfo* fpip) {
    // The result is written only to temp_image. After the swap, the host has to take its output
    // from whatever edit_image points to on return.
    for (int y = 0; y < fpip->height; ++y)
        for (int x = 0; x < fpip->width; ++x) {
            YcPixel p = fpip->edit_image[y * fpip->pitch + x];
            p.y = static_cast<int16_t>(p.y + 1);
            fpip->temp_image[y * fpip->pitch + x] = p;
        }
    std::swap(fpip->edit_image, fpip->temp_image);
    return 1;
}

// Asks for a frame far beyond the current one.
int32_t BD_CDECL far_proc(FilterHandle* fp, ProcInfo* fpip) {
    // The returned pointer is ignored. Only the request itself matters, for the memory bound in
    // FarFrameNumbersDoNotPullAStreamIntoMemory.
    fp->services->get_filter_input(fp, fpip->edit_handle, fpip->frame_number + 1000000, nullptr);
    return 1;
}

// No globals: each worker adds 1 to luma of its band of rows, read from
// get_filter_input; used by two sessions at once.
struct PlusOneJob {
    // Fetched once by plus_one_proc and then only read by every worker.
    const YcPixel* input;
};
void BD_CDECL plus_one_worker(int32_t index, int32_t count, void* param1, void* param2) {
    // param1 and param2 are the ProcInfo and the job, in the order plus_one_proc passes them.
    auto* info = static_cast<ProcInfo*>(param1);
    auto* job = static_cast<PlusOneJob*>(param2);
    // Band edges are index * height / count, so each band ends where the next begins. With height
    // 16 and count 3, the bands are rows 0..4, 5..9 and 10..15.
    for (int y = index * info->height / count; y < (index + 1) * info->height / count; ++y)
        for (int x = 0; x < info->width; ++x) {
            YcPixel p = job->input[y * info->pitch + x];
            p.y = static_cast<int16_t>(p.y + 1);
            info->edit_image[y * info->pitch + x] = p;
        }
}
int32_t BD_CDECL plus_one_proc(FilterHandle* fp, ProcInfo* fpip) {
    // The job lives on this call's stack, so two sessions running at once share no state through
    // the plug-in.
    PlusOneJob job{
        fp->services->get_filter_input(fp, fpip->edit_handle, fpip->frame_number, nullptr)};
    fp->services->run_multi_thread(plus_one_worker, fpip, &job);
    return 1;
}

// --- tests -------------------------------------------------------------------

TEST_F(HostTest, HandsTheFrameAndSettingsToTheProcedure) {
    FilterTable table = make_table(echo_proc);
    auto plugin = Plugin::from_table(&table, "echo");
    // Padding is added to the width to form the pitch: 7 pixels with padding 16 give pitch 23.
    for (int padding : {0, 16}) {
        Session session(*plugin, 1);
        session.set_pitch_padding(padding);
        auto frames = clip(3, 7, 5);
        session.set_frames(frames);
        Frame out = session.process(2);
        EXPECT_EQ(out, frames[2]);
        EXPECT_EQ(g->last_info.width, 7);
        EXPECT_EQ(g->last_info.height, 5);
        EXPECT_EQ(g->last_info.pitch, 7 + padding);
        EXPECT_EQ(g->last_info.frame_number, 2);
        EXPECT_NE(g->last_info.edit_handle, nullptr);
        // The table defaults: strength 3, radius 0, enabled 1.
        EXPECT_EQ(g->track_seen, (std::vector<int>{3, 0, 1}));
    }
}

TEST_F(HostTest, TrackValuesAreCheckedAgainstTheTable) {
    FilterTable table = make_table(echo_proc);
    auto plugin = Plugin::from_table(&table, "echo");
    Session session(*plugin, 1);
    session.set_frames(clip(1, 4, 4));
    // Both track limits themselves are accepted.
    session.set_track("strength", 10);
    session.set_track("radius", -2);
    session.set_check("enabled", 0);
    session.process(0);
    EXPECT_EQ(g->track_seen, (std::vector<int>{10, -2, 0}));
    EXPECT_THROW(session.set_track("strength", 11), HostError);
    EXPECT_THROW(session.set_track("radius", -3), HostError);
    EXPECT_THROW(session.set_track("nonesuch", 1), HostError);
    EXPECT_THROW(session.set_check("nonesuch", 1), HostError);
    // The clip has only frame 0, so frame 1 is an error.
    EXPECT_THROW(session.process(1), HostError);
    // The rejected settings left the last accepted value in place.
    EXPECT_EQ(session.track("strength"), 10);
}

TEST_F(HostTest, CachedInputsStayValidTogetherAndClampPastTheEnd) {
    FilterTable table = make_table(cache_proc);
    auto plugin = Plugin::from_table(&table, "cache");
    // The large frames are copied into the cache on the pool.
    struct Case {
        int depth, w, h;
    };
    for (const Case c : {Case{1, 17, 9}, Case{3, 17, 9}, Case{6, 17, 9}, Case{3, 301, 247}}) {
        g->cache_depth = c.depth;
        // This must match the clip length below, or cache_proc would clamp to the wrong last
        // frame.
        g->frame_count = 4;
        Session session(*plugin, 2);
        session.set_frames(clip(4, c.w, c.h));
        // Increasing, then a seek back and a repeat: slots are reused across calls.
        session.run({0, 1, 2, 3, 1, 1, 0});
        EXPECT_EQ(g->errors, 0) << "depth " << c.depth << ", " << c.w << "x" << c.h;
    }
}

TEST_F(HostTest, FilterInputHasPitchRowsAndClampsFrameNumbers) {
    FilterTable table = make_table(input_proc);
    auto plugin = Plugin::from_table(&table, "input");
    g->frame_count = 3;
    // Includes numbers before the start and past the end of the three-frame clip.
    g->requests = {-3, -1, 0, 1, 2, 3, 100};
    Session session(*plugin, 1);
    session.set_frames(clip(3, 16, 16));
    session.run({0, 2});
    EXPECT_EQ(g->errors, 0);
}

TEST_F(HostTest, ReportsMarkedAndUnsavedFrames) {
    FilterTable table = make_table(status_proc);
    auto plugin = Plugin::from_table(&table, "status");
    g->requests = {-1, 0, 1, 2, 3, 4, 9};
    Session session(*plugin, 1);
    session.set_frames(clip(5, 8, 8));
    session.set_marked({0, 3});
    session.set_unsaved({2, 4});
    session.process(1);
    // -1 is frame 0 and 9 is frame 4.
    EXPECT_EQ(g->marked_flags, (std::vector<int>{1, 1, 0, 0, 1, 0, 0}));
    // Saved is 0 exactly where the frame, after clamping, is 2 or 4.
    EXPECT_EQ(g->saved, (std::vector<int>{1, 1, 1, 0, 1, 0, 0}));
}

TEST_F(HostTest, RunMultiThreadRunsEachIndexOnceOnAPersistentPool) {
    FilterTable table = make_table(thread_proc);
    auto plugin = Plugin::from_table(&table, "threads");
    for (int threads : {1, 3, 8}) {
        // g lives for the whole test, so the counters are reset for each thread count.
        for (auto& hit : g->index_hits) hit = 0;
        g->thread_ids.clear();
        g->expected_threads = threads;
        // 5 runs per call over the 4 frames of run_all give 20 runs, so each index below threads
        // must be hit 20 times.
        g->runs_per_call = 5;
        Session session(*plugin, threads);
        ASSERT_EQ(session.thread_count(), threads);
        session.set_frames(clip(4, 8, 8));
        session.run_all();
        EXPECT_EQ(g->bad_counts, 0);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(g->index_hits[i], i < threads ? 4 * 5 : 0) << "index " << i;
        // 20 runs on the same `threads` threads, the caller among them.
        EXPECT_EQ(g->thread_ids.size(), static_cast<size_t>(threads));
        EXPECT_EQ(g->thread_ids.count(std::this_thread::get_id()), 1u);
    }
}

TEST_F(HostTest, GuardPixelsCatchWritesOutsideTheImage) {
    FilterTable table = make_table(scribble_proc);
    auto plugin = Plugin::from_table(&table, "scribbler");
    const int w = 17, h = 9;
    struct Case {
        int padding, x, y;
        bool temp, caught;
    };
    // Padding 16 gives pitch 33, so x up to 32 is padding and row 9 is just below the image.
    const Case cases[] = {
        {16, w - 1, h - 1, false, false},  // last visible pixel: fine
        {16, w - 1, h - 1, true, false},   // temp_image is the plug-in's to scribble on
        {16, w, 0, false, true},           // first pixel past width
        {16, w + 15, 4, false, true},      // last pixel of the padding
        {16, 0, h, false, true},           // the row after the last
        {16, w, 3, true, true},           {16, 5, h, true, true},
        {0, 0, h, false, true},  // no padding: the guard row still catches it
    };
    for (const Case& c : cases) {
        g->scribble_x = c.x;
        g->scribble_y = c.y;
        g->scribble_temp = c.temp;
        Session session(*plugin, 1);
        session.set_pitch_padding(c.padding);
        session.set_frames(clip(3, w, h));
        const std::string what =
            "x " + std::to_string(c.x) + " y " + std::to_string(c.y) + (c.temp ? " temp" : " edit");
        // A caught write surfaces as a HostError naming the plug-in and frame, at the process call
        // that made it.
        try {
            session.process(2);
            EXPECT_FALSE(c.caught) << what;
        } catch (const HostError& e) {
            EXPECT_TRUE(c.caught) << what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find("scribbler: frame 2"), std::string::npos)
                << e.what();
        }
        // The guards are restored for the next call, which writes inside.
        g->scribble_x = 0;
        g->scribble_y = 0;
        EXPECT_NO_THROW(session.process(1)) << what;
    }
}

// Also on frames large enough for the host to split its own copies over the
// pool, and into an output frame that is reused.
TEST_F(HostTest, ResultIsTakenFromExchangedImagePointers) {
    FilterTable table = make_table(swap_proc);
    auto plugin = Plugin::from_table(&table, "swap");
    struct Case {
        int w, h, threads;
    };
    for (const Case c : {Case{17, 9, 1}, Case{301, 247, 1}, Case{301, 247, 3}}) {
        Session session(*plugin, c.threads);
        auto frames = clip(2, c.w, c.h);
        session.set_frames(frames);
        // One output frame for all calls. Revisiting frame 0 checks that nothing from the earlier
        // result survives in it.
        Frame out;
        for (int n : {0, 1, 0}) {
            Frame expect = frames[static_cast<size_t>(n)];
            // swap_proc's result is its input with luma + 1.
            for (auto& p : expect.pixels) p.y = static_cast<int16_t>(p.y + 1);
            session.process(n, out);
            EXPECT_EQ(out, expect) << c.w << "x" << c.h << " threads " << c.threads;
        }
    }
}

TEST_F(HostTest, FinishCallsTheExitProcedureOnce) {
    FilterTable table = make_table(echo_proc, exit_counter);
    auto plugin = Plugin::from_table(&table, "exit");
    {
        Session session(*plugin, 1);
        session.set_frames(clip(1, 8, 8));
        session.process(0);
        // The second finish must not call exit_proc again.
        session.finish();
        session.finish();
        EXPECT_THROW(session.process(0), HostError);
    }
    // Exactly one exit call for the finished session, including when it is destroyed.
    EXPECT_EQ(g->exits, 1);
    { Session unfinished(*plugin, 1); }
    // A session destroyed without finish, or without any processing, still calls exit_proc once.
    EXPECT_EQ(g->exits, 2);
}

TEST_F(HostTest, TwoSessionsRunAtOnce) {
    FilterTable table = make_table(plus_one_proc);
    auto plugin = Plugin::from_table(&table, "plus-one");
    // Each thread owns its session and its 3-thread pool; only the plugin is shared.
    auto run = [&](int w, int h, std::vector<Frame>* out) {
        Session session(*plugin, 3);
        session.set_frames(clip(6, w, h));
        *out = session.run_all();
    };
    std::vector<Frame> a, b;
    std::thread ta(run, 16, 16, &a), tb(run, 64, 48, &b);
    ta.join();
    tb.join();
    for (auto [frames, w, h] : {std::tuple{&a, 16, 16}, std::tuple{&b, 64, 48}}) {
        ASSERT_EQ(frames->size(), 6u);
        for (int n = 0; n < 6; ++n) {
            Frame expect = clip_frame(n, w, h);
            for (auto& p : expect.pixels) p.y = static_cast<int16_t>(p.y + 1);
            EXPECT_EQ((*frames)[static_cast<size_t>(n)], expect) << w << "x" << h << " frame " << n;
        }
    }
}

// A stream that makes frames on demand, knows its end only when it gets
// there, and counts what it holds.
class StreamSource : public FrameSource {
public:
    StreamSource(int total, int w, int h) : total_(total), w_(w), h_(h) {}
    int width() const override { return w_; }
    int height() const override { return h_; }
    // Reports frames only through the one asked about, plus one. With total 40, asking through 5
    // gives 6 and asking through 100 gives 40. A negative request counts as 0 and gives 1.
    int frame_count(int at_least_through) override {
        return std::min(total_, std::max(at_least_through, 0) + 1);
    }
    const Frame& frame(int n) override {
        if (n == throw_at) throw std::runtime_error("disk on fire at frame " + std::to_string(n));
        // A frame below the release mark is one the host said it no longer needs, so asking for it
        // counts as late.
        if (n < released_below_) ++late_requests;
        auto it = held_.find(n);
        // Frames are made on first request and held until released, so held_.size() is what the
        // stream keeps in memory.
        if (it == held_.end()) it = held_.emplace(n, clip_frame(n, w_, h_)).first;
        most_held = std::max(most_held, held_.size());
        return it->second;
    }
    void release_before(int n) override {
        // The mark never moves back, and only keys below n are erased.
        released_below_ = std::max(released_below_, n);
        held_.erase(held_.begin(), held_.lower_bound(n));
    }
    int late_requests = 0;
    size_t most_held = 0;
    int throw_at = -1;

private:
    int total_, w_, h_;
    int released_below_ = 0;
    std::map<int, Frame> held_;
};

TEST_F(HostTest, StreamsLongClipsHoldingAFewFrames) {
    FilterTable table = make_table(cache_proc);
    auto plugin = Plugin::from_table(&table, "stream");
    g->cache_depth = 6;  // frames n .. n + 5, as a temporal plug-in asks
    g->frame_count = 40;
    StreamSource source(40, 16, 16);
    Session session(*plugin, 2);
    // Frames come from the stream on demand rather than from a vector given in advance.
    session.set_source(source);
    auto out = session.run_all();
    ASSERT_EQ(out.size(), 40u);
    EXPECT_EQ(out[39], clip_frame(39, 16, 16));
    EXPECT_EQ(g->errors, 0);
    EXPECT_EQ(source.late_requests, 0);
    // Six frames per call as the procedure takes them, with room for one more held frame.
    EXPECT_LE(source.most_held, 7u);
}

TEST_F(HostTest, FarFrameNumbersDoNotPullAStreamIntoMemory) {
    FilterTable table = make_table(far_proc);
    auto plugin = Plugin::from_table(&table, "far");
    // Frame 0 plus 1000000 lies far past the last frame, 99999, so the request clamps to the end.
    // Holding at most 80 frames means the frames in between were not fetched.
    StreamSource source(100000, 8, 8);
    Session session(*plugin, 1);
    session.set_source(source);
    session.run({0, 1, 2});
    EXPECT_LE(source.most_held, 80u);
}

// A service cannot throw through the plug-in; the fault surfaces when
// filter_proc returns.
TEST_F(HostTest, SourceFailureInsideAServiceBecomesAHostError) {
    FilterTable table = make_table(cache_proc);
    auto plugin = Plugin::from_table(&table, "cache");
    g->cache_depth = 6;
    g->frame_count = 10;
    StreamSource source(10, 8, 8);
    // Processing frame 0 with depth 6 fetches frames 0 .. 5, so the throw happens inside
    // get_cached_filter_input.
    source.throw_at = 3;
    Session session(*plugin, 2);
    session.set_source(source);
    try {
        session.process(0);
        ADD_FAILURE() << "no error";
    } catch (const HostError& e) {
        // The message is the plug-in name, the frame being processed, and then the source's own
        // text.
        EXPECT_STREQ(e.what(), "cache: frame 0: disk on fire at frame 3");
    }
}

// Image buffers below and above the size that takes huge pages: zeroed,
// copied and grown as any vector; the large ones on a 2 MiB boundary (on
// Linux, where they are mapped), and given back whole.
TEST(ImageVector, SmallAndLargeBuffersBehaveAsVectors) {
    // One pixel, one pixel under and exactly at kHugePageBufferBytes, and a size well above it.
    for (size_t pixels : {size_t{1}, kHugePageBufferBytes / sizeof(YcPixel) - 1,
                          kHugePageBufferBytes / sizeof(YcPixel), size_t{1280} * 721}) {
        SCOPED_TRACE(pixels);
        ImageVector<YcPixel> a(pixels);
        EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](const YcPixel& p) {
            return p.y == 0 && p.cb == 0 && p.cr == 0;
        }));
        // Marks the last element so the copy and the resize can be checked to keep it.
        a.back() = YcPixel{1, 2, 3};
#if defined(__linux__)
        if (pixels * sizeof(YcPixel) >= kHugePageBufferBytes) {
            // A 2 MiB boundary: the address modulo 2 << 20 is zero.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data()) % (uintptr_t{2} << 20), 0u);
        }
#endif
        ImageVector<YcPixel> b = a;
        b.resize(pixels * 2 + 7);
        // Growing keeps the old contents: index pixels - 1 is the last element written into a.
        EXPECT_EQ(b[pixels - 1].cr, 3);
        // Elements added by resize are zero.
        EXPECT_EQ(b.back().y, 0);
        a = std::move(b);
        EXPECT_EQ(a.size(), pixels * 2 + 7);
    }
}

// Freed large buffers are kept for the next one of the same mapped size
// and only that size: a buffer made after others of other sizes were freed
// holds its whole length, zeroed.
TEST(ImageVector, FreedBuffersComeBackOnlyAtTheirSize) {
    const size_t mib = size_t{1} << 20;
    // Each iteration frees one buffer filled with 0xAB and one whose last byte is 1. A later
    // buffer that got the wrong freed memory back would show them. The last size repeats the
    // first, so the first iteration's b may come back and must then be zero again.
    for (size_t bytes : {mib, 3 * mib, 2 * mib + 1, mib}) {
        ImageVector<unsigned char> a(bytes, 0xAB);
        ImageVector<unsigned char> b(bytes + 4 * mib);
        EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](unsigned char c) { return c == 0; }));
        b.back() = 1;
    }
}

TEST(TableCheck, RejectsBadTables) {
    // Spoils the name of track 1 only, leaving track 0 valid.
    static const char* const null_name[] = {"strength", nullptr};
    static const int32_t low_default[] = {-1, 0};
    static const int32_t high_default[] = {3, 3};
    struct Case {
        // Text that validate_table's message must contain for this spoilt field.
        const char* fault;
        std::function<void(FilterTable&)> spoil;
    };
    const Case cases[] = {
        {"display_name is null", [](FilterTable& t) { t.display_name = nullptr; }},
        {"track_count -1", [](FilterTable& t) { t.track_count = -1; }},
        {"check_count 100000", [](FilterTable& t) { t.check_count = 100000; }},
        {"frame_proc is null", [](FilterTable& t) { t.frame_proc = nullptr; }},
        {"track_names is null", [](FilterTable& t) { t.track_names = nullptr; }},
        {"track_maximums is null", [](FilterTable& t) { t.track_maximums = nullptr; }},
        {"track 1 has no name", [](FilterTable& t) { t.track_names = null_name; }},
        {"default -1 is not within 0 .. 10",
         [](FilterTable& t) { t.track_defaults = low_default; }},
        {"default 3 is not within -2 .. 2",
         [](FilterTable& t) { t.track_defaults = high_default; }},
        {"check_defaults is null", [](FilterTable& t) { t.check_defaults = nullptr; }},
        {"check_names is null", [](FilterTable& t) { t.check_names = nullptr; }},
    };
    FilterTable good = make_table(echo_proc);
    // An empty string means the table is sound.
    EXPECT_EQ(validate_table(good), "");
    for (const Case& c : cases) {
        // A fresh copy each time, so each case spoils exactly one field.
        FilterTable t = good;
        c.spoil(t);
        EXPECT_NE(validate_table(t).find(c.fault), std::string::npos)
            << c.fault << " / " << validate_table(t);
        try {
            // from_table must refuse the same table with a HostError naming the plug-in.
            Plugin::from_table(&t, "spoilt");
            ADD_FAILURE() << c.fault << " accepted";
        } catch (const HostError& e) {
            EXPECT_NE(std::string(e.what()).find("spoilt: bad filter table"), std::string::npos)
                << e.what();
        }
    }
    // No controls at all is a sound table.
    FilterTable bare = good;
    // Zero counts let the name arrays be null.
    bare.track_count = bare.check_count = 0;
    bare.track_names = bare.check_names = nullptr;
    EXPECT_EQ(validate_table(bare), "");
}

TEST(Loader, RefusesFilesThatAreNotPlugins) {
    const std::string text = ::testing::TempDir() + "bd_not_a_library.auf";
    // The temporary stream is closed at the end of the statement, so the file is written before
    // the loader reads it.
    std::ofstream(text) << "not a shared library\n";
    struct Case {
        std::string path;
        const char* fault;
    };
    const Case cases[] = {
        {::testing::TempDir() + "bd_missing_file.so", "cannot load plug-in"},
        {text, "cannot load plug-in"},
        {BD_TEST_NO_EXPORT, "no GetFilterTable export"},
        {BD_TEST_BAD_TABLE, "bad filter table: track 0 'strength': default 9 is not within 0 .. 5"},
    };
    for (const Case& c : cases) {
        try {
            Plugin::load(c.path);
            ADD_FAILURE() << c.path << " loaded";
        } catch (const HostError& e) {
            const std::string message = e.what();
            // rfind at position 0 tests that the message starts with the path followed by ": ".
            EXPECT_EQ(message.rfind(c.path + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.fault), std::string::npos) << message;
        }
    }
    // Deletes the temporary text file.
    std::remove(text.c_str());
}

}  // namespace
}  // namespace bd::host
