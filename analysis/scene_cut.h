// Scene-cut detection for `--mark auto`: frames that start a new scene get
// the host's "marked" status, so the temporal reducers restart their history
// there instead of blending two unrelated pictures.
//
// Measure: d(n), the mean absolute luma difference between frame n and frame
// n - 1, in 8-bit levels (16 host units each), taken between the means of
// 4x4 blocks: averaging 16 pixels divides the noise's share of d by four
// (noise of sigma 16 alone would otherwise give d of about 18 and trip the
// absolute threshold), while a change of scene moves whole blocks and keeps
// its size. Frame n (n >= 1) is a cut when
//
//     d(n) > max(threshold_abs, factor * median of the last `window` d's)
//
// The median follows the clip's usual frame-to-frame change (motion, noise),
// so busy scenes need a proportionally larger jump, and one cut in the
// window does not raise the bar for the next. threshold_abs keeps still or
// nearly still clips, whose median is close to 0, from marking every flicker.
// Frame 0 is never a cut; a frame whose size differs from the one before
// always is, and the median starts afresh after it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string_view>
#include <vector>

#include "host/session.h"
#include "video/clip_io.h"

namespace bd::analysis {

struct CutSettings {
    double threshold_abs = 20.0;  // 8-bit luma levels
    double factor = 3.0;
    int window = 10;  // differences kept for the median, >= 1
};

// Parses the value of `--cut-threshold`: "ABS" or "ABS:FACTOR", both
// non-negative numbers, e.g. "20" or "12:2.5". Throws ArgError
// with a message naming the text and the fault.
CutSettings parse_cut_threshold(std::string_view text);

// Fed frame by frame, in order, as the command line reads them.
class SceneCutDetector {
public:
    explicit SceneCutDetector(CutSettings settings = {});

    // Takes the next frame (number 0, 1, 2, ... in the order pushed); returns
    // true when it starts a new scene. Only the block means of the previous
    // frame are kept.
    bool push(const host::Frame& frame);

    // The frame numbers found so far, for Session::set_marked.
    const std::set<int>& cuts() const { return cuts_; }
    // d of the last frame pushed (0 for the first).
    double last_difference() const { return last_difference_; }

private:
    CutSettings settings_;
    int next_ = 0;
    int width_ = 0, height_ = 0;
    std::vector<double> previous_means_;  // 4x4 block means of the luma, row by row
    std::deque<double> recent_;
    std::set<int> cuts_;
    double last_difference_ = 0;
};

// The detector over frames as a reader gives them: the picture when there is
// one, else the YC frame (raw YC48). From a picture only the luma is made,
// through the same map as the YC conversion, so the cuts are those that
// `--mark auto` finds on the converted frames while the reader may skip the
// conversion (YcReader::pictures_only).
class SourceCutDetector {
public:
    explicit SourceCutDetector(CutSettings settings = {}) : detector_(settings) {}
    bool push(const video::SourceFrame& frame);
    const std::set<int>& cuts() const { return detector_.cuts(); }
    double last_difference() const { return detector_.last_difference(); }

private:
    SceneCutDetector detector_;
    std::vector<int16_t> luma_map_;  // code -> YC luma
    int luma_map_bits_ = 0;
    bool luma_map_full_ = false;
    host::Frame luma_;  // the detector's frame: luma only
};

// `--mark auto` on a stream: a FrameSource that passes `inner` through and
// runs a detector over every frame the first time `inner` has it, in order,
// handing the marks to `set_marks` at once whenever a cut is found (together
// with `fixed_marks`, e.g. the frames of an explicit --mark list). A session
// asks its source for frame_count(n) before it calls the plug-in for frame
// n, so the mark of n is in place before the plug-in asks for the status of
// n. Use it as the source instead of `inner`, which must outlive it.
class AutoMarkSource : public host::FrameSource {
public:
    using MarkSink = std::function<void(const std::set<int>&)>;
    AutoMarkSource(host::FrameSource& inner, MarkSink set_marks, CutSettings settings = {},
                   std::set<int> fixed_marks = {});

    int width() const override { return inner_.width(); }
    int height() const override { return inner_.height(); }
    int frame_count(int at_least_through) override;
    const host::Frame& frame(int n) override;
    void release_before(int n) override { inner_.release_before(n); }

    const std::set<int>& cuts() const { return detector_.cuts(); }

private:
    // Feeds the detector every frame below `count` it has not seen.
    void scan(int count);

    host::FrameSource& inner_;
    MarkSink set_marks_;
    SceneCutDetector detector_;
    std::set<int> marks_;
    int scanned_ = 0;
};

// Where a detector over a part of a clip that starts at frame `first` must
// start reading so that its decisions from `first` on are those of one
// detector over the whole clip: a decision looks at the last `window`
// differences, each between two frames, so window + 1 frames before `first`
// give it the same history (a clip's frames all have one size). Frame 0 has
// none to give.
inline int cut_part_start(int first, const CutSettings& settings) {
    const int before = settings.window + 1;
    return first > before ? first - before : 0;
}

// The cuts of a whole clip.
std::set<int> detect_cuts(const std::vector<host::Frame>& clip, CutSettings settings = {});

}  // namespace bd::analysis
