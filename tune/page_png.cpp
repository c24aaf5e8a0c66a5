#include "tune/page_png.h"

#include <zlib.h>

#include <cstdlib>
#include <stdexcept>

namespace {

// stb's hook for a deflate of its own: returns a buffer it frees with free().
// Run-length matches only (Z_RLE) at level 1: after the "sub" filter a
// picture is mostly short runs of small differences, and this finds them at
// about half the time of level 1's full search, in a smaller file.
unsigned char* deflate_fastest(unsigned char* data, int length, int* out_length, int /*quality*/) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return nullptr;
    const uLong bound = deflateBound(&z, static_cast<uLong>(length));
    auto* out = static_cast<unsigned char*>(std::malloc(bound));
    z.next_in = data;
    z.avail_in = static_cast<uInt>(length);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(bound);
    const bool ok = out != nullptr && deflate(&z, Z_FINISH) == Z_STREAM_END;
    *out_length = static_cast<int>(z.total_out);
    deflateEnd(&z);
    if (ok) return out;
    std::free(out);
    return nullptr;
}

}  // namespace

// A private copy of stb's writer (all static), so that its settings are this
// file's alone and the one in bd_cli keeps its own.
#define STB_IMAGE_WRITE_STATIC
#define STBIW_ZLIB_COMPRESS deflate_fastest
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace bd::tune {

using video::RgbImage;

std::string page_png(const RgbImage& image) {
    if (image.width <= 0 || image.height <= 0)
        throw std::runtime_error("cannot encode an empty picture");
    // "Sub" (each byte less the one to its left) suits photographs and video
    // about as well as the per-row choice, at a fifth of the work. Set once,
    // by the first call: requests encode on several threads at once, and a
    // write on every call, even of the same value, would race their reads.
    static const bool sub_filter = (stbi_write_force_png_filter = 1, true);
    (void)sub_filter;
    std::string bytes;
    const int ok = stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                                       static_cast<size_t>(size));
        },
        &bytes, image.width, image.height, 3, image.rgb.data(), image.width * 3);
    if (!ok) throw std::runtime_error("cannot encode the PNG picture");
    return bytes;
}

}  // namespace bd::tune
