#include "host/chain.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "host/thread_pool.h"

namespace bd::host {

FrameRanges::FrameRanges(std::vector<std::pair<int, int>> ranges) : ranges_(std::move(ranges)) {
    for (const auto& [first, last] : ranges_)
        if (first < 0 || (last >= 0 && last < first))
            throw HostError("bad frame range " + std::to_string(first) + "-" +
                            std::to_string(last));
}

bool FrameRanges::contains(int n) const {
    if (ranges_.empty()) return true;
    for (const auto& [first, last] : ranges_)
        if (n >= first && (last < 0 || n <= last)) return true;
    return false;
}

namespace {

// What a stage's session reads: its input, with the session's own releases
// ignored: releasing is left to the chain, which knows what the next stage
// still reads (StageOutput below).
class StageInput : public FrameSource {
public:
    void set(FrameSource& input) { input_ = &input; }
    int width() const override { return input_->width(); }
    int height() const override { return input_->height(); }
    int frame_count(int at_least_through) override { return input_->frame_count(at_least_through); }
    const Frame& frame(int n) override { return input_->frame(n); }

private:
    FrameSource* input_ = nullptr;
};

// How far a stage that runs on a thread of its own may work ahead of what
// the next stage has asked for.
constexpr int kAhead = 2;

}  // namespace

// One stage's output as a frame source: frames of its ranges computed by its
// session in increasing order, the others copied from its input by the same
// producer, so that a consumer only ever reads this stage's own window.
//
// The stage's frames are made by its producer: in a chain that runs its
// stages one after the other, by whoever asks (the next stage, inside its own
// call); in a chain whose stages run at once, stage 0 by the thread that
// drives the chain (the only one that touches the chain's input) and every
// later stage by a thread of its own, at most kAhead frames beyond what the
// next stage has asked for. The window, the counters and the marks are
// guarded by the chain's mutex; the mutex is never held across a call into a
// session or an input.
//
// A stage's thread therefore touches nothing outside the chain: its input is
// the window of the stage before (a frame outside that stage's ranges was
// copied in there by stage 0's producer, the thread inside process()), and
// the size is the one process() recorded. The chain's input can end as soon
// as process() has returned or thrown, while the stage threads still work
// ahead: they are joined only when the chain is re-set, finished or destroyed.
class Chain::StageOutput : public FrameSource {
public:
    StageOutput(Chain& chain, Session& session, const FrameRanges& active)
        : chain_(chain), session_(session), active_(active) {}

    void set_input(FrameSource& input) {
        input_ = &input;
        stage_input_.set(input);
        session_.set_source(stage_input_);
        window_.clear();
        first_ = next_ = -1;
        demand_ = -1;
        ended_ = false;
        error_ = nullptr;
    }

    int width() const override { return chain_.width_.load(std::memory_order_relaxed); }
    int height() const override { return chain_.height_.load(std::memory_order_relaxed); }

    int frame_count(int at_least_through) override {
        std::unique_lock lock(chain_.mutex_);
        ask_locked(at_least_through);
        if (!chain_.concurrent_) {
            while (next_ <= at_least_through && !ended_ && !error_) {
                lock.unlock();
                step();
                lock.lock();
            }
        } else {
            chain_.changed_.notify_all();
            chain_.changed_.wait(lock, [&] {
                return next_ > at_least_through || ended_ || error_ || chain_.stopping_;
            });
        }
        if (error_) std::rethrow_exception(error_);
        return ended_ ? count_ : next_;
    }

    const Frame& frame(int n) override {
        {
            std::lock_guard lock(chain_.mutex_);
            if (first_ >= 0 && n < first_)
                throw HostError("frame " + std::to_string(n) + " was requested after its release");
        }
        frame_count(n);
        std::lock_guard lock(chain_.mutex_);
        if (n >= next_) throw HostError("frame " + std::to_string(n) + " is past the end");
        return window_[static_cast<size_t>(n - first_)];
    }

    // Frame n into `out` by exchanging storage: its slot is about to be
    // released.
    void take(int n, Frame& out) {
        frame(n);
        std::lock_guard lock(chain_.mutex_);
        std::swap(out, window_[static_cast<size_t>(n - first_)]);
    }

    void release_before(int n) override {
        int input_release;
        {
            std::lock_guard lock(chain_.mutex_);
            if (first_ < 0) return;
            while (first_ < n && first_ < next_ && !window_.empty()) {
                spare_.push_back(std::move(window_.front()));
                window_.pop_front();
                ++first_;
            }
            first_ = std::max(first_, std::min(n, next_));
            // The frames passed through are copies, and the session has read
            // all it will read below its next frame.
            input_release = std::min(n, next_);
        }
        input_->release_before(input_release);
    }

    // Under the chain's mutex: someone needs frames up to t.
    void ask_locked(int t) {
        if (next_ < 0) first_ = next_ = t;
        demand_ = std::max(demand_, chain_.concurrent_ ? t + kAhead : t);
    }

    // Under the chain's mutex: whether the producer has a frame to make.
    bool wanted_locked() const { return next_ >= 0 && next_ <= demand_ && !ended_ && !error_; }
    std::exception_ptr error_locked() const { return error_; }
    bool has_locked(int n) const { return next_ > n || ended_; }

    // Makes the next frame, filtered or copied (or learns that the input has
    // ended). A fault is kept for every consumer to see, and thrown.
    void step() {
        int n;
        Frame slot;
        {
            std::lock_guard lock(chain_.mutex_);
            n = next_;
            if (!spare_.empty()) {
                std::swap(slot, spare_.back());
                spare_.pop_back();
            }
        }
        try {
            const int count = input_->frame_count(n);
            if (count > n && active_.contains(n)) {
                sync_marks();
                session_.process(n, slot);
            } else if (count > n) {
                copy_frame(input_->frame(n), slot);
            }
            std::lock_guard lock(chain_.mutex_);
            if (count <= n) {
                ended_ = true;
                count_ = count;
            } else {
                window_.push_back(std::move(slot));
                next_ = n + 1;
            }
        } catch (...) {
            std::lock_guard lock(chain_.mutex_);
            error_ = std::current_exception();
            chain_.changed_.notify_all();
            throw;
        }
        chain_.changed_.notify_all();
    }

    // A later stage's own thread: makes frames as they are wanted.
    void work() {
        for (;;) {
            {
                std::unique_lock lock(chain_.mutex_);
                chain_.changed_.wait(lock, [&] { return chain_.stopping_ || wanted_locked(); });
                if (chain_.stopping_) return;
            }
            try {
                step();
            } catch (...) {
                return;  // kept in error_ for the consumers
            }
        }
    }

private:
    // Into `out`'s storage when it has the size already.
    static void copy_frame(const Frame& f, Frame& out) {
        out.width = f.width;
        out.height = f.height;
        out.pixels.assign(f.pixels.begin(), f.pixels.end());
    }

    // The marks as the chain last set them, into this stage's session, on the
    // thread that runs the session.
    void sync_marks() {
        std::set<int> marks;
        {
            std::lock_guard lock(chain_.mutex_);
            if (marks_seen_ == chain_.marks_version_) return;
            marks_seen_ = chain_.marks_version_;
            marks = chain_.marks_;
        }
        session_.set_marked(std::move(marks));
    }

    Chain& chain_;
    Session& session_;
    const FrameRanges& active_;
    FrameSource* input_ = nullptr;
    StageInput stage_input_;
    // Frames first_ .. next_ - 1.
    std::deque<Frame> window_;
    std::vector<Frame> spare_;  // storage of released frames, for reuse
    int first_ = -1;            // -1: nothing asked for yet
    int next_ = -1;
    int demand_ = -1;
    bool ended_ = false;
    int count_ = 0;  // the input's frame count, once ended_
    std::exception_ptr error_;
    uint64_t marks_seen_ = 0;
};

Chain::Chain(const std::vector<Stage>& stages, int threads) : stages_(stages) {
    if (stages_.empty()) throw HostError("a filter chain needs at least one plug-in");
    threads = resolve_threads(threads);
    for (const Stage& s : stages_) {
        if (s.plugin == nullptr) throw HostError("a stage of the filter chain has no plug-in");
        sessions_.push_back(std::make_unique<Session>(*s.plugin, threads));
    }
    direct_ = stages_.size() == 1 && stages_[0].active.all();
    // With one thread the stages take turns; with more, they run at once, each
    // on the frames the one before has finished, as the processes of a pipe do.
    concurrent_ = stages_.size() > 1 && threads > 1;
    if (direct_) return;
    for (size_t k = 0; k < stages_.size(); ++k)
        outputs_.push_back(std::make_unique<StageOutput>(*this, *sessions_[k], stages_[k].active));
}

Chain::~Chain() {
    stop_workers();
    try {
        finish();
    } catch (...) {
    }
}

size_t Chain::size() const { return stages_.size(); }
Session& Chain::session(size_t k) { return *sessions_.at(k); }
const Plugin& Chain::plugin(size_t k) const { return *stages_.at(k).plugin; }
const FrameRanges& Chain::active(size_t k) const { return stages_.at(k).active; }

void Chain::follow_motion(std::unique_ptr<MotionTracker> tracker) {
    stop_workers();
    canvas_ = std::make_unique<CanvasSource>(std::move(tracker));
}

void Chain::set_source(FrameSource& source) {
    stop_workers();
    source_ = &source;
    if (canvas_) {
        canvas_->set_input(source);
        canvas_->set_restarts(marks_);
        source_ = canvas_.get();
    }
    record_size();
    if (direct_) sessions_[0]->set_source(*source_);
    for (size_t k = 0; k < outputs_.size(); ++k)
        outputs_[k]->set_input(k == 0 ? *source_ : static_cast<FrameSource&>(*outputs_[k - 1]));
}

void Chain::set_marked(const std::set<int>& frames) {
    {
        std::lock_guard lock(mutex_);
        marks_ = frames;
        ++marks_version_;
    }
    if (canvas_) canvas_->set_restarts(frames);
    // The sessions this thread runs take them at once (a plug-in may be
    // about to ask for the status of a frame just marked); the others when
    // they start their next frame.
    if (!concurrent_)
        for (auto& s : sessions_) s->set_marked(frames);
    else
        sessions_[0]->set_marked(frames);
}

void Chain::set_unsaved(const std::set<int>& frames) {
    for (auto& s : sessions_) s->set_unsaved(frames);
}

// Read here, on the thread that may touch the input, for the stages that run
// on threads of their own (a stream may learn its size only as it starts).
// Every stage keeps the size of its input.
void Chain::record_size() {
    width_.store(source_->width(), std::memory_order_relaxed);
    height_.store(source_->height(), std::memory_order_relaxed);
}

void Chain::start_workers() {
    if (!concurrent_ || !workers_.empty()) return;
    stopping_ = false;
    for (size_t k = 1; k < outputs_.size(); ++k)
        workers_.emplace_back([stage = outputs_[k].get()] { stage->work(); });
}

void Chain::stop_workers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
}

void Chain::process(int n, Frame& out) {
    if (source_ == nullptr) throw HostError("no input frames were given to the filter chain");
    if (finished_) throw HostError("the filter chain has already finished");
    if (direct_) {
        if (!canvas_) {
            sessions_[0]->process(n, out);
            return;
        }
        sessions_[0]->process(n, on_canvas_);
        canvas_->cut(n, on_canvas_, out);
        return;
    }
    StageOutput& last = *outputs_.back();
    if (n < 0) throw HostError("frame " + std::to_string(n) + ": no such frame in the input");
    record_size();
    if (concurrent_) {
        start_workers();
        // This thread makes stage 0's frames, the only stage that reads the
        // chain's input, until the last stage has frame n.
        StageOutput& first = *outputs_.front();
        std::unique_lock lock(mutex_);
        last.ask_locked(n);
        changed_.notify_all();
        for (;;) {
            for (const auto& stage : outputs_)
                if (std::exception_ptr e = stage->error_locked()) std::rethrow_exception(e);
            if (last.has_locked(n)) break;
            if (first.wanted_locked()) {
                lock.unlock();
                first.step();
                lock.lock();
                continue;
            }
            changed_.wait(lock);
        }
    }
    if (last.frame_count(n) <= n)
        throw HostError("frame " + std::to_string(n) + ": no such frame in the input");
    if (canvas_) {
        last.take(n, on_canvas_);
        canvas_->cut(n, on_canvas_, out);
    } else {
        last.take(n, out);
    }
    last.release_before(n + 1);
}

void Chain::finish() {
    stop_workers();
    if (finished_) return;
    finished_ = true;
    for (auto& s : sessions_) s->finish();
}

SessionStats Chain::stats() const {
    SessionStats total;
    for (const auto& s : sessions_) total += s->stats();
    return total;
}

}  // namespace bd::host
