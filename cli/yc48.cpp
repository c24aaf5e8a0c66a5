/*
 * Reads and writes raw YC48 frames, a headerless run of pixels with three little-endian 16-bit
 * values each (y, then cb, then cr), six bytes a pixel. Yc48Reader pulls one frame's worth of
 * bytes from an InputStream into a buffer it keeps and unpacks them into a host::Frame. Yc48Writer
 * packs a frame the same way into its own buffer and hands it to the output in a single write.
 */
#include "cli/yc48.h"

#include <string>

namespace bd::cli {

namespace {

int16_t load_le16(const unsigned char* p) {
    // Builds the unsigned 16-bit value first and only then reinterprets it as signed, so the bytes
    // 0x00 0x80 give -32768.
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

void store_le16(unsigned char* p, int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    p[0] = static_cast<unsigned char>(u & 0xff);
    p[1] = static_cast<unsigned char>(u >> 8);
}

}  // namespace

Yc48Reader::Yc48Reader(InputStream& in, int width, int height)
    : in_(in), width_(width), height_(height) {}

bool Yc48Reader::read(host::Frame& out) {
    const size_t want = yc48_frame_bytes(width_, height_);
    const size_t got = in_.read_into(bytes_, want);
    // Zero bytes is the normal end of the stream; a partial frame is an error that names the index
    // of the frame being read.
    if (got == 0) return false;
    if (got < want) {
        throw FileError(in_.name(), "truncated frame " + std::to_string(frames_read_) + " (" +
                                        std::to_string(got) + " of " + std::to_string(want) +
                                        " bytes; is --size right?)");
    }
    // Reallocates only when the size differs, so a caller that passes the same Frame to every read
    // keeps its pixel storage.
    if (out.width != width_ || out.height != height_) out = host::Frame(width_, height_);
    const unsigned char* src = bytes_.data();
    for (YcPixel& p : out.pixels) {
        p.y = load_le16(src);
        p.cb = load_le16(src + 2);
        p.cr = load_le16(src + 4);
        src += 6;
    }
    ++frames_read_;
    return true;
}

// Empty when the stream cannot report its remaining size; a trailing partial frame is dropped by
// the integer division.
std::optional<int> Yc48Reader::frames_left() {
    auto bytes = in_.remaining_bytes();
    if (!bytes) return {};
    return static_cast<int>(*bytes / yc48_frame_bytes(width_, height_));
}

void Yc48Writer::write(const host::Frame& frame) {
    bytes_.resize(yc48_frame_bytes(frame.width, frame.height));
    unsigned char* dst = bytes_.data();
    for (const YcPixel& p : frame.pixels) {
        store_le16(dst, p.y);
        store_le16(dst + 2, p.cb);
        store_le16(dst + 4, p.cr);
        dst += 6;
    }
    out_.write(bytes_.data(), bytes_.size());
}

}  // namespace bd::cli
