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

// The threads: work(lane, n) runs on lane `lane`'s own thread for every
// frame submitted. What the work reads and writes is the caller's, held per
// lane (the caller's per-lane buffers are the lane's until take() returns
// that frame).
class FrameLanes {
public:
    using Work = std::function<void(int lane, int n)>;

    FrameLanes(int lanes, Work work);  // lanes >= 1
    // Waits for the frames in progress; their results are dropped.
    ~FrameLanes();
    FrameLanes(const FrameLanes&) = delete;
    FrameLanes& operator=(const FrameLanes&) = delete;

    int lanes() const { return static_cast<int>(lanes_.size()); }
    // Frames submitted and not yet taken.
    int in_flight() const { return static_cast<int>(submitted_ - taken_); }
    // Starts frame n on the next lane in turn. Requires in_flight() < lanes().
    void submit(int n);
    // Waits for the oldest frame not yet taken; returns its number and lane.
    // Throws what its work threw (the frames after it still finish, and are
    // taken or dropped as the caller likes).
    std::pair<int, int> take();

private:
    enum class State { kIdle, kQueued, kDone };
    struct Lane {
        State state = State::kIdle;
        int frame = -1;
        std::exception_ptr error;
        std::thread thread;
    };
    void lane_main(int index);

    Work work_;
    std::vector<Lane> lanes_;
    uint64_t submitted_ = 0;  // the caller's side only
    uint64_t taken_ = 0;
    std::mutex mutex_;  // guards every Lane's state, frame and error, and stopping_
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
