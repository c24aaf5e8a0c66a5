// Raw YC48: no header; per pixel three little-endian int16 samples y, cb, cr,
// rows packed, frames one after another. The size comes from the caller.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/session.h"
#include "video/byte_io.h"
#include "video/errors.h"
#include "video/picture.h"

namespace bd::video {

class Yc48Reader {
public:
    Yc48Reader(InputStream& in, int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    // The next frame; false at the end. Throws FileError on a truncated frame.
    bool read(host::Frame& out);
    // Passes over the next `count` frames (a file seeks); the frames passed,
    // fewer only at the end. Throws on a truncated frame, as read() does.
    int skip(int count);
    std::optional<int> frames_left();

private:
    InputStream& in_;
    int width_;
    int height_;
    int frames_read_ = 0;
    std::vector<unsigned char> bytes_;
};

class Yc48Writer {
public:
    explicit Yc48Writer(OutputStream& out) : out_(out) {}
    void write(const host::Frame& frame);

private:
    OutputStream& out_;
    std::vector<unsigned char> bytes_;
};

// A doubt about --size for a raw file, or an empty string: the file is no
// whole number of frames of that size, or the first frame's rows do not
// line up (a wrong width shears the picture: rows two apart differ far more
// than neighbouring pixels do, or samples line up better at a fraction of
// the width, or every true row is read as two, at half the width). The text
// names the common frame sizes that divide the file and whose first frame
// does look like a picture.
// Reads only by peeking, so the stream still starts at its first byte. A
// pipe, or a file shorter than one frame (whose error follows at once),
// gets no doubt.
std::string yc48_size_warning(InputStream& in, const Size& size);

inline size_t yc48_frame_bytes(int width, int height) {
    return static_cast<size_t>(width) * static_cast<size_t>(height) * 6;
}

}  // namespace bd::video
