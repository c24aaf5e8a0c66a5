#include "video/yc48.h"

#include <cstdlib>
#include <string>

namespace bd::video {

namespace {

int16_t load_le16(const unsigned char* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

void store_le16(unsigned char* p, int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    p[0] = static_cast<unsigned char>(u & 0xff);
    p[1] = static_cast<unsigned char>(u >> 8);
}

// Whether the first frame, read as width x height, looks like a picture:
// luma rows two apart (one field's neighbours, so that interlaced motion
// does not count) differ on average by at most three times what horizontal
// neighbours do, plus 64 (4 levels of 8 bits).
bool rows_line_up(const unsigned char* frame, int width, int height) {
    if (width < 2 || height < 3) return true;
    auto luma = [&](int x, int r) {
        return int64_t{load_le16(frame + 6 * (static_cast<size_t>(r) * width + x))};
    };
    int64_t across = 0;
    int64_t down = 0;
    for (int r = 0; r < height; ++r) {
        for (int x = 1; x < width; ++x) across += std::abs(luma(x, r) - luma(x - 1, r));
        if (r >= 2)
            for (int x = 0; x < width; ++x) down += std::abs(luma(x, r) - luma(x, r - 2));
    }
    const double h = static_cast<double>(across) / (static_cast<double>(width - 1) * height);
    const double v = static_cast<double>(down) / (static_cast<double>(width) * (height - 2));
    return v <= 3 * h + 64;
}

// Frame sizes people give to raw video, for the suggestions.
constexpr Size kCommonSizes[] = {
    {160, 120},   {176, 144},   {320, 240},   {352, 240},   {352, 288},   {640, 360},  {640, 480},
    {704, 480},   {704, 576},   {720, 480},   {720, 576},   {768, 576},   {854, 480},  {960, 540},
    {1024, 576},  {1024, 768},  {1280, 720},  {1280, 1024}, {1440, 1080}, {1600, 900}, {1920, 1080},
    {2048, 1080}, {2560, 1440}, {3840, 2160}, {4096, 2160},
};

// Frames beyond this are not peeked at for the check.
constexpr size_t kMaxCheckedFrame = size_t{64} << 20;

std::string size_text(const Size& s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

}  // namespace

std::string yc48_size_warning(InputStream& in, const Size& size) {
    const std::optional<uint64_t> bytes = in.remaining_bytes();
    const size_t frame = yc48_frame_bytes(size.width, size.height);
    if (!bytes || *bytes < frame || frame > kMaxCheckedFrame) return {};

    std::string doubt;
    if (*bytes % frame != 0) {
        doubt = std::to_string(*bytes) + " bytes are no whole number of " + size_text(size) +
                " frames (" + std::to_string(frame) + " bytes each)";
    } else {
        const std::string first = in.peek(frame);
        if (first.size() < frame ||
            rows_line_up(reinterpret_cast<const unsigned char*>(first.data()), size.width,
                         size.height))
            return {};
        doubt = "frame 0 does not look like a " + size_text(size) +
                " picture (its rows do not line up)";
    }

    std::string fits;
    for (const Size& c : kCommonSizes) {
        const size_t n = yc48_frame_bytes(c.width, c.height);
        if ((c.width == size.width && c.height == size.height) || *bytes % n != 0 ||
            n > kMaxCheckedFrame)
            continue;
        const std::string first = in.peek(n);
        if (first.size() < n ||
            !rows_line_up(reinterpret_cast<const unsigned char*>(first.data()), c.width, c.height))
            continue;
        fits += (fits.empty() ? "" : ", ") + size_text(c) + " (" + std::to_string(*bytes / n) +
                (*bytes / n == 1 ? " frame)" : " frames)");
    }
    return doubt + (fits.empty() ? "; is --size right?" : "; the file fits " + fits);
}

Yc48Reader::Yc48Reader(InputStream& in, int width, int height)
    : in_(in), width_(width), height_(height) {}

bool Yc48Reader::read(host::Frame& out) {
    const size_t want = yc48_frame_bytes(width_, height_);
    const size_t got = in_.read_into(bytes_, want);
    if (got == 0) return false;
    if (got < want) {
        throw FileError(in_.name(), "truncated frame " + std::to_string(frames_read_) + " (" +
                                        std::to_string(got) + " of " + std::to_string(want) +
                                        " bytes; is --size right?)");
    }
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

int Yc48Reader::skip(int count) {
    const uint64_t want = yc48_frame_bytes(width_, height_);
    int passed = 0;
    for (; passed < count; ++passed) {
        const uint64_t got = in_.skip(want);
        if (got == 0) break;
        if (got < want) {
            throw FileError(in_.name(), "truncated frame " + std::to_string(frames_read_) + " (" +
                                            std::to_string(got) + " of " + std::to_string(want) +
                                            " bytes; is --size right?)");
        }
        ++frames_read_;
    }
    return passed;
}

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

}  // namespace bd::video
