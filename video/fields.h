// Interlaced frames as two clips of fields: the top field is rows 0, 2, 4,
// ... of each frame, the bottom field rows 1, 3, 5, ... Each field clip is
// filtered by a chain of its own, so that nothing of one parity reaches the
// other, and the two results are woven back into frames.
#pragma once

#include <map>

#include "host/session.h"

namespace bd::video {

// One parity of `frames` as a clip of half-height frames (the top field of
// an odd height has the extra row). Only the thread that reads `frames` may
// use it; it releases nothing there (both parities read the same frames).
class FieldSource : public host::FrameSource {
public:
    FieldSource(host::FrameSource& frames, int parity) : frames_(frames), parity_(parity) {}

    int width() const override { return frames_.width(); }
    int height() const override { return field_height(frames_.height(), parity_); }
    int frame_count(int at_least_through) override { return frames_.frame_count(at_least_through); }
    const host::Frame& frame(int n) override;
    void release_before(int n) override;

    static int field_height(int height, int parity) { return (height + 1 - parity) / 2; }

private:
    host::FrameSource& frames_;
    int parity_;
    std::map<int, host::Frame> fields_;  // split so far, not yet released
};

// Rows of `field` into the rows of `frame` of its parity; `frame` has the
// full size already.
void weave_field(const host::Frame& field, int parity, host::Frame& frame);

}  // namespace bd::video
