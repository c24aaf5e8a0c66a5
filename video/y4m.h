// YUV4MPEG2 streams: a header line "YUV4MPEG2 W.. H.. [tags]\n", then per
// frame "FRAME[ params]\n" and the planes Y, Cb, Cr (one plane for mono),
// rows packed; samples of more than 8 bits are little-endian 16-bit words.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "video/byte_io.h"
#include "video/picture.h"

namespace bd::video {

struct ColorSpace {
    ChromaLayout chroma = ChromaLayout::k420;
    int bits = 8;
    friend bool operator==(const ColorSpace&, const ColorSpace&) = default;
};

// A header's C tag value: 420jpeg, 420mpeg2, 420paldv, 420, 422, 444, mono,
// and 420pN, 422pN, 444pN, monoN for N = 9, 10, 12, 14, 16.
std::optional<ColorSpace> parse_colorspace(std::string_view tag);
// The same, also taking the pixel format names of other tools
// (yuv420p, yuv422p10le, gray16le, ...), for --output-format.
std::optional<ColorSpace> parse_colorspace_name(std::string_view name);
// The tag written for a colour space: 420jpeg, 422, 444p10, mono12, ...
std::string colorspace_tag(const ColorSpace& cs);

struct Y4mHeader {
    PictureFormat format;  // 4:2:0 8-bit limited when the tags say nothing
    bool interlaced = false;
    // Every tag as read, in order, so that a header written back from it
    // differs only where the format was changed.
    std::vector<std::string> tokens;
    // For a header made from nothing (no tokens, as from YC48 input): the
    // frame rate written as F, and the sample aspect ratio written as A
    // (none when empty, which readers take as square).
    std::string fresh_rate = "25:1";
    std::string fresh_aspect;
};

// `line` is the header without its newline; `subject` names the stream in
// errors. Throws FileError.
Y4mHeader parse_y4m_header(std::string_view line, const std::string& subject);
// The header line (with newline) for `base`'s tags and `format`: W, H, C and
// XCOLORRANGE follow `format`; a colour-space hint tag (XYSCSS) is dropped
// when the colour space changed; all other tags are passed through.
std::string format_y4m_header(const Y4mHeader& base, const PictureFormat& format);

inline constexpr std::string_view kY4mSignature = "YUV4MPEG2";

class Y4mReader {
public:
    // Reads the header; throws FileError.
    explicit Y4mReader(InputStream& in);
    const Y4mHeader& header() const { return header_; }
    // The next frame into `out` (allocated to the header's format); false at
    // the end of the stream. Throws FileError on a truncated or bad frame.
    bool read(Picture& out);
    // The next frame's samples as the file holds them (YcConverter's raw
    // frame) into `bytes`, resized to the frame's size and reused from
    // frame to frame; false at the end. Throws as read() does.
    bool read_raw(std::vector<unsigned char>& bytes);
    // Passes over the next `count` frames, seeking past their samples in a
    // file; the frames passed, fewer only at the end. Throws as read() does.
    int skip(int count);
    // Frames left, if the stream is a file and its frames carry no params.
    std::optional<int> frames_left();

private:
    std::string read_line(const char* what);
    // The next frame's "FRAME[ params]\n"; false at the end of the stream.
    bool read_frame_header();
    std::string truncated(size_t got) const;
    InputStream& in_;
    Y4mHeader header_;
    int frames_read_ = 0;
    std::vector<unsigned char> bytes_;
};

class Y4mWriter {
public:
    // Writes the header at once. Throws FileError.
    Y4mWriter(OutputStream& out, const Y4mHeader& base, const PictureFormat& format);
    void write(const Picture& picture);
    // A raw frame of the writer's format (YcConverter's), as it is.
    void write_raw(const unsigned char* bytes);

private:
    OutputStream& out_;
    PictureFormat format_;
    std::vector<unsigned char> bytes_;
};

}  // namespace bd::video
