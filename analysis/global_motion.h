// Global motion between consecutive frames: how far the picture as a whole
// (a camera's pan, tilt or drift) moved from one frame to the next, as a
// translation with sub-pixel precision and a confidence.
//
// Luma only, on a pyramid of 2x2 means (each level halves the noise): an
// exhaustive search at the coarsest level, refined by +-1 at each finer one,
// then a V through the costs around the best full-resolution shift.
// The cost of a shift is the mean absolute difference of 16x16 blocks,
// summed over the best three quarters of them, so that a moving object on a
// still background (or a still logo on a pan) does not pull the estimate.
//
// The confidence is the share of textured blocks (at half resolution, or at
// full on a small picture) whose own best shift, searched +-2 around the
// global one, agrees with it to within a pixel there: near 1 for a clean translation, low for a
// zoom, a rotation, a flat picture or a change of scene.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "host/motion_canvas.h"
#include "host/session.h"

namespace bd::analysis {

// The content moved by (dx, dy) pixels from the previous frame to this one:
// this(x, y) ~ previous(x - dx, y - dy).
struct Motion {
    double dx = 0;
    double dy = 0;
    double confidence = 0;  // 0 .. 1; 0 for a first frame
    // What is left after the whole-pixel shift: the mean absolute difference
    // per pixel over the best three quarters of the blocks, in the samples'
    // units. White noise of deviation s alone leaves about 1.1 s.
    double residual = 0;
};

// Luma samples: data[y * row_step + x * pixel_step], or a picture's codes
// where `codes` is set (the same steps).
struct LumaView {
    const int16_t* data = nullptr;
    const uint16_t* codes = nullptr;
    int width = 0;
    int height = 0;
    ptrdiff_t pixel_step = 1;
    ptrdiff_t row_step = 0;

    static LumaView of(const host::Frame& f) {
        if (f.pixels.empty()) return {};
        return {&f.pixels.data()->y, nullptr, f.width, f.height, 3, ptrdiff_t{3} * f.width};
    }
    static LumaView of_codes(const uint16_t* codes, int width, int height) {
        return {nullptr, codes, width, height, 1, width};
    }
};

class GlobalMotion {
public:
    // Shifts up to max_shift pixels per frame are found.
    explicit GlobalMotion(int max_shift = 64);

    // The motion of `luma` against the frame pushed before it; {0, 0, 0} for
    // the first frame, after restart() and when the size changes. Only the
    // pyramid of the last frame is kept.
    Motion push(const LumaView& luma);
    void restart() { previous_.clear(); }

    // A confidence at or above this is taken as a translation.
    static constexpr double kReliable = 0.5;

private:
    struct Level {
        int width = 0;
        int height = 0;
        std::vector<uint16_t> samples;  // level 0 the luma, each next 2x2 means
    };
    using Pyramid = std::vector<Level>;
    Motion estimate();

    int max_shift_;
    Pyramid previous_;
    Pyramid current_;
    std::vector<float> block_costs_;
    std::vector<int32_t> column_sums_;
};

// GlobalMotion on a thread of its own, ahead of the frames that need it:
// pictures are pushed as they are read, and motion(n) waits for frame n's.
// A frame's motion depends on it and the frame before alone, so the values
// are those of a GlobalMotion pushed the same frames in turn (frame n's is
// {0, 0, 0} where the frame pushed before was not n - 1).
class MotionAhead {
public:
    MotionAhead();
    // Stops after the frame in progress; the frames not measured are dropped.
    ~MotionAhead();
    MotionAhead(const MotionAhead&) = delete;
    MotionAhead& operator=(const MotionAhead&) = delete;

    // Frame n, after the frames pushed before. The samples must stay where
    // they are until motion(n) has returned or the object is destroyed.
    void push(int n, const LumaView& luma);
    // Frame n's motion, once: frames are asked for in the order pushed
    // (frames not asked for are passed over). Throws std::logic_error for a
    // frame not pushed.
    Motion motion(int n);
    // Waits until the frames pushed below n are measured and drops them: the
    // thread reads their samples no more, which may then go.
    void forget_before(int n);

private:
    void thread_main();

    struct Item {
        int n = 0;
        LumaView luma;
        Motion motion;
        std::exception_ptr error;  // of the measure (out of memory)
        bool done = false;
    };
    // The oldest item, once measured; requires one. Called with mutex_ held.
    Item pop_measured(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> items_;  // pushed and not yet taken, in order
    size_t next_ = 0;         // items_[next_] is the next to measure
    bool stopping_ = false;
    std::thread thread_;  // last: starts once the rest is built
};

// The estimator as the host's canvas takes it: a reliable motion where the
// confidence reaches kReliable.
class CameraTracker : public host::MotionTracker {
public:
    host::Translation push(const host::Frame& frame) override;
    void restart() override { motion_.restart(); }

private:
    GlobalMotion motion_;
};

}  // namespace bd::analysis
