#include "video/yc48.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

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

// Whether the first frame, read as width x height, looks like a picture. A
// wrong width shears it: a true row of W samples continues on the next row
// read, so the samples that lie one true row apart sit W samples apart in
// the file, not `width`. Three signs of that, on the luma:
//  - rows two apart (one field's neighbours, so that interlaced motion does
//    not count) differ on average by more than three times what horizontal
//    neighbours do, plus 64 (4 levels of 8 bits): any width far off;
//  - samples at a distance of width/2, 2/3, 3/4, 4/3 or 3/2 widths agree
//    better than rows one or two apart: the true width is that fraction
//    (640x360 read as 960x240 or 1280x180);
//  - the width is half the true one (640x360 read as 320x720): each true
//    row is read as two, its left half then its right half, so rows two
//    apart agree and neighbouring rows do not, as in interlaced video with
//    motion. What tells them apart is the seam: the end of an even row
//    continues at the start of the next row (it is the middle of a true
//    row), while the end of an odd row and the start of the next even one
//    are the two edges of the picture. Interlaced video has edges at both.
// Differences are of runs of 8 samples along the file (the sums of 8
// neighbours), so that noise, which the runs average, does not hide them.
// Interlaced video's second field against its first, moved: for patches of
// the even rows (32 runs by 4 rows), the mean absolute difference to the odd
// row above or below shifted by up to 32 samples, at the best shift of each
// patch, averaged over the patches. Infinity when the rows are too short.
double field_match(const std::vector<int32_t>& runs, size_t w, size_t rows) {
    constexpr size_t kReach = 32, kPatchW = 32, kPatchH = 4;
    constexpr size_t kRunLength = 8;
    if (w < kRunLength + 2 * kReach + kPatchW || rows < 2 * kPatchH + 2)
        return std::numeric_limits<double>::infinity();
    const size_t across = (w - kRunLength + 1 - 2 * kReach) / kPatchW;
    const size_t down = (rows / 2 - 1) / kPatchH;  // even rows 2, 4, ... with both odd neighbours
    std::vector<int64_t> best(across * down, INT64_MAX);
    std::vector<int64_t> sums(across * down);
    for (const int dy : {-1, 1}) {
        for (int dx = -static_cast<int>(kReach); dx <= static_cast<int>(kReach); dx += 2) {
            std::fill(sums.begin(), sums.end(), 0);
            for (size_t py = 0; py < down; ++py)
                for (size_t k = 0; k < kPatchH; ++k) {
                    const size_t even = (2 * (py * kPatchH + k) + 2) * w + kReach;
                    const int64_t shift = dy * static_cast<int64_t>(w) + dx;
                    const size_t odd = static_cast<size_t>(static_cast<int64_t>(even) + shift);
                    for (size_t px = 0; px < across; ++px) {
                        int64_t sum = 0;
                        for (size_t c = px * kPatchW; c < (px + 1) * kPatchW; ++c)
                            sum += std::abs(runs[even + c] - runs[odd + c]);
                        sums[py * across + px] += sum;
                    }
                }
            for (size_t i = 0; i < sums.size(); ++i) best[i] = std::min(best[i], sums[i]);
        }
    }
    int64_t total = 0;
    for (const int64_t b : best) total += b;
    return static_cast<double>(total) / static_cast<double>(best.size() * kPatchW * kPatchH);
}

bool looks_like_picture(const unsigned char* frame, int width, int height) {
    if (width < 2 || height < 3) return true;
    auto luma = [&](size_t i) { return int64_t{load_le16(frame + 6 * i)}; };
    int64_t across = 0;
    int64_t down = 0;
    for (int r = 0; r < height; ++r) {
        const size_t row = static_cast<size_t>(r) * width;
        for (int x = 1; x < width; ++x) across += std::abs(luma(row + x) - luma(row + x - 1));
        if (r >= 2)
            for (int x = 0; x < width; ++x)
                down += std::abs(luma(row + x) - luma(row + x - 2 * width));
    }
    const double h = static_cast<double>(across) / (static_cast<double>(width - 1) * height);
    const double v = static_cast<double>(down) / (static_cast<double>(width) * (height - 2));
    if (v > 3 * h + 64) return false;
    if (width < 16 || height < 8) return true;  // too little to tell more

    // The rows of the first 2M samples at least (a quarter of a 4K frame)
    // are enough to tell, and bound the time and memory.
    const size_t w = static_cast<size_t>(width);
    const size_t rows = std::min(static_cast<size_t>(height), std::max<size_t>((2u << 20) / w, 8));
    constexpr size_t kRun = 8;
    std::vector<int32_t> runs(rows * w - kRun + 1);  // 8 int16 add up within int32
    int32_t sum = 0;
    for (size_t i = 0; i < rows * w; ++i) {
        sum += static_cast<int32_t>(luma(i));
        if (i >= kRun) sum -= static_cast<int32_t>(luma(i - kRun));
        if (i + 1 >= kRun) runs[i + 1 - kRun] = sum;
    }
    // Mean absolute difference of runs `d` samples apart.
    auto apart = [&](size_t d) {
        if (d >= runs.size()) return std::numeric_limits<double>::infinity();
        int64_t total = 0;
        for (size_t i = 0; i + d < runs.size(); ++i) total += std::abs(runs[i] - runs[i + d]);
        return static_cast<double>(total) / static_cast<double>(runs.size() - d);
    };
    const double one_row = apart(w), two_rows = apart(2 * w);
    const double given = std::min(one_row, two_rows);
    // 0.95: noise alone makes every distance agree about equally well.
    for (const auto& [num, den] : {std::pair{1, 2}, {2, 3}, {3, 4}, {4, 3}, {3, 2}})
        if (w * num % den == 0 && apart(w * num / den) < 0.95 * given) return false;

    if (one_row > 1.5 * two_rows) {
        double middles = 0, edges = 0;
        const int pairs = static_cast<int>(rows / 2) - 1;
        for (int k = 0; k < pairs; ++k) {
            const size_t even = 2 * static_cast<size_t>(k) * w, odd = even + w;
            middles += std::abs(runs[even + w - kRun] - runs[odd]);
            edges += std::abs(runs[odd + w - kRun] - runs[odd + w]);
        }
        // Per sample, as the other figures: 64 is 4 levels again.
        if (2 * middles / kRun + 64.0 * pairs < edges / kRun) return false;
        // Left and right edges alike leave the seam mute. Then the content
        // tells: the other field of interlaced video is this field moved, so
        // some small shift matches each patch of it, while the right half of
        // a picture matches no shift of the left half. The factors come from
        // photographs read both ways, with noise up to 16 levels and fields
        // moved up to 24 samples apart.
        const double moved = field_match(runs, w, rows);
        if (moved > 2 * two_rows && moved > 0.58 * one_row) return false;
    }
    return true;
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
            looks_like_picture(reinterpret_cast<const unsigned char*>(first.data()), size.width,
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
            !looks_like_picture(reinterpret_cast<const unsigned char*>(first.data()), c.width,
                                c.height))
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
