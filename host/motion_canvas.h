// A canvas that follows the camera, for temporal plug-ins on moving
// pictures. A temporal plug-in blends each pixel with its own history and
// restarts the pixels that moved, so on a pan it restarts nearly everywhere.
// The host places every frame on a canvas at the opposite of the camera's
// accumulated motion, so that the picture stands still there, runs the chain
// on the canvas, and cuts the frame back out.
//
// The canvas is the frame plus a margin, and it wraps around: the frame's
// pixel (x, y) lies at ((px + x) mod W', (py + y) mod H'). So the plug-in's
// history never has to move and a pan can go on for ever at a fixed cost,
// with no restart when the frame reaches an edge. The margin lies between
// the frame's trailing and leading edges; it holds copies of the nearest
// edge pixel, so the content a pan brings in differs from what the history
// holds there and the plug-in restarts those pixels, as after a cut. A margin
// of 16 keeps every 8x8 block of a shifted grid from seeing both edges.
//
// Placements are whole pixels, so the noise is never resampled; the motion
// is accumulated in 1/256 pixel and rounded, so a pan of half a pixel per
// frame moves the frame one pixel every other frame and the content stays
// within half a pixel of where the history has it. A frame whose motion is
// not a reliable translation (a zoom, a rotation, a flat picture, a cut)
// keeps the placement of the one before: the plug-in sees what it would see
// without a canvas. The placement starts at (0, 0) at the first frame of a
// sequence, at every marked frame and after a frame out of order, so that it
// depends only on the frames since the last restart (a run split at marked
// frames gives the same bytes).
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "host/session.h"

namespace bd::host {

inline constexpr int kCanvasMargin = 16;

// A frame's motion against the frame before it (content at (x, y) came from
// (x - dx, y - dy)); not reliable: not to be followed.
struct Translation {
    double dx = 0;
    double dy = 0;
    bool reliable = false;
};

// What measures the motion (the analysis layer gives one); fed frames of a
// sequence in order.
class MotionTracker {
public:
    virtual ~MotionTracker() = default;
    virtual Translation push(const Frame& frame) = 0;
    virtual void restart() = 0;
};

// Where a frame's pixel (0, 0) lies on the canvas.
struct Placement {
    int x = 0;
    int y = 0;
    friend bool operator==(const Placement& a, const Placement& b) {
        return a.x == b.x && a.y == b.y;
    }
};

// The motion of a sequence, accumulated into placements on a canvas.
class CanvasPath {
public:
    // The next frame's motion; `restart` starts a new sequence there.
    void advance(const Translation& t, bool restart);
    // Its placement on a canvas of width x height whose pixels are sub_x x
    // sub_y of the motion's (a subsampled chroma plane's canvas).
    Placement placement(int width, int height, int sub_x = 1, int sub_y = 1) const;

private:
    int64_t x_ = 0, y_ = 0;  // 1/256 pixel, the opposite of the content's motion
};

// A w x h image (one sample type, packed rows) onto a canvas of cw x ch
// (cw >= w, ch >= h) at p, margins filled from the nearest edge; and back.
template <typename T>
void place_on_canvas(const T* image, int w, int h, T* canvas, int cw, int ch, Placement p);
template <typename T>
void cut_from_canvas(const T* canvas, int cw, int ch, Placement p, T* image, int w, int h);

// A chain's input placed on the canvas, frame by frame in order, with the
// motion the tracker measures. Used only by the thread that reads the input.
class CanvasSource : public FrameSource {
public:
    CanvasSource(std::unique_ptr<MotionTracker> tracker, int margin = kCanvasMargin);
    void set_input(FrameSource& input);
    void set_restarts(const std::set<int>& frames) { restarts_ = frames; }

    int width() const override;
    int height() const override;
    int frame_count(int at_least_through) override { return input_->frame_count(at_least_through); }
    const Frame& frame(int n) override;
    void release_before(int n) override;

    // Frame n cut out of a canvas the chain made of it (n placed already).
    void cut(int n, const Frame& canvas, Frame& out) const;

private:
    void track_through(int n);

    std::unique_ptr<MotionTracker> tracker_;
    int margin_;
    FrameSource* input_ = nullptr;
    std::set<int> restarts_;
    CanvasPath path_;
    bool fresh_ = true;  // the next frame starts a sequence
    int path_width_ = 0, path_height_ = 0;
    int next_ = -1;  // the next frame of the sequence to place
    std::map<int, Frame> placed_;
    std::map<int, Placement> placements_;
    std::vector<Frame> spare_;
};

}  // namespace bd::host
