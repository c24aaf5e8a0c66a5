// The Y4M reader, header and frames, followed by the conversion of every
// frame to the host's YC frame: any input either reads or raises FileError
// naming the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/temp_input.h"
#include "video/y4m.h"
#include "video/yc_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = bd::test::write_temp_input("y4m", data, size);
    try {
        auto in = bd::video::InputStream::open(path);
        bd::video::Y4mReader reader(in);
        reader.frames_left();
        bd::video::YcConverter convert(reader.header().format);
        bd::video::Picture picture;
        bd::host::Frame frame;
        for (int n = 0; n < 16 && reader.read(picture); ++n) {
            convert.to_yc(picture, frame);
            if (frame.width != reader.header().format.width ||
                frame.height != reader.header().format.height) {
                std::fprintf(stderr, "fuzz_y4m: converted frame has the wrong size\n");
                std::abort();
            }
        }
    } catch (const bd::video::FileError& e) {
        if (std::string(e.what()).rfind(path, 0) != 0) {
            std::fprintf(stderr, "fuzz_y4m: error does not name the file: %s\n", e.what());
            std::abort();
        }
    }
    return 0;
}
