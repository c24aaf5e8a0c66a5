// Writes the comparisons' test clip (test_clip.h) as raw YC48: headerless
// little-endian int16 y, cb, cr per pixel, rows packed, frames one after
// another.
//
//   make_clip WIDTH HEIGHT FRAMES SEED OUT
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/conformance/test_clip.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: make_clip WIDTH HEIGHT FRAMES SEED OUT\n");
        return 2;
    }
    const int w = std::atoi(argv[1]), h = std::atoi(argv[2]), frames = std::atoi(argv[3]);
    if (w <= 0 || h <= 0 || frames <= 0) {
        std::fprintf(stderr, "make_clip: bad size or frame count\n");
        return 2;
    }
    const auto seed = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    std::vector<unsigned char> out;
    for (const auto& frame : bd::test::test_clip(w, h, frames, seed))
        for (const bd::YcPixel& p : frame)
            for (const int16_t s : {p.y, p.cb, p.cr}) {
                const auto u = static_cast<uint16_t>(s);
                out.push_back(static_cast<unsigned char>(u & 0xff));
                out.push_back(static_cast<unsigned char>(u >> 8));
            }
    std::FILE* f = std::fopen(argv[5], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "make_clip: cannot write %s\n", argv[5]);
        return 1;
    }
    return 0;
}
