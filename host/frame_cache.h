// The per-filter input cache behind set_filter_cache_size and
// get_cached_filter_input: `depth` slots of packed frames (rows `width`
// pixels apart). A request for a frame already held returns its slot;
// otherwise the least recently returned slot is refilled. So the `depth` most
// recently returned distinct frames are always held at once, which is what a
// plug-in holding step_back + 1 pointers relies on.
//
// Slots keep their frames across filter_proc calls: consecutive frames of a
// temporal plug-in share all but one of their inputs.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "common/host_abi.h"
#include "host/session.h"
#include "host/thread_pool.h"

namespace bd::host {

class FrameCache {
public:
    // Slots of width x height pixels (the geometry the plug-in asked for;
    // normally the clip's). depth < 1 counts as 1. A change of depth or
    // geometry drops the held frames.
    void resize(int depth, int width, int height);
    int depth() const { return static_cast<int>(slots_.size()); }
    int width() const { return width_; }
    int height() const { return height_; }
    // Forgets all held frames (the input clip changed).
    void clear();

    // The packed pixels of frame n, filling a slot from load(n) if n is not
    // held. `n` is already clamped to the clip. A frame of another geometry
    // than the slots is cropped or padded with zeros at the top left. With a
    // pool, a frame of the slots' geometry is copied in bands on it.
    YcPixel* get(int n, const std::function<const Frame&(int)>& load, ThreadPool* pool = nullptr);

private:
    struct Slot {
        int frame = -1;  // -1: empty
        uint64_t last_use = 0;
        std::vector<YcPixel> pixels;
    };
    std::vector<Slot> slots_;
    uint64_t clock_ = 0;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace bd::host
