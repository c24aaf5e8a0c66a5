// The raw YC48 reader with sizes from the input: two bytes of width and two
// of height, then the stream. Any input either reads or raises FileError.
// Sizes stay below 4 Mpixels: the reader sizes its buffer for a whole frame
// before it reads, and a frame of the command line's limit of 16384x16384
// (1.6 GB) would make each such input take seconds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/temp_input.h"
#include "video/yc48.h"

namespace {

int dimension(const uint8_t* p) {
    const unsigned v = p[0] | p[1] << 8;
    // With the top bit set, any size the reader accepts; otherwise a small one,
    // so that most inputs hold whole frames.
    return v & 0x8000 ? 1 + static_cast<int>(v % 16384) : 1 + static_cast<int>(v % 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int width = dimension(data), height = dimension(data + 2);
    const std::string path = bd::test::write_temp_input("yc48", data + 4, size - 4);
    try {
        auto in = bd::video::InputStream::open(path);
        bd::video::Yc48Reader reader(in, width, height);
        auto left = reader.frames_left();
        bd::host::Frame frame;
        int frames = 0;
        while (frames < 64 && reader.read(frame)) {
            ++frames;
            if (frame.width != width || frame.height != height ||
                frame.pixels.size() != static_cast<size_t>(width) * height) {
                std::fprintf(stderr, "fuzz_yc48: frame has the wrong size\n");
                std::abort();
            }
        }
        if (left && frames < 64 && *left != frames) {
            std::fprintf(stderr, "fuzz_yc48: frames_left said %d, read %d\n", *left, frames);
            std::abort();
        }
    } catch (const bd::video::FileError&) {
    }
    return 0;
}
