// The luma plane and the chroma planes of subsampled pictures each through a
// chain of their own, at their own resolution (`ycfilter run --chroma native`
// and the tuning page's previews of such runs): each path's planes packed
// into YC frames (video/plane_pack.h), filtered, and written back into a
// picture of the input's sampling, with no resampling.
//
// The luma path carries its plane in all three channels, so the plug-ins'
// treatment of cb and cr must equal that of y for the same rows:
// - temporal plug-ins: the same arithmetic for every channel but the
//   strengths, so the luma path runs them with chroma_str1/2 set to
//   luma_str1/2, and any offset cancels in their differences;
// - Loamwick scales y by y >> 4 and chroma by (v + 8) >> 4 for v > 0, so a
//   channel value v = y - 8 gives y >> 4 for every y above 8 (the bottom
//   eighth of a code step above black differs by one step);
// - Nettlecombe and Nettlecombe_light scale y by y >> 3 but chroma by v >> 2,
//   so the channel holds v = y >> 1, and v >> 2 = y >> 3.
// The luma path runs each stage as a chain of its own and restripes the
// plane in between, under the next stage's maps, so that a chain equals its
// stages run one after another. The chroma path puts Cb and Cr into the
// channels made for them, needs no map and runs its chain as it is.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "analysis/global_motion.h"
#include "host/chain.h"
#include "host/motion_canvas.h"
#include "video/plane_pack.h"
#include "video/y4m.h"

namespace bd::cli {

// Why a clip's chroma cannot be filtered at its own resolution ("is
// 4:4:4", ...; `header` null for YC48), or nothing when it can.
std::optional<std::string> native_chroma_refusal(const video::Y4mHeader* header);

// The pictures both paths read, asked for in increasing frame order.
class PictureInput {
public:
    virtual ~PictureInput() = default;
    // As FrameSource::frame_count: at least `at_least_through` + 1 where the
    // clip has them.
    virtual int frame_count(int at_least_through) = 0;
    // Frame n's picture. Throws for a frame released or past the end.
    virtual const video::Picture& picture(int n) = 0;
    // Whether the camera's motion is measured ahead, on a thread of its own;
    // then motion(n) is frame n's against frame n - 1, both read.
    virtual bool measures_motion() const { return false; }
    virtual analysis::Motion motion(int) { return {}; }
};

// With --motion auto, each path's planes on a canvas that follows the
// camera (host/motion_canvas.h): the motion measured on the pictures' luma
// codes, in order, by the thread that reads them (both paths' first stages
// run there); the chroma canvas moves by the luma's motion over the
// subsampling, rounded on its own grid. Off, planes pass as they are.
class PlaneCanvases {
public:
    PlaneCanvases(const video::PictureFormat& format, bool on);
    bool on() const { return on_; }
    int margin() const { return on_ ? host::kCanvasMargin : 0; }
    void read_from(PictureInput& pictures) { pictures_ = &pictures; }
    void set_marks(const std::set<int>& marks) { marks_ = marks; }

    // Plane `in` of frame n onto `canvas` (its size plus the margin).
    void place(int n, bool chroma, const video::YcPlane& in, video::YcPlane& canvas);
    // Frame n's plane cut out of `canvas`.
    void cut(int n, bool chroma, const video::YcPlane& canvas, video::YcPlane& out);

private:
    // Frames further ahead than this start a sequence of their own.
    static constexpr int kLongestGap = 64;

    host::Placement placement(int n, bool chroma, int width, int height);
    void track_through(int n);

    bool on_;
    int sub_x_, sub_y_;
    PictureInput* pictures_ = nullptr;
    std::set<int> marks_;
    analysis::GlobalMotion tracker_;
    host::CanvasPath path_;
    std::map<int, host::CanvasPath> paths_;  // each frame's point on the path
    int next_ = -1;
    bool fresh_ = true;
};

// Frames made on demand and kept until released, since a temporal stage
// asks for the frames after n before n itself; with each, for a luma path,
// the plane it carries.
class MadeFrames : public host::FrameSource {
public:
    MadeFrames(int width, int height) : width_(width), height_(height) {}
    int width() const override { return width_; }
    int height() const override { return height_; }
    const host::Frame& frame(int n) override { return made(n).frame; }
    const video::YcPlane& plane(int n) { return made(n).plane; }
    void release_before(int n) override;

protected:
    struct Made {
        host::Frame frame;
        video::YcPlane plane;
    };
    virtual void make(int n, Made& out) = 0;

private:
    Made& made(int n);

    int width_, height_;
    std::map<int, Made> made_;
    std::vector<Made> spare_;
};

// One stage of a path: its plug-in (not owned), its frames and its values.
struct PathStage {
    host::Plugin* plugin = nullptr;
    host::FrameRanges active;
    std::vector<std::pair<std::string, int>> tracks, checks;
};

// One path: the chroma path's chain as it is; the luma path's as one chain
// per stage, restriped in between.
class Path {
public:
    Path(const std::vector<PathStage>& stages, bool luma, int threads,
         const std::set<int>& unsaved);
    ~Path();

    const video::ChannelMaps& input_maps() const { return maps_.front(); }
    const video::ChannelMaps& output_maps() const { return maps_.back(); }
    void set_marked(const std::set<int>& marks);
    // Connects the chains to the path's input; returns the last chain's.
    MadeFrames& set_source(MadeFrames& input, const video::StripLayout& layout);
    void process(int n, host::Frame& out) { chains_.back()->process(n, out); }
    void finish();
    std::chrono::nanoseconds in_filter() const;
    // Stage k's session and plug-in.
    std::pair<host::Session*, const host::Plugin*> stage(size_t k);
    size_t size() const;
    bool has_temporal();

private:
    class Restriped;

    bool luma_;
    std::vector<video::ChannelMaps> maps_;  // per chain
    std::vector<std::unique_ptr<host::Chain>> chains_;
    std::vector<std::unique_ptr<Restriped>> links_;
};

// Both paths over one picture input: frame n's picture in, the filtered
// picture out.
class NativePaths {
public:
    // `motion`: the planes on canvases that follow the camera where a path
    // has a temporal stage.
    NativePaths(const video::PictureFormat& format, const std::vector<PathStage>& luma,
                const std::vector<PathStage>& chroma, int threads, const std::set<int>& unsaved,
                bool motion);
    ~NativePaths();

    Path& luma() { return luma_; }
    Path& chroma() { return chroma_; }
    PlaneCanvases& canvases() { return canvases_; }
    // Once, before the first frame.
    void read_from(PictureInput& pictures);
    void set_marked(const std::set<int>& marks);
    // Frame n, in increasing order: `in` is its picture, `out` takes the
    // filtered one (allocated to the format).
    void filter(int n, const video::Picture& in, video::Picture& out);
    // Frame n through both paths, in the same order, without making its
    // picture: for frames whose output nobody reads (a preview's warm-up).
    void pass(int n);
    void finish();
    std::chrono::nanoseconds in_filter() const { return luma_.in_filter() + chroma_.in_filter(); }

private:
    class Packed;

    video::PictureFormat format_;
    Path luma_, chroma_;
    video::PlaneConverter convert_;
    PlaneCanvases canvases_;
    video::StripLayout layout_;
    std::unique_ptr<Packed> luma_in_, chroma_in_;
    MadeFrames* luma_last_ = nullptr;
    host::Frame luma_out_, chroma_out_;
    video::YcPlane planes_[3], luma_input_, on_canvas_[3];
};

}  // namespace bd::cli
