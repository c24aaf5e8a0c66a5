#include "host/chain.h"

#include <algorithm>
#include <deque>
#include <string>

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
// ignored. A stage that passes frames through still hands out frames its
// session is past, so releasing is left to the chain (StageOutput below).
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

}  // namespace

// One stage's output as a frame source: frames of its ranges computed by its
// session in increasing order, the others passed through from its input.
class Chain::StageOutput : public FrameSource {
public:
    StageOutput(Session& session, const FrameRanges& active) : session_(session), active_(active) {}

    void set_input(FrameSource& input) {
        input_ = &input;
        stage_input_.set(input);
        session_.set_source(stage_input_);
        window_.clear();
        first_ = -1;
        next_ = -1;
    }

    int width() const override { return input_->width(); }
    int height() const override { return input_->height(); }

    int frame_count(int at_least_through) override {
        const int count = input_->frame_count(at_least_through);
        compute_through(std::min(at_least_through, count - 1));
        return count;
    }

    const Frame& frame(int n) override {
        if (first_ >= 0 && n < first_)
            throw HostError("frame " + std::to_string(n) + " was requested after its release");
        if (!active_.contains(n)) return input_->frame(n);
        compute_through(n);
        if (n >= next_) throw HostError("frame " + std::to_string(n) + " is past the end");
        return window_[static_cast<size_t>(n - first_)];
    }

    // Frame n into `out`: a computed frame by exchanging storage (its slot
    // is about to be released), a passed-through one by copying.
    void take(int n, Frame& out) {
        const Frame& f = frame(n);
        if (!active_.contains(n)) {
            out.width = f.width;
            out.height = f.height;
            out.pixels.assign(f.pixels.begin(), f.pixels.end());
            return;
        }
        std::swap(out, window_[static_cast<size_t>(n - first_)]);
    }

    void release_before(int n) override {
        if (first_ < 0) return;
        while (first_ < n && !window_.empty()) {
            spare_.push_back(std::move(window_.front()));
            window_.pop_front();
            ++first_;
        }
        first_ = std::max(first_, std::min(n, next_));
        // The input's frames below n are no longer passed through, and the
        // session has read all it will read below its next frame.
        input_->release_before(std::min(n, next_));
    }

private:
    // Computes (or skips, outside the ranges) every frame up to t.
    void compute_through(int t) {
        if (next_ < 0) {
            first_ = t;
            next_ = t;
        }
        for (; next_ <= t; ++next_) {
            window_.emplace_back();
            if (!spare_.empty()) {
                std::swap(window_.back(), spare_.back());
                spare_.pop_back();
            }
            if (active_.contains(next_)) session_.process(next_, window_.back());
        }
    }

    Session& session_;
    const FrameRanges& active_;
    FrameSource* input_ = nullptr;
    StageInput stage_input_;
    // Frames first_ .. next_ - 1; entries outside the ranges stay unused.
    std::deque<Frame> window_;
    std::vector<Frame> spare_;  // storage of released frames, for reuse
    int first_ = -1;            // -1: nothing asked for yet
    int next_ = -1;
};

Chain::Chain(const std::vector<Stage>& stages, int threads) : stages_(stages) {
    if (stages_.empty()) throw HostError("a filter chain needs at least one plug-in");
    for (const Stage& s : stages_) {
        if (s.plugin == nullptr) throw HostError("a stage of the filter chain has no plug-in");
        sessions_.push_back(std::make_unique<Session>(*s.plugin, threads));
    }
    direct_ = stages_.size() == 1 && stages_[0].active.all();
    if (direct_) return;
    for (size_t k = 0; k < stages_.size(); ++k)
        outputs_.push_back(std::make_unique<StageOutput>(*sessions_[k], stages_[k].active));
}

Chain::~Chain() {
    try {
        finish();
    } catch (...) {
    }
}

size_t Chain::size() const { return stages_.size(); }
Session& Chain::session(size_t k) { return *sessions_.at(k); }
const Plugin& Chain::plugin(size_t k) const { return *stages_.at(k).plugin; }
const FrameRanges& Chain::active(size_t k) const { return stages_.at(k).active; }

void Chain::set_source(FrameSource& source) {
    source_ = &source;
    if (direct_) sessions_[0]->set_source(source);
    for (size_t k = 0; k < outputs_.size(); ++k)
        outputs_[k]->set_input(k == 0 ? source : static_cast<FrameSource&>(*outputs_[k - 1]));
}

void Chain::set_marked(const std::set<int>& frames) {
    for (auto& s : sessions_) s->set_marked(frames);
}

void Chain::set_unsaved(const std::set<int>& frames) {
    for (auto& s : sessions_) s->set_unsaved(frames);
}

void Chain::process(int n, Frame& out) {
    if (source_ == nullptr) throw HostError("no input frames were given to the filter chain");
    if (finished_) throw HostError("the filter chain has already finished");
    if (direct_) {
        sessions_[0]->process(n, out);
        return;
    }
    StageOutput& last = *outputs_.back();
    if (n < 0 || last.frame_count(n) <= n)
        throw HostError("frame " + std::to_string(n) + ": no such frame in the input");
    last.take(n, out);
    last.release_before(n + 1);
}

void Chain::finish() {
    if (finished_) return;
    finished_ = true;
    for (auto& s : sessions_) s->finish();
}

SessionStats Chain::stats() const {
    SessionStats total;
    for (const auto& s : sessions_) {
        total.calls += s->stats().calls;
        total.in_filter += s->stats().in_filter;
    }
    return total;
}

}  // namespace bd::host
