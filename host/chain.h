// A filter chain, as the editor runs one: every stage is a plug-in with a
// session of its own, and what a stage's services return for frame n, its
// edit_image included, is the previous stage's output of frame n ("n as input
// to this filter"). Frames stay YC images from the first stage to the last.
//
// A stage may be limited to ranges of frames. Outside them it is not called
// and passes its input frame through; inside them its session sees only
// those frames, in increasing order, as it would in a run of those frames
// alone. (A temporal plug-in therefore restarts its history at the start of
// each of its ranges.) This is how different settings serve different scenes.
//
// Each stage computes its outputs in increasing frame order, all of its
// frames from the first one asked for on, whenever a later stage asks for
// frame n, and keeps them until that stage releases them. So a temporal
// stage that looks a few frames ahead gets exactly the frames the whole run
// would give it, also when the chain is asked for a part of the clip only.
// The frames must be asked for in increasing order.
//
// With more than one thread the stages run at once, as the processes of a
// pipe would: each later stage on a thread of its own, a frame or two behind
// the stage before it, the first stage on the thread that calls process()
// (the only one that reads the chain's input). Each stage's session has all
// the threads. The result does not depend on it: every stage still sees its
// frames in order, the same frames, the same marks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/motion_canvas.h"
#include "host/session.h"

namespace bd::host {

// Inclusive frame ranges; empty means every frame.
class FrameRanges {
public:
    FrameRanges() = default;
    // Each pair is (first, last); last < 0 means to the end of the clip.
    explicit FrameRanges(std::vector<std::pair<int, int>> ranges);
    bool contains(int n) const;
    bool all() const { return ranges_.empty(); }
    const std::vector<std::pair<int, int>>& ranges() const { return ranges_; }

private:
    std::vector<std::pair<int, int>> ranges_;
};

// A stage as a chain is written before its plug-in is loaded: the plug-in's
// name (or path) and the frames it is limited to.
struct StageChoice {
    std::string plugin;
    std::vector<std::pair<int, int>> ranges;  // (first, last), last -1: to the end; empty: all
};

class Chain {
public:
    struct Stage {
        Plugin* plugin = nullptr;  // not owned; must outlive the chain
        FrameRanges active;
    };

    // threads <= 0: the machine's hardware threads. Throws HostError for an
    // empty chain or a stage without a plug-in.
    explicit Chain(const std::vector<Stage>& stages, int threads = 0);
    ~Chain();  // calls finish()
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    size_t size() const;
    // Stage k's session, for its track and check values.
    Session& session(size_t k);
    const Plugin& plugin(size_t k) const;
    const FrameRanges& active(size_t k) const;

    // The chain's input; not owned. The same marks and left-out frames hold
    // for every stage (the editor's frame status belongs to the frame). The
    // input is only used on the thread that calls process(), inside that
    // call, and set_marked is called there too (as --mark auto does while the
    // input is read). So the input need only live across the calls of
    // process(): the stage threads, which go on working ahead between calls
    // and after a fault, never touch it. Track values, check boxes and the
    // left-out frames are set before the first process() after set_source.
    void set_source(FrameSource& source);

    // Runs the chain on a canvas that follows the camera (motion_canvas.h),
    // with the motion `tracker` measures; called before set_source. The
    // canvas restarts at the marked frames.
    void follow_motion(std::unique_ptr<MotionTracker> tracker);
    void set_marked(const std::set<int>& frames);
    void set_unsaved(const std::set<int>& frames);

    // The last stage's output of frame n, into `out` (storage reused when it
    // has the size). n must not be below any frame asked for before, except
    // in a chain of one stage over all frames, which is its session as it is
    // and takes any order. Throws HostError naming the plug-in and the frame
    // when a stage fails.
    void process(int n, Frame& out);

    // Calls every stage's filter_exit (if any) once.
    void finish();

    // Calls and time inside filter_proc, over all stages.
    SessionStats stats() const;

    class StageOutput;

private:
    void record_size();
    void start_workers();
    void stop_workers();

    std::vector<Stage> stages_;
    std::vector<std::unique_ptr<Session>> sessions_;
    // outputs_[k] is stage k's output as a frame source: the input of stage
    // k + 1, and for the last stage what process() returns.
    std::vector<std::unique_ptr<StageOutput>> outputs_;
    FrameSource* source_ = nullptr;  // the input, or the canvas it is placed on
    std::unique_ptr<CanvasSource> canvas_;
    Frame on_canvas_;  // the last stage's output before it is cut out
    // The input's size as the thread inside process() last read it: what
    // every stage's output says it is.
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
    bool direct_ = false;      // one stage over all frames: its session alone
    bool concurrent_ = false;  // the stages run at once
    bool finished_ = false;

    // Guards the stages' windows and counters, stopping_ and the marks.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::set<int> marks_;
    uint64_t marks_version_ = 0;
    std::vector<std::thread> workers_;  // stages 1 .. size - 1, when concurrent
};

}  // namespace bd::host
