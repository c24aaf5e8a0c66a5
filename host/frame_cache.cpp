#include "host/frame_cache.h"

#include <algorithm>
#include <cstring>

namespace bd::host {

void FrameCache::resize(int depth, int width, int height) {
    size_t want = static_cast<size_t>(std::max(depth, 1));
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (want != slots_.size() || width != width_ || height != height_) {
        slots_.assign(want, Slot{});
        width_ = width;
        height_ = height;
    }
}

void FrameCache::clear() {
    for (auto& s : slots_) s.frame = -1;
}

YcPixel* FrameCache::get(int n, const std::function<const Frame&(int)>& load) {
    if (slots_.empty()) resize(1, width_, height_);
    ++clock_;
    Slot* victim = &slots_[0];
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
        victim->pixels = f.pixels;
    } else {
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
