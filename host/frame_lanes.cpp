/*
 * Runs a caller-given work function on frames across lane threads and hands the results back in
 * the order they were submitted. FrameLanes has lanes times depth slots: submit() queues a frame
 * in the next slot, each lane thread serves the slots that share its remainder modulo the lane
 * count, and take() waits for the oldest slot, rethrowing any fault the work raised there.
 * LaneChain filters one frame through a chain's stages, each stage with its own single-thread
 * session fed by a one-frame source.
 */
#include "host/frame_lanes.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace bd::host {

FrameLanes::FrameLanes(int lanes, int depth, Work work)
    : work_(std::move(work)),
      lanes_(std::max(lanes, 1)),
      slots_(static_cast<size_t>(lanes_) * static_cast<size_t>(std::max(depth, 1))) {
    // If a thread cannot be started, the ones already running are stopped and joined before
    // rethrowing: the destructor will not run, and destroying a joinable std::thread would
    // terminate the program.
    try {
        for (int i = 0; i < lanes_; ++i) threads_.emplace_back([this, i] { lane_main(i); });
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : threads_) t.join();
        throw;
    }
}

FrameLanes::~FrameLanes() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void FrameLanes::submit(int n) {
    if (in_flight() >= slots()) throw std::logic_error("FrameLanes::submit: every slot is busy");
    Slot& slot = slots_[static_cast<size_t>(next_slot())];
    {
        std::lock_guard lock(mutex_);
        slot.state = State::kQueued;
        slot.frame = n;
        slot.error = nullptr;
    }
    ++submitted_;
    changed_.notify_all();
}

std::pair<int, int> FrameLanes::take() {
    if (in_flight() == 0) throw std::logic_error("FrameLanes::take: no frame in flight");
    // Slots are taken in the same round order in which they are filled, so results come back in
    // submission order even when a later lane finishes first.
    const int index = static_cast<int>(taken_ % slots_.size());
    Slot& slot = slots_[static_cast<size_t>(index)];
    std::exception_ptr error;
    int n;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return slot.state == State::kDone; });
        slot.state = State::kIdle;
        n = slot.frame;
        error = std::exchange(slot.error, nullptr);
    }
    ++taken_;
    if (error) std::rethrow_exception(error);
    return {n, index};
}

void FrameLanes::lane_main(int lane) {
    // Submissions go round the slots in order, so a lane's frames arrive in
    // its slots lane, lane + lanes, ... in turn.
    for (size_t index = static_cast<size_t>(lane);; index = (index + lanes_) % slots_.size()) {
        Slot& slot = slots_[index];
        int n;
        {
            std::unique_lock lock(mutex_);
            // A queued frame is finished even when stopping, so that no
            // work is cut off halfway through the caller's buffers.
            changed_.wait(lock, [&] { return slot.state == State::kQueued || stopping_; });
            // Only a stop with nothing queued in this slot ends the lane.
            if (slot.state != State::kQueued) return;
            n = slot.frame;
        }
        std::exception_ptr error;
        // A fault is kept in the slot and rethrown by take(), so the lane thread lives on to serve
        // later frames.
        try {
            work_(lane, static_cast<int>(index), n);
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            slot.state = State::kDone;
            slot.error = std::move(error);
        }
        changed_.notify_all();
    }
}

// A stage's input: the one frame the lane filters now.
class LaneChain::OneFrame : public FrameSource {
public:
    void set(int n, const Frame& frame) {
        n_ = n;
        frame_ = &frame;
    }
    int width() const override { return frame_ ? frame_->width : 0; }
    int height() const override { return frame_ ? frame_->height : 0; }
    // Frame n is the last one known: a service clamps any later number to it.
    int frame_count(int) override { return n_ + 1; }
    const Frame& frame(int k) override {
        // No other frame can be given, including a neighbour that a temporal plug-in asks for: the
        // lane holds only the one frame.
        if (k != n_)
            throw HostError("frame " + std::to_string(k) + " asked for while filtering frame " +
                            std::to_string(n_) +
                            ": frames are filtered one at a time here, each on its own");
        return *frame_;
    }

private:
    int n_ = -1;
    const Frame* frame_ = nullptr;
};

LaneChain::LaneChain(const std::vector<Chain::Stage>& stages) {
    if (stages.empty()) throw HostError("a chain needs at least one stage");
    for (const Chain::Stage& stage : stages) {
        if (stage.plugin == nullptr) throw HostError("a chain stage has no plug-in");
        active_.push_back(stage.active);
        inputs_.push_back(std::make_unique<OneFrame>());
        sessions_.push_back(std::make_unique<Session>(*stage.plugin, 1));
        // Each session reads only its own OneFrame, which process() points at the output of the
        // previous active stage.
        sessions_.back()->set_source(*inputs_.back());
    }
    outputs_.resize(stages.size());
}

LaneChain::~LaneChain() {
    try {
        finish();
    } catch (...) {
    }
}

void LaneChain::copy_settings(Chain& chain) {
    // Values are copied stage by stage, for the stages both chains have, under the names the
    // plug-in's table lists.
    for (size_t k = 0; k < size() && k < chain.size(); ++k) {
        const FilterTable& t = chain.plugin(k).table();
        for (int i = 0; i < t.track_count; ++i)
            sessions_[k]->set_track(t.track_names[i], chain.session(k).track(t.track_names[i]));
        for (int i = 0; i < t.check_count; ++i)
            sessions_[k]->set_check(t.check_names[i], chain.session(k).check(t.check_names[i]));
    }
}

void LaneChain::set_unsaved(const std::set<int>& frames) {
    for (auto& s : sessions_) s->set_unsaved(frames);
}

void LaneChain::set_marked(const std::set<int>& frames) {
    for (auto& s : sessions_) s->set_marked(frames);
}

void LaneChain::process(int n, const Frame& in, Frame& out) {
    const Frame* current = &in;
    size_t last = sessions_.size();
    for (size_t k = 0; k < sessions_.size(); ++k) {
        // A stage outside its ranges is skipped, so the next active stage reads the same frame the
        // skipped one would have passed through.
        if (!active_[k].contains(n)) continue;
        inputs_[k]->set(n, *current);
        sessions_[k]->process(n, outputs_[k]);
        current = &outputs_[k];
        last = k;
    }
    // No stage was active at n, so the input is copied through unchanged.
    if (last == sessions_.size()) {
        out.width = in.width;
        out.height = in.height;
        out.pixels.assign(in.pixels.begin(), in.pixels.end());
    } else {
        // The stage's buffer takes the caller's old storage for its next frame.
        std::swap(out, outputs_[last]);
    }
}

void LaneChain::finish() {
    for (auto& s : sessions_) s->finish();
}

SessionStats LaneChain::stats() const {
    SessionStats total;
    for (const auto& s : sessions_) total += s->stats();
    return total;
}

}  // namespace bd::host
