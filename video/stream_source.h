// A FrameSource over a YcReader that keeps only a window of frames: from the
// lowest frame the caller may still ask for (release_before) up to the
// furthest frame read. Reading happens on demand in frame_count(), which the
// caller runs before each plug-in call to read ahead as far as the plug-in
// may look, so that read faults surface there and never inside a call into
// the plug-in. A read fault ends the stream at the last whole frame and is
// kept for the caller to report after the frames before it are delivered.
//
// To read the next frames while the current one is filtered, a reader
// decorator that decodes on its own thread can be put between this source
// and the YcReader; nothing here assumes the read is synchronous.
#pragma once

#include <deque>
#include <exception>

#include "host/session.h"
#include "video/clip_io.h"

namespace bd::video {

class StreamFrameSource : public host::FrameSource {
public:
    explicit StreamFrameSource(YcReader& reader) : reader_(reader) {}

    int width() const override { return reader_.width(); }
    int height() const override { return reader_.height(); }
    // Reads up to frame `at_least_through`; the frames read so far, or all
    // frames once the end is reached.
    int frame_count(int at_least_through) override;
    // Throws HostError for a frame already released or past the end.
    const host::Frame& frame(int n) override;
    // Releases frames below n, but never at or above the floor set by
    // keep_from(): the caller knows the whole call order, the session only
    // the calls so far. Frames not yet read are passed over unread
    // (YcReader::skip); a fault there ends the stream as a read fault does.
    void release_before(int n) override;
    void keep_from(int n) { floor_ = n; }

    // The input picture of a frame in the window, or null.
    const Picture* original(int n) const;
    // The time of a frame in the window (unknown for Y4M and YC48), and its
    // number.
    FrameTime time(int n) const;
    bool at_end() const { return ended_; }
    // The read fault that ended the stream, if any.
    std::exception_ptr error() const { return error_; }
    int frames_read() const { return first_ + static_cast<int>(window_.size()); }

private:
    bool read_one();

    YcReader& reader_;
    std::deque<SourceFrame> window_;  // frames first_ .. first_ + size - 1
    int first_ = 0;
    int floor_ = 0;
    bool ended_ = false;
    std::exception_ptr error_;
};

}  // namespace bd::video
