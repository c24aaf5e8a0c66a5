// Pictures and files of the demo: YC to RGB, the sheet operations, PNG and
// Y4M output, and the --snapshot argument.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "cli/arg_parse.h"
#include "demo/demo.h"
#include "video/rgb_image.h"
#include "video/snapshot.h"

namespace bd::demo {
namespace {

using namespace bd::cli;
using namespace bd::video;

// A directory per test, named after it, so tests writing the same file name never share a file;
// create_directories leaves an existing one alone, so files from earlier runs stay until
// overwritten.
std::filesystem::path temp_dir() {
    auto dir = std::filesystem::temp_directory_path() /
               ("bd_demo_test_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dir);
    return dir;
}

// channels is the count stored in the file, while rgb always holds three bytes per pixel because
// load_png asks stb for 3 components.
struct Loaded {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> rgb;
};
Loaded load_png(const std::string& path) {
    Loaded l;
    unsigned char* data = stbi_load(path.c_str(), &l.width, &l.height, &l.channels, 3);
    if (!data) throw std::runtime_error("cannot read back " + path);
    l.rgb.assign(data, data + static_cast<size_t>(l.width) * l.height * 3);
    stbi_image_free(data);
    return l;
}

// Luma 4096 is white and 2048 mid grey, with chroma signed around zero on the same scale; red is
// 0.299 * 4096 = 1224.7, -0.168736 * 4096 = -691.1 and 0.5 * 4096 = 2048, and each channel is
// checked to within one level.
TEST(Picture, YcToRgb) {
    struct Case {
        YcPixel yc;
        uint8_t r, g, b;
    } cases[] = {
        {{4096, 0, 0}, 255, 255, 255},
        {{0, 0, 0}, 0, 0, 0},
        {{2048, 0, 0}, 128, 128, 128},
        // Pure red in BT.601: Y' .299, Pb -.168736, Pr .5.
        {{1225, -691, 2048}, 255, 0, 0},
        // Far outside the colour gamut: clamped, not wrapped.
        {{4096, 2048, 2048}, 255, 120, 255},
        {{-500, -2048, -2048}, 0, 104, 0},
    };
    for (const Case& c : cases) {
        host::Frame f(1, 1);
        f.at(0, 0) = c.yc;
        RgbImage im = to_rgb(f);
        EXPECT_NEAR(im.at(0, 0)[0], c.r, 1) << c.yc.y << "," << c.yc.cb << "," << c.yc.cr;
        EXPECT_NEAR(im.at(0, 0)[1], c.g, 1) << c.yc.y << "," << c.yc.cb << "," << c.yc.cr;
        EXPECT_NEAR(im.at(0, 0)[2], c.b, 1) << c.yc.y << "," << c.yc.cb << "," << c.yc.cr;
    }
}

// Red holds x, green holds y and blue a fixed 7, so the tests below can tell which source pixel
// landed where.
RgbImage numbered(int w, int h) {
    RgbImage im(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            im.at(x, y)[0] = static_cast<uint8_t>(x);
            im.at(x, y)[1] = static_cast<uint8_t>(y);
            im.at(x, y)[2] = 7;
        }
    return im;
}

TEST(Picture, CropEnlargeAndSideBySide) {
    // The arguments read as x, y, width, height: a 5 x 5 window at (8, 4) in a 10 x 6 image keeps
    // columns 8-9 and rows 4-5, so (1, 1) is source pixel (9, 5).
    RgbImage c = crop(numbered(10, 6), 8, 4, 5, 5);  // clipped to 2 x 2
    ASSERT_EQ(c.width, 2);
    ASSERT_EQ(c.height, 2);
    EXPECT_EQ(c.at(1, 1)[0], 9);
    EXPECT_EQ(c.at(1, 1)[1], 5);
    EXPECT_EQ(crop(numbered(10, 6), 20, 0, 4, 4).height, 0);
    // An empty image still takes its gap: 0 + 1 + 2 = 3.
    EXPECT_EQ(side_by_side({RgbImage(), numbered(2, 2)}, 1).width, 3);

    // Each pixel becomes a 2 x 2 block, so output (x, y) maps back to crop pixel (x / 2, y / 2);
    // for example, (3, 1) is source pixel (4, 2).
    RgbImage e = enlarge_2x(crop(numbered(10, 6), 3, 2, 2, 2));
    ASSERT_EQ(e.width, 4);
    ASSERT_EQ(e.height, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(e.at(x, y)[0], 3 + x / 2);
            EXPECT_EQ(e.at(x, y)[1], 2 + y / 2);
        }

    // Widths add with a one-pixel gap between images, 3 + 1 + 2 = 6, and the height is the taller
    // image's 4.
    RgbImage s = side_by_side({numbered(3, 2), numbered(2, 4)}, 1);
    ASSERT_EQ(s.width, 6);
    ASSERT_EQ(s.height, 4);
    EXPECT_EQ(s.at(2, 1)[0], 2);   // first image
    EXPECT_EQ(s.at(3, 0)[2], 48);  // the gap
    EXPECT_EQ(s.at(0, 3)[2], 48);  // padding under the shorter image
    EXPECT_EQ(s.at(5, 3)[0], 1);   // second image, pixel (1, 3)
    EXPECT_EQ(s.at(5, 3)[1], 3);
}

TEST(Picture, PngRoundTrip) {
    const std::string path = (temp_dir() / "small.png").string();
    write_png(path, numbered(5, 3));
    Loaded l = load_png(path);
    EXPECT_EQ(l.width, 5);
    EXPECT_EQ(l.height, 3);
    EXPECT_EQ(l.channels, 3);
    // (2 * 5 + 4) * 3 is row 2, column 4 of the 5-wide image at three bytes per pixel.
    const uint8_t* p = &l.rgb[(2 * 5 + 4) * 3];
    EXPECT_EQ(p[0], 4);
    EXPECT_EQ(p[1], 2);
    EXPECT_EQ(p[2], 7);

    // temp_dir creates only the test's own directory, so no-such-folder never exists.
    EXPECT_THROW(write_png(path, RgbImage()), std::runtime_error);
    EXPECT_THROW(write_png((temp_dir() / "no-such-folder" / "x.png").string(), numbered(2, 2)),
                 std::runtime_error);
}

TEST(Picture, SnapshotShowsBeforeAndAfter) {
    host::Frame before(6, 4), after(6, 4);
    for (YcPixel& p : after.pixels) p.y = 4096;
    const std::string path = (temp_dir() / "snap.png").string();
    write_snapshot(path, before, after);
    Loaded l = load_png(path);
    // The layout is before, a 4-pixel gap, then after, for 6 + 4 + 6 columns; on row 1, column 12
    // is after's column 2.
    EXPECT_EQ(l.width, 6 + 4 + 6);
    EXPECT_EQ(l.height, 4);
    EXPECT_EQ(l.rgb[(1 * 16 + 2) * 3], 0);     // before: black
    EXPECT_EQ(l.rgb[(1 * 16 + 12) * 3], 255);  // after: white
}

TEST(Picture, ParsesSnapshotArguments) {
    // The number runs to the first colon and the path takes the rest, so a drive colon stays in
    // the path; an empty string, no colon, no number, no path, a negative, a non-digit or an
    // overlong number each throw ArgError.
    SnapshotRequest r = parse_snapshot("12:out/frame.png");
    EXPECT_EQ(r.frame, 12);
    EXPECT_EQ(r.path, "out/frame.png");
    EXPECT_EQ(parse_snapshot("0:C:\\pictures\\a.png").path, "C:\\pictures\\a.png");
    for (const char* bad : {"", "12", ":a.png", "12:", "-1:a.png", "x:a.png", "99999999999:a.png"})
        EXPECT_THROW(parse_snapshot(bad), ArgError) << bad;
}

// The output is planar 4:4:4: each frame is FRAME followed by the Y plane, then Cb, then Cr,
// giving 2 pixels x 3 planes = 6 bytes; chroma 2048 becomes 128 + 2048 * 224 / 4096 = 240.
TEST(Y4mOutput, LimitedRange444) {
    host::Frame f(2, 1);
    f.at(0, 0) = {4096, -2048, 2048};
    f.at(1, 0) = {0, 0, -9};  // -9 * 224 / 4096 = -0.49: rounds to 0
    const std::string path = (temp_dir() / "two.y4m").string();
    write_y4m_444(path, {f, f}, 25);
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string header = "YUV4MPEG2 W2 H1 F25:1 A1:1 C444\n";
    ASSERT_EQ(data.size(), header.size() + 2 * (6 + 6));
    EXPECT_EQ(data.substr(0, header.size()), header);
    EXPECT_EQ(data.substr(header.size(), 6), "FRAME\n");
    const std::string planes = data.substr(header.size() + 6, 6);
    EXPECT_EQ(planes, std::string("\xeb\x10\x10\x80\xf0\x80", 6));  // 235 16 | 16 128 | 240 128
    // Frames of different sizes throw; the frame rate argument has a default.
    EXPECT_THROW(write_y4m_444(path, {f, host::Frame(1, 1)}), std::runtime_error);
}

}  // namespace
}  // namespace bd::demo
