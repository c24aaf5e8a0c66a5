// Pictures for people: YC frames as 8-bit RGB, crops, 2x enlargement,
// side-by-side sheets and PNG files.
//
// Colour mapping: the host's YC is taken as BT.601 with y 0..4096 the full
// luma scale and cb, cr -2048..2048 the full colour-difference scale, i.e.
// Y' = y / 4096, Pb = cb / 4096, Pr = cr / 4096, and
//     R = Y' + 1.402 Pr,  G = Y' - 0.344136 Pb - 0.714136 Pr,  B = Y' + 1.772 Pb,
// each times 255, rounded and clamped to 0..255. This is what a limited-range
// 8-bit source decodes to, so (4096, 0, 0) is white and (0, 0, 0) black.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/session.h"

namespace bd::video {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3, rows packed, R G B per pixel

    RgbImage() = default;
    RgbImage(int w, int h, uint8_t fill = 0)
        : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3, fill) {}
    uint8_t* at(int x, int y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
    const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

RgbImage to_rgb(const host::Frame& frame);

// The part of `image` inside the rectangle, clipped to the image; 0 x 0
// when nothing is left.
RgbImage crop(const RgbImage& image, int x, int y, int width, int height);

// Every pixel repeated 2x2: no smoothing, so noise and block edges stay
// visible.
RgbImage enlarge_2x(const RgbImage& image);

// The images left to right, `gap` pixels of dark grey between them; shorter
// images are padded below with the same grey.
RgbImage side_by_side(const std::vector<RgbImage>& images, int gap = 4);

// Throws std::runtime_error naming the file if it cannot be written.
void write_png(const std::string& path, const RgbImage& image);

}  // namespace bd::video
