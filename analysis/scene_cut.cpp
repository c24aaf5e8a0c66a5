/*
 * Parses the cut-threshold option and finds scene cuts by comparing 4x4 block luma means with
 * those of the previous frame against a bar that adapts to the clip. SceneCutDetector keeps the
 * previous means, a window of recent differences and the set of cuts. Frames must be pushed once
 * each, in order. SourceCutDetector turns a picture's luma plane into a luma-only host frame
 * through a cached map before pushing it. AutoMarkSource feeds a detector as frames are first
 * counted or fetched, and passes the growing mark set to its sink.
 */
#include "analysis/scene_cut.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

#include "video/errors.h"
#include "video/yc_convert.h"

namespace bd::analysis {

using video::ArgError;
using video::Picture;
using video::PictureFormat;
using video::SampleMap;
using video::SourceFrame;

namespace {

// The text is copied because strtod needs a terminated string. Empty text, trailing characters
// ("2.5x"), inf, nan and negatives are rejected; whole is used only in the message.
double parse_number(std::string_view text, std::string_view whole) {
    std::string s(text);
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(v) || v < 0)
        throw ArgError("--cut-threshold '" + std::string(whole) +
                       "': expected ABS or ABS:FACTOR, non-negative numbers");
    return v;
}

// The deque is taken by value, so nth_element reorders a copy and recent_ keeps its order for
// pop_front. It must not be empty. For an even count such as {1,4,2,8}, upper is 4, lower is the
// largest of the half below it (2), and the result is 3.
double median(std::deque<double> values) {
    auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    double upper = *mid;
    if (values.size() % 2 == 1) return upper;
    double lower = *std::max_element(values.begin(), mid);
    return (lower + upper) / 2;
}

}  // namespace

// Without a colon, substr(0, npos) is the whole text and factor keeps its default. "12:" throws,
// because the part after the colon is empty.
CutSettings parse_cut_threshold(std::string_view text) {
    CutSettings s;
    size_t colon = text.find(':');
    s.threshold_abs = parse_number(text.substr(0, colon), text);
    if (colon != std::string_view::npos) s.factor = parse_number(text.substr(colon + 1), text);
    return s;
}

SceneCutDetector::SceneCutDetector(CutSettings settings) : settings_(settings) {
    // Clamped so that recent_ always keeps at least the latest difference.
    if (settings_.window < 1) settings_.window = 1;
}

namespace {
// Luma means of the 4x4 blocks, row by row; blocks at the right and bottom
// edges average the pixels they have.
std::vector<double> block_means(const host::Frame& f) {
    // Block counts round up; a 10x6 frame gives 3x2 blocks, the right-hand column being 2 pixels
    // wide.
    const int bw = (f.width + 3) / 4, bh = (f.height + 3) / 4;
    std::vector<double> means(static_cast<size_t>(bw) * bh);
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            int sum = 0, count = 0;
            for (int y = by * 4; y < std::min(f.height, by * 4 + 4); ++y)
                for (int x = bx * 4; x < std::min(f.width, bx * 4 + 4); ++x) {
                    sum += f.at(x, y).y;
                    ++count;
                }
            // count is at least 1, since every block holds at least one pixel.
            means[static_cast<size_t>(by) * bw + bx] = static_cast<double>(sum) / count;
        }
    return means;
}
}  // namespace

bool SceneCutDetector::push(const host::Frame& frame) {
    const int n = next_++;
    const bool same_size = n > 0 && frame.width == width_ && frame.height == height_;
    // A frame whose size differs from the previous one is a cut for n > 0, and the else branch
    // below clears the history.
    bool cut = n > 0 && !same_size;
    std::vector<double> means = block_means(frame);
    last_difference_ = 0;
    // A zero-size frame gives no means and so a difference of 0.
    if (same_size && !means.empty()) {
        double sum = 0;
        for (size_t k = 0; k < means.size(); ++k) sum += std::abs(means[k] - previous_means_[k]);
        // Dividing by 16 converts host units to 8-bit levels; an average block change of 320 units
        // gives 20.
        last_difference_ = sum / static_cast<double>(means.size()) / 16.0;
        double bar = settings_.threshold_abs;
        // The bar uses the history before this frame's difference is added. Example: threshold 20,
        // factor 3 and median 9 give a bar of 27.
        if (!recent_.empty()) bar = std::max(bar, settings_.factor * median(recent_));
        cut = last_difference_ > bar;
        recent_.push_back(last_difference_);
        if (static_cast<int>(recent_.size()) > settings_.window) recent_.pop_front();
    } else {
        // On the first frame or after a size change, the median starts afresh.
        recent_.clear();
    }
    width_ = frame.width;
    height_ = frame.height;
    previous_means_ = std::move(means);
    if (cut) cuts_.insert(n);
    return cut;
}

bool SourceCutDetector::push(const SourceFrame& frame) {
    if (!frame.has_original) return detector_.push(frame.yc);
    const Picture& pic = frame.original;
    const PictureFormat& f = pic.format;
    // The map is rebuilt only when depth or range changes. It covers all 65536 codes, so any
    // uint16 sample indexes it.
    if (luma_map_bits_ != f.bits || luma_map_full_ != f.full_range) {
        const SampleMap map = SampleMap::luma(f.bits, f.full_range);
        luma_map_.resize(65536);
        for (int c = 0; c < 65536; ++c)
            luma_map_[static_cast<size_t>(c)] = static_cast<int16_t>(map.to_yc(c));
        luma_map_bits_ = f.bits;
        luma_map_full_ = f.full_range;
    }
    // Reallocated only when the size changes; only .y is written below, and the other fields are
    // left as they were.
    if (luma_.width != f.width || luma_.height != f.height) luma_ = host::Frame(f.width, f.height);
    const uint16_t* src = pic.planes[0].data();
    for (size_t i = 0; i < luma_.pixels.size(); ++i) luma_.pixels[i].y = luma_map_[src[i]];
    return detector_.push(luma_);
}

AutoMarkSource::AutoMarkSource(host::FrameSource& inner, MarkSink set_marks, CutSettings settings,
                               std::set<int> fixed_marks)
    : inner_(inner),
      set_marks_(std::move(set_marks)),
      detector_(settings),
      marks_(std::move(fixed_marks)) {
    // The sink is called once at construction, so fixed marks are in place even if no cut is ever
    // found.
    set_marks_(marks_);
}

void AutoMarkSource::scan(int count) {
    bool found = false;
    // scanned_ only grows, so no frame reaches the detector twice.
    for (; scanned_ < count; ++scanned_) {
        if (detector_.push(inner_.frame(scanned_))) {
            marks_.insert(scanned_);
            found = true;
        }
    }
    // Called only when this scan found a cut, with the whole set, fixed marks included.
    if (found) set_marks_(marks_);
}

int AutoMarkSource::frame_count(int at_least_through) {
    int count = inner_.frame_count(at_least_through);
    scan(count);
    return count;
}

const host::Frame& AutoMarkSource::frame(int n) {
    // Normally frame_count has scanned n already; a caller that skips it
    // still gets the frames detected in order.
    if (n >= scanned_) scan(inner_.frame_count(n));
    return inner_.frame(n);
}

// A fresh detector, so the frame numbers are the clip's indices.
std::set<int> detect_cuts(const std::vector<host::Frame>& clip, CutSettings settings) {
    SceneCutDetector detector(settings);
    for (const host::Frame& f : clip) detector.push(f);
    return detector.cuts();
}

}  // namespace bd::analysis
