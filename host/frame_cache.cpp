/*
 * Keeps a least-recently-used set of packed frame copies for a plug-in's cached input. get()
 * returns the slot of a frame already held, or refills the slot returned longest ago through the
 * caller's loader. A frame of the slots' geometry is copied whole, split over a thread pool when
 * large; any other geometry is cropped or zero-padded row by row. clear() forgets the frame
 * numbers but keeps the storage for reuse.
 */
#include "host/frame_cache.h"

#include <algorithm>
#include <cstring>

namespace bd::host {

namespace {

struct PixelCopy {
    YcPixel* dst;
    const YcPixel* src;
    size_t count;
};

// Worker i of n copies its own share of the pixels.
void BD_CDECL copy_share(int32_t index, int32_t count, void* param, void*) {
    const PixelCopy& c = *static_cast<const PixelCopy*>(param);
    // Multiplying before dividing makes the shares meet exactly and cover every pixel: 100 pixels
    // over 3 workers give 0-33, 33-66 and 66-100.
    const size_t begin = c.count * static_cast<size_t>(index) / static_cast<size_t>(count);
    const size_t end = c.count * static_cast<size_t>(index + 1) / static_cast<size_t>(count);
    if (end > begin) std::memcpy(c.dst + begin, c.src + begin, sizeof(YcPixel) * (end - begin));
}

// Below this many pixels waking the pool costs more than it saves.
constexpr size_t kPoolCopyPixels = size_t{1} << 16;

}  // namespace

void FrameCache::resize(int depth, int width, int height) {
    size_t want = static_cast<size_t>(std::max(depth, 1));
    width = std::max(width, 0);
    height = std::max(height, 0);
    // Reassigning only on a change keeps the held frames and their storage when the same depth and
    // geometry are asked for again.
    if (want != slots_.size() || width != width_ || height != height_) {
        slots_.assign(want, Slot{});
        width_ = width;
        height_ = height;
    }
}

void FrameCache::clear() {
    for (auto& s : slots_) s.frame = -1;
}

YcPixel* FrameCache::get(int n, const std::function<const Frame&(int)>& load, ThreadPool* pool) {
    if (slots_.empty()) resize(1, width_, height_);
    ++clock_;
    Slot* victim = &slots_[0];
    // A hit returns at once; otherwise the scan ends on the slot with the smallest last_use, the
    // one returned longest ago.
    for (auto& s : slots_) {
        if (s.frame == n) {
            s.last_use = clock_;
            return s.pixels.data();
        }
        // Empty slots have last_use 0 and are taken first.
        if (s.last_use < victim->last_use) victim = &s;
    }
    const Frame& f = load(n);
    if (f.width == width_ && f.height == height_) {
        victim->pixels.resize(f.pixels.size());
        PixelCopy copy{victim->pixels.data(), f.pixels.data(), f.pixels.size()};
        if (pool != nullptr && pool->thread_count() > 1 && copy.count >= kPoolCopyPixels)
            pool->run(copy_share, &copy, nullptr);
        else
            copy_share(0, 1, &copy, nullptr);
    } else {
        // Zeroed first so that the rows and columns a smaller frame lacks stay zero; only the
        // overlapping w by h corner is copied.
        victim->pixels.assign(static_cast<size_t>(width_) * height_ + 1, YcPixel{0, 0, 0});
        const int w = std::min(width_, f.width);
        const int h = std::min(height_, f.height);
        for (int y = 0; y < h; ++y)
            std::memcpy(&victim->pixels[static_cast<size_t>(y) * width_],
                        &f.pixels[static_cast<size_t>(y) * f.width],
                        sizeof(YcPixel) * static_cast<size_t>(w));
    }
    if (victim->pixels.empty()) victim->pixels.resize(1);  // never hand out a null pointer
    victim->frame = n;
    victim->last_use = clock_;
    return victim->pixels.data();
}

}  // namespace bd::host
