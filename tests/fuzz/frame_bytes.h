// Pictures and YC frames of any size, layout, depth and sample values made
// from a fuzz input: a few header bytes choose the form, the rest are the
// samples, and past the input's end a generator seeded by it goes on (so a
// short input still makes noisy pictures, which the analyses measure,
// rather than flat ones they pass over).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/session.h"
#include "video/picture.h"

namespace bd::test {

class FrameBytes {
public:
    FrameBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {
        for (size_t i = 0; i < size; ++i) state_ = state_ * 31 + data[i];
    }
    bool more() const { return at_ < size_; }
    uint8_t byte() {
        if (at_ < size_) return data_[at_++];
        // Knuth's MMIX generator; its top byte.
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint8_t>(state_ >> 56);
    }
    uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
    // 1 .. limit; mostly up to 24, where most branches are and a run is
    // quick (a byte below 240), now and then any.
    int dimension(int limit) {
        const int b = byte();
        return b < 240 ? 1 + b % 24 : 1 + word() % limit;
    }
    // The format's samples: any 16-bit value, including those above the
    // depth's maximum, unless `in_range`.
    video::PictureFormat format(int limit) {
        video::PictureFormat f;
        f.width = dimension(limit);
        f.height = dimension(limit);
        f.chroma = static_cast<video::ChromaLayout>(byte() % 4);
        f.bits = 8 + byte() % 9;
        f.full_range = byte() & 1;
        return f;
    }
    void fill(video::Picture& p, const video::PictureFormat& f, bool in_range) {
        p.allocate(f);
        const unsigned max = (1u << f.bits) - 1;
        for (int c = 0; c < f.plane_count(); ++c)
            for (uint16_t& s : p.planes[c]) {
                const unsigned v = f.bits > 8 ? word() : byte();
                s = static_cast<uint16_t>(in_range ? v & max : v);
            }
    }
    void fill(host::Frame& frame, int width, int height) {
        frame = host::Frame(width, height);
        for (YcPixel& px : frame.pixels) {
            px.y = static_cast<int16_t>(word());
            px.cb = static_cast<int16_t>(word());
            px.cr = static_cast<int16_t>(word());
        }
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    uint64_t state_ = 1;
};

}  // namespace bd::test
