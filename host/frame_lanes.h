// Whole frames on several threads at once, for chains whose plug-ins keep
// nothing between frames (no kFlagTemporal): each thread is a lane with
// plug-in instances and sessions of its own, frame k of the run goes to
// lane k mod L, and the frames come back in the order they went in. A lane
// filters its frame on one thread, so the bytes are those of a run on one
// thread whatever L is; the frame-level split keeps both cores busy where
// the passes inside a frame would meet at a barrier every grid.
//
// Inside a frame nothing changes: a plug-in that splits its rows with
// run_multi_thread gets one thread per lane. A run with fewer frames than
// lanes (a single preview) is better served by one session over all threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "host/chain.h"
#include "host/session.h"

namespace bd::host {

// The threads: work(lane, slot, n) runs on lane `lane`'s own thread for
// every frame submitted. Each lane has `depth` slots, so that it can start
// its next frame while the caller has not yet taken the last one: frame k
// of the run goes to slot k mod slots(), slot s belongs to lane s mod
// lanes(). What the work writes for the caller is held per slot (the slot's
// until take() returns that frame); what it only uses while it runs may be
// held per lane.
class FrameLanes {
public:
    using Work = std::function<void(int lane, int slot, int n)>;

    FrameLanes(int lanes, int depth, Work work);  // lanes, depth >= 1
    // Waits for the frames in progress; their results are dropped.
    ~FrameLanes();
    FrameLanes(const FrameLanes&) = delete;
    FrameLanes& operator=(const FrameLanes&) = delete;

    int lanes() const { return lanes_; }
    int slots() const { return static_cast<int>(slots_.size()); }
    // The slot the next frame submitted goes to.
    int next_slot() const { return static_cast<int>(submitted_ % slots_.size()); }
    // Frames submitted and not yet taken.
    int in_flight() const { return static_cast<int>(submitted_ - taken_); }
    // Starts frame n in the next slot in turn. Requires in_flight() < slots().
    void submit(int n);
    // Waits for the oldest frame not yet taken; returns its number and slot.
    // Throws what its work threw (the frames after it still finish, and are
    // taken or dropped as the caller likes).
    std::pair<int, int> take();

private:
    enum class State { kIdle, kQueued, kDone };
    struct Slot {
        State state = State::kIdle;
        int frame = -1;
        std::exception_ptr error;
    };
    void lane_main(int lane);

    Work work_;
    const int lanes_;
    std::vector<Slot> slots_;
    std::vector<std::thread> threads_;
    uint64_t submitted_ = 0;  // the caller's side only
    uint64_t taken_ = 0;
    std::mutex mutex_;  // guards every Slot's state, frame and error, and stopping_
    std::condition_variable changed_;
    bool stopping_ = false;
};

// A chain's stages for one lane: each a session of one thread that sees the
// frame it filters alone. Stages limited to ranges pass the other frames
// through, as in a Chain. A plug-in that asks for any other frame than the
// one it filters fails the call (HostError): only plug-ins that keep nothing
// between frames belong here.
class LaneChain {
public:
    // The plug-ins are not owned and must outlive the lane; each should be
    // an instance of its own (Plugin::load_instance) where its module could
    // hold state.
    explicit LaneChain(const std::vector<Chain::Stage>& stages);
    ~LaneChain();
    LaneChain(const LaneChain&) = delete;
    LaneChain& operator=(const LaneChain&) = delete;

    size_t size() const { return sessions_.size(); }
    Session& session(size_t k) { return *sessions_[k]; }
    const FrameRanges& active(size_t k) const { return active_[k]; }
    // Every stage's track and check values from `chain`'s, stage by stage.
    void copy_settings(Chain& chain);
    void set_unsaved(const std::set<int>& frames);
    void set_marked(const std::set<int>& frames);

    // The chain's output of frame n from `in`, the chain's input of frame n,
    // into `out` (its storage reused when it has the size). `in` is only read.
    void process(int n, const Frame& in, Frame& out);
    void finish();
    SessionStats stats() const;

    class OneFrame;

private:
    std::vector<FrameRanges> active_;
    std::vector<std::unique_ptr<OneFrame>> inputs_;
    std::vector<std::unique_ptr<Session>> sessions_;
    std::vector<Frame> outputs_;  // per stage
};

}  // namespace bd::host
