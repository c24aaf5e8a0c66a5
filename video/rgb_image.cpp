/*
 * Converts YC frames to 8-bit RGB and builds sheets of pictures from them. to_rgb applies the
 * BT.601 formulas to each pixel. crop, enlarge_2x and side_by_side copy whole three-byte pixels,
 * and write_png passes the packed rows to stb_image_write.
 */
#include "video/rgb_image.h"

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace bd::video {

namespace {
constexpr uint8_t kGapGrey = 48;

// clamp(floor(v * 255 + 0.5), 0, 255), without calling floor(): below 1 the
// floor is at most 0, and from 1 on it equals the truncation.
uint8_t to_byte(double v) {
    const double t = v * 255.0 + 0.5;
    // For v = 0.5, t = 128.0, which gives 128. For v = -0.01, t = -2.05, which is below 1 and
    // gives 0 where truncation would give -2.
    if (t < 1.0) return 0;
    if (t >= 255.0) return 255;
    return static_cast<uint8_t>(static_cast<int>(t));
}
}  // namespace

RgbImage to_rgb(const host::Frame& frame) {
    RgbImage out(frame.width, frame.height);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const YcPixel& p = frame.at(x, y);
            // A y of 4096 with zero chroma gives 1.0 on every channel, which is 255, 255, 255.
            double l = p.y / 4096.0, pb = p.cb / 4096.0, pr = p.cr / 4096.0;
            uint8_t* o = out.at(x, y);
            o[0] = to_byte(l + 1.402 * pr);
            o[1] = to_byte(l - 0.344136 * pb - 0.714136 * pr);
            o[2] = to_byte(l + 1.772 * pb);
        }
    return out;
}

RgbImage crop(const RgbImage& image, int x, int y, int width, int height) {
    int x0 = std::clamp(x, 0, image.width), y0 = std::clamp(y, 0, image.height);
    // Negative sizes count as zero, and the far edges are clamped to no less than the near ones.
    // On a width of 100, x = -10 with width 30 gives columns 0 to 20, and a rectangle wholly
    // outside gives 0 x 0.
    int x1 = std::clamp(x + std::max(0, width), x0, image.width);
    int y1 = std::clamp(y + std::max(0, height), y0, image.height);
    if (x1 == x0 || y1 == y0) return RgbImage();
    RgbImage out(x1 - x0, y1 - y0);
    for (int r = y0; r < y1; ++r) std::copy_n(image.at(x0, r), (x1 - x0) * 3, out.at(0, r - y0));
    return out;
}

RgbImage enlarge_2x(const RgbImage& image) {
    RgbImage out(image.width * 2, image.height * 2);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) std::copy_n(image.at(x / 2, y / 2), 3, out.at(x, y));
    return out;
}

RgbImage side_by_side(const std::vector<RgbImage>& images, int gap) {
    int width = 0, height = 0;
    for (size_t i = 0; i < images.size(); ++i) {
        // Gaps go only between images, so three images of width 10 with a gap of 4 give 38.
        width += images[i].width + (i > 0 ? gap : 0);
        height = std::max(height, images[i].height);
    }
    RgbImage out(width, height, kGapGrey);
    int left = 0;
    for (const RgbImage& im : images) {
        // An image of width 0 copies nothing but still takes its gap.
        if (im.width > 0)
            for (int y = 0; y < im.height; ++y)
                std::copy_n(im.at(0, y), im.width * 3, out.at(left, y));
        left += im.width + gap;
    }
    return out;
}

void write_png(const std::string& path, const RgbImage& image) {
    // An empty image is refused before stb is called.
    if (image.width <= 0 || image.height <= 0)
        throw std::runtime_error(path + ": cannot write an empty picture");
    if (!stbi_write_png(path.c_str(), image.width, image.height, 3, image.rgb.data(),
                        image.width * 3))
        throw std::runtime_error(path + ": cannot write the PNG file");
}

}  // namespace bd::video
