/*
 * Keeps a deque of frames numbered from first_ upward, grown by read_one as frame_count asks for
 * more and shrunk from the front by release_before. frame, original and time index it by n -
 * first_. A read fault or the reader's end sets ended_, after which no further reads happen.
 */
#include "video/stream_source.h"

#include <algorithm>
#include <string>

namespace bd::video {

bool StreamFrameSource::read_one() {
    if (ended_) return false;
    try {
        // The slot is added before reading so the reader fills it in place; a failed or empty read
        // removes it again, leaving only whole frames.
        window_.emplace_back();
        if (reader_.read(window_.back())) return true;
    } catch (...) {
        error_ = std::current_exception();
    }
    window_.pop_back();
    ended_ = true;
    return false;
}

int StreamFrameSource::frame_count(int at_least_through) {
    while (frames_read() <= at_least_through && read_one()) {
    }
    return frames_read();
}

const host::Frame& StreamFrameSource::frame(int n) {
    if (n < first_) {
        throw host::HostError("frame " + std::to_string(n) + " was requested after its release");
    }
    if (frame_count(n) <= n) {
        throw host::HostError("frame " + std::to_string(n) + " is past the end of the input");
    }
    return window_[static_cast<size_t>(n - first_)].yc;
}

void StreamFrameSource::release_before(int n) {
    // Clamped to the floor: with floor_ 5, release_before(9) frees only frames below 5.
    n = std::min(n, floor_);
    while (first_ < n) {
        if (window_.empty()) {
            // Releasing frames not yet read: the reader passes over them
            // (a file seeks past them).
            if (ended_) return;
            const int want = n - first_;
            int passed = 0;
            try {
                passed = reader_.skip(want);
            } catch (...) {
                error_ = std::current_exception();
            }
            // A fault leaves passed at 0; a short skip marks the end, so later reads stop.
            first_ += passed;
            if (passed < want) ended_ = true;
            return;
        }
        reader_.recycle(std::move(window_.front()));
        window_.pop_front();
        ++first_;
    }
}

const Picture* StreamFrameSource::original(int n) const {
    if (n < first_ || n >= frames_read()) return nullptr;
    const SourceFrame& f = window_[static_cast<size_t>(n - first_)];
    return f.has_original ? &f.original : nullptr;
}

FrameTime StreamFrameSource::time(int n) const {
    FrameTime t;
    if (n >= first_ && n < frames_read()) t = window_[static_cast<size_t>(n - first_)].time;
    // Without times from the file, the frame's number still places it.
    if (t.number < 0) t.number = n;
    return t;
}

}  // namespace bd::video
