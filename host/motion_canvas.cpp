#include "host/motion_canvas.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace bd::host {

namespace {

int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int wrap(int64_t a, int m) { return static_cast<int>(a - floor_div(a, m) * m); }

// 1/256 pixel, within a range no pan reaches, so that the sum never overflows.
int64_t sub_pixels(double v) {
    if (!std::isfinite(v)) return 0;
    return std::lround(std::clamp(v, -4096.0, 4096.0) * 256);
}

// The image row or column shown at canvas position c (size `canvas`) for an
// image of `size` placed at p: inside it, its own; in the margin after its
// end, the last one for the first half and the first one (which follows on
// the wrapped canvas) for the rest.
int source_of(int c, int p, int size, int canvas) {
    const int r = wrap(int64_t{c} - p, canvas);
    if (r < size) return r;
    return r - size < (canvas - size + 1) / 2 ? size - 1 : 0;
}

}  // namespace

void CanvasPath::advance(const Translation& t, bool restart) {
    if (restart) {
        x_ = y_ = 0;
    } else if (t.reliable) {
        x_ -= sub_pixels(t.dx);
        y_ -= sub_pixels(t.dy);
    }
}

Placement CanvasPath::placement(int width, int height, int sub_x, int sub_y) const {
    const int64_t ux = int64_t{256} * sub_x, uy = int64_t{256} * sub_y;
    return {wrap(floor_div(x_ + ux / 2, ux), width), wrap(floor_div(y_ + uy / 2, uy), height)};
}

template <typename T>
void place_on_canvas(const T* image, int w, int h, T* canvas, int cw, int ch, Placement p) {
    // The image's columns land in at most two runs; the margin's k-th column
    // (k = 0 .. cw - w - 1) lies at p.x + w + k on the wrapped canvas and
    // copies the image's last column in its first half, its first after.
    const int first_run = std::min(w, cw - p.x);
    const int margin = cw - w;
    for (int cy = 0; cy < ch; ++cy) {
        const T* src = image + static_cast<size_t>(source_of(cy, p.y, h, ch)) * w;
        T* dst = canvas + static_cast<size_t>(cy) * cw;
        std::memcpy(dst + p.x, src, sizeof(T) * first_run);
        std::memcpy(dst, src + first_run, sizeof(T) * (w - first_run));
        for (int k = 0, c = (p.x + w) % cw; k < margin; ++k, ++c) {
            if (c == cw) c = 0;
            dst[c] = src[k < (margin + 1) / 2 ? w - 1 : 0];
        }
    }
}

template <typename T>
void cut_from_canvas(const T* canvas, int cw, int ch, Placement p, T* image, int w, int h) {
    const int first_run = std::min(w, cw - p.x);
    for (int y = 0; y < h; ++y) {
        const T* src = canvas + static_cast<size_t>(wrap(int64_t{p.y} + y, ch)) * cw;
        T* dst = image + static_cast<size_t>(y) * w;
        std::memcpy(dst, src + p.x, sizeof(T) * first_run);
        std::memcpy(dst + first_run, src, sizeof(T) * (w - first_run));
    }
}

template void place_on_canvas(const YcPixel*, int, int, YcPixel*, int, int, Placement);
template void cut_from_canvas(const YcPixel*, int, int, Placement, YcPixel*, int, int);
template void place_on_canvas(const int16_t*, int, int, int16_t*, int, int, Placement);
template void cut_from_canvas(const int16_t*, int, int, Placement, int16_t*, int, int);

CanvasSource::CanvasSource(std::unique_ptr<MotionTracker> tracker, int margin)
    : tracker_(std::move(tracker)), margin_(margin) {}

void CanvasSource::set_input(FrameSource& input) {
    input_ = &input;
    fresh_ = true;
    next_ = -1;
    for (auto& [n, f] : placed_) spare_.push_back(std::move(f));
    placed_.clear();
    placements_.clear();
}

int CanvasSource::width() const { return input_->width() + margin_; }
int CanvasSource::height() const { return input_->height() + margin_; }

// Frames further ahead than this start a sequence of their own rather than
// being reached by placing every frame between.
constexpr int kLongestGap = 64;

void CanvasSource::track_through(int n) {
    // frame() found no frame n placed: anything but the next frames of the
    // sequence starts a new one at n.
    if (next_ < 0 || n < next_ || n > next_ + kLongestGap) {
        for (auto& [m, f] : placed_) spare_.push_back(std::move(f));
        placed_.clear();
        placements_.clear();
        next_ = n;
        fresh_ = true;
    }
    for (; next_ <= n; ++next_) {
        const int m = next_;
        const Frame& in = input_->frame(m);
        Frame slot;
        if (!spare_.empty()) {
            slot = std::move(spare_.back());
            spare_.pop_back();
        }
        if (in.width <= 0 || in.height <= 0) {  // nothing to place; it passes as it is
            slot = in;
            fresh_ = true;
            placements_[m] = Placement{};
            placed_[m] = std::move(slot);
            continue;
        }
        const int cw = in.width + margin_, ch = in.height + margin_;
        const bool restart =
            fresh_ || restarts_.count(m) != 0 || path_width_ != cw || path_height_ != ch;
        if (restart) {
            fresh_ = false;
            path_width_ = cw;
            path_height_ = ch;
            tracker_->restart();
        }
        path_.advance(tracker_->push(in), restart);
        const Placement p = path_.placement(cw, ch);
        if (slot.width != cw || slot.height != ch) slot = Frame(cw, ch);
        place_on_canvas(in.pixels.data(), in.width, in.height, slot.pixels.data(), cw, ch, p);
        placed_[m] = std::move(slot);
        placements_[m] = p;
    }
}

const Frame& CanvasSource::frame(int n) {
    auto it = placed_.find(n);
    if (it != placed_.end()) return it->second;
    track_through(n);
    return placed_.at(n);
}

void CanvasSource::release_before(int n) {
    while (!placed_.empty() && placed_.begin()->first < n) {
        spare_.push_back(std::move(placed_.begin()->second));
        placed_.erase(placed_.begin());
    }
    while (!placements_.empty() && placements_.begin()->first < n)
        placements_.erase(placements_.begin());
    input_->release_before(n);
}

void CanvasSource::cut(int n, const Frame& canvas, Frame& out) const {
    const auto it = placements_.find(n);
    if (it == placements_.end())
        throw HostError("frame " + std::to_string(n) + " was not placed on the canvas");
    const int w = canvas.width - margin_, h = canvas.height - margin_;
    if (w <= 0 || h <= 0) {  // a frame with nothing in it, passed as it was
        out = canvas;
        return;
    }
    if (out.width != w || out.height != h) out = Frame(w, h);
    cut_from_canvas(canvas.pixels.data(), canvas.width, canvas.height, it->second,
                    out.pixels.data(), w, h);
}

}  // namespace bd::host
