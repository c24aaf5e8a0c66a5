// `ycfilter estimate` and bd_photo_clip as processes: output, messages,
// exit status, and no files left behind by a failure.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// status is the exit code, or -1 when the process did not exit normally, such as when it is ended
// by a signal.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs the built programs as child processes inside a per-test directory named suite.test under
// BD_TEST_WORKDIR; SetUp wipes and recreates it, so no file from an earlier run can satisfy or
// spoil a check.
class EstimateCli : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ =
            fs::path(BD_TEST_WORKDIR) / (std::string(info->test_suite_name()) + "." + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    Result shell(const std::string& command) {
        // The command runs in the test directory, so relative names in its arguments resolve
        // there; the braces group it so both redirections capture the whole command, overwriting
        // the previous call's files.
        const std::string line =
            "cd '" + dir_.string() + "' && { " + command + " ; } > stdout.txt 2> stderr.txt";
        const int rc = std::system(line.c_str());
        Result r;
        // std::system returns a wait status here, decoded with the POSIX WIFEXITED and WEXITSTATUS
        // macros.
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        r.out = read_file(dir_ / "stdout.txt");
        r.err = read_file(dir_ / "stderr.txt");
        return r;
    }
    // BD_YCFILTER and BD_PHOTO_CLIP are string literals joined at compile time, leaving the
    // program path single-quoted for the shell.
    Result ycfilter(const std::string& args) { return shell("'" BD_YCFILTER "' " + args); }
    Result photo_clip(const std::string& args) { return shell("'" BD_PHOTO_CLIP "' " + args); }

    // A flat grey 8-bit RGB PNG.
    void write_grey_png(const std::string& name, int width, int height, int value) {
        std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3,
                                       static_cast<unsigned char>(value));
        // ASSERT_TRUE in a helper returns only from the helper, not from the test that calls it.
        ASSERT_TRUE(stbi_write_png((dir_ / name).c_str(), width, height, 3, rgb.data(), width * 3));
    }

    fs::path dir_;
};

// 8-bit 4:2:0 frames of a Y4M file: each frame's bytes.
std::vector<std::string> y4m_frames(const std::string& bytes, int width, int height) {
    // 8-bit 4:2:0 is a full luma plane plus two quarter-size chroma planes: 64 x 48 gives 3072 +
    // 768 + 768 = 4608 bytes.
    const size_t frame = static_cast<size_t>(width) * height * 3 / 2;
    std::vector<std::string> frames;
    // Skips the stream header line; each frame then skips its FRAME line up to the newline, which
    // also passes over any frame parameters.
    size_t at = bytes.find('\n') + 1;
    while (at < bytes.size()) {
        at = bytes.find('\n', at) + 1;  // "FRAME\n"
        frames.push_back(bytes.substr(at, frame));
        at += frame;
    }
    return frames;
}

// A window of the photo with no pan gives identical clean frames, while the noise differs per
// frame and is fixed by the seed.
TEST_F(EstimateCli, PhotoClipStillFramesRepeatAndNoiseHasItsSigma) {
    write_grey_png("grey.png", 96, 64, 128);
    ASSERT_EQ(photo_clip("grey.png --size 64x48 --frames 3 --sigma 5 --seed 7 --clean c.y4m "
                         "--noisy n.y4m")
                  .status,
              0);
    const std::string clean = read_file(dir_ / "c.y4m");
    EXPECT_EQ(clean.substr(0, clean.find('\n')), "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg");
    const std::vector<std::string> c = y4m_frames(clean, 64, 48);
    const std::vector<std::string> n = y4m_frames(read_file(dir_ / "n.y4m"), 64, 48);
    ASSERT_EQ(c.size(), 3u);
    ASSERT_EQ(n.size(), 3u);
    EXPECT_EQ(c[1], c[0]);
    EXPECT_EQ(c[2], c[0]);
    EXPECT_NE(n[1], n[0]);
    // Grey 128 is luma 16 + 219 * 128/255 = 125.9 and neutral chroma.
    EXPECT_EQ(static_cast<unsigned char>(c[0][0]), 126);
    // Byte 64 * 48 = 3072 is the first Cb sample, right after the luma plane.
    EXPECT_EQ(static_cast<unsigned char>(c[0][64 * 48]), 128);
    double sum2 = 0;
    size_t count = 0;
    // The RMS of noisy minus clean over all 3 x 4608 samples should equal the requested sigma.
    for (size_t f = 0; f < 3; ++f)
        for (size_t i = 0; i < c[f].size(); ++i) {
            const double d =
                static_cast<unsigned char>(n[f][i]) - static_cast<unsigned char>(c[f][i]);
            sum2 += d * d;
            ++count;
        }
    // 13824 samples: the deviation's own spread is under 1 %.
    EXPECT_NEAR(std::sqrt(sum2 / count), 5.0, 0.15);

    // The seed decides the bytes.
    ASSERT_EQ(photo_clip("grey.png --size 64x48 --frames 3 --sigma 5 --seed 7 --clean c2.y4m "
                         "--noisy n2.y4m")
                  .status,
              0);
    EXPECT_EQ(read_file(dir_ / "n2.y4m"), read_file(dir_ / "n.y4m"));
}

// Input-file and photo-fit problems exit 1 and argument errors exit 2; every case must name the
// problem on stderr and leave neither output file.
TEST_F(EstimateCli, PhotoClipErrorsLeaveNoFiles) {
    write_grey_png("grey.png", 40, 30, 100);
    std::ofstream(dir_ / "broken.png") << "not a png";
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"missing.png --size 16x16 --sigma 1", 1, "missing.png: cannot open"},
        {"broken.png --size 16x16 --sigma 1", 1, "broken.png: not a readable image"},
        {"grey.png --size 48x16 --sigma 1", 1, "larger than the photo (40x30)"},
        {"grey.png --size 32x16 --sigma 1 --pan 3,0", 2, "leaves the 40x30 photo"},
        {"grey.png --size 16x16 --sigma 2 --pg 1:1", 2, "exclude each other"},
        {"grey.png --size 16x16 --pg 1", 2, "--pg '1'"},
        {"grey.png --size 16x16 --sigma 1 --scale 0.5", 2, "--scale"},
        {"grey.png --size 16x16 --sigma 1 --seed", 2, "--seed"},
    };
    // All cases share one directory, so a file left by any case would also fail the checks of the
    // cases after it.
    for (const Case& c : cases) {
        const Result r = photo_clip(c.args + " --frames 5 --clean c.y4m --noisy n.y4m");
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "c.y4m")) << c.args;
        EXPECT_FALSE(fs::exists(dir_ / "n.y4m")) << c.args;
    }
}

// A still 5-frame grey clip with sigma 6 gives one scene, 0-4, sampled at frames 0, 2 and 4, with
// zero motion; groups 1-3 capture the three plane sigmas and group 4 the change.
TEST_F(EstimateCli, JsonAndTable) {
    write_grey_png("grey.png", 96, 96, 90);
    ASSERT_EQ(
        photo_clip("grey.png --size 96x96 --frames 5 --sigma 6 --clean c.y4m --noisy n.y4m").status,
        0);
    Result r = ycfilter("estimate -i n.y4m --json");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::regex json(
        R"(\{"scenes": \[\{"first": 0, "last": 4, "sigma": \[([0-9.]+), ([0-9.]+), ([0-9.]+)\], "frames": \[0,2,4\], "change": ([0-9.]+), "motion": \{"dx": 0.00, "dy": 0.00, "translated": 0.00, "residual": 0.00\}\}\]\}\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, json)) << r.out;
    for (int plane = 1; plane <= 3; ++plane) EXPECT_NEAR(std::stod(m[plane]), 6, 0.6) << plane;
    // A still shot: noise alone changes the frames, by a third of its sigma.
    EXPECT_NEAR(std::stod(m[4]), 0.33 * 6, 0.3);

    // The table form puts a dash in the motion column for a still shot, where a pan shows its
    // shift.
    r = ycfilter("estimate -i n.y4m");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(
        std::regex_search(r.out, std::regex(R"(\n0-4 +[0-9.]+ +[0-9.]+ +[0-9.]+  - +0,2,4\n)")))
        << r.out;

    // Mono: chroma is null.
    ASSERT_EQ(shell("'" BD_YCFILTER "' convert -q -i n.y4m -o m.y4m --output-format mono").status,
              0);
    r = ycfilter("estimate -i m.y4m --json");
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"("sigma": \[[0-9.]+, null, null\])")))
        << r.out;
}

TEST_F(EstimateCli, PansAreMeasuredAndRunAutoFollowsThem) {
    // A photograph with texture at several scales in every channel.
    const int w = 320, h = 200;
    // Three sinusoids of amplitude 20, 14 and 10 keep every sample within 128 +/- 44, so the cast
    // never wraps; the last term's frequency drifts with y, so the picture has no exact period.
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(static_cast<size_t>(y) * w + x) * 3 + c] =
                    static_cast<unsigned char>(128 + 20 * std::sin(0.21 * x + 0.13 * y + c) +
                                               14 * std::sin(0.07 * x - 0.17 * y + 1) +
                                               10 * std::sin(0.37 * x * (1 + 0.001 * y)));
    ASSERT_TRUE(stbi_write_png((dir_ / "photo.png").c_str(), w, h, 3, rgb.data(), w * 3));
    // The window's corner moves right and down: the picture moves left and up.
    ASSERT_EQ(photo_clip("photo.png --size 192x112 --frames 9 --start 10,10 --pan 3,1 --sigma 3 "
                         "--clean pc.y4m --noisy pan.y4m")
                  .status,
              0);
    // The same window held still gives the still-shot case for run auto.
    ASSERT_EQ(photo_clip("photo.png --size 192x112 --frames 9 --sigma 3 --clean sc.y4m "
                         "--noisy still.y4m")
                  .status,
              0);
    Result r = ycfilter("estimate -i pan.y4m --json");
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        r.out, m,
        std::regex(R"(\{"scenes": \[\{"first": 0, "last": 8, .*"motion": \{"dx": (-?[0-9.]+), )"
                   R"("dy": (-?[0-9.]+), "translated": ([0-9.]+), "residual": ([0-9.]+)\})")))
        << r.out;
    // The window moves 3 right and 1 down per frame, so the measured motion is -3, -1, and
    // translated prints as exactly 1.00.
    EXPECT_NEAR(std::stod(m[1]), -3, 0.2);
    EXPECT_NEAR(std::stod(m[2]), -1, 0.2);
    EXPECT_EQ(m[3], "1.00");
    // Following the pan leaves the noise of two frames: about 1.1 sigma.
    EXPECT_NEAR(std::stod(m[4]), 1.1 * 3, 0.4);
    // The table prints the same shift to one decimal.
    r = ycfilter("estimate -i pan.y4m");
    EXPECT_NE(r.out.find(" -3.0,-1.0 "), std::string::npos) << r.out;

    const struct {
        std::string args, says;
    } runs[] = {
        {"run auto -i pan.y4m --explain", "pan followed as a still shot"},
        {"run auto -i pan.y4m --motion off --explain", "moving camera"},
        {"run auto -i still.y4m --explain", "still shot:"},
    };
    // --explain writes its account of the chosen mode to stderr, which each run's output must
    // contain.
    for (const auto& c : runs) {
        r = ycfilter(c.args);
        EXPECT_EQ(r.status, 0) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
    }

    // With threads to spare the motion is measured on a thread of its own
    // as the frames are read: the same bytes as on one thread, also where
    // the run starts past frames it passes over unread.
    for (const std::string args : {"run auto -i pan.y4m",
                                   "run Brackmoor --motion auto "
                                   "--chroma native --frames 3- -i pan.y4m"}) {
        // The one-thread output is the reference, since threads runs 1 first; 2 and 3 threads must
        // give the same bytes, including when the run starts at frame 3.
        std::string first;
        for (int threads : {1, 2, 3}) {
            r = ycfilter(args + " -q -o out.y4m --threads " + std::to_string(threads));
            ASSERT_EQ(r.status, 0) << args << "\n" << r.err;
            const std::string out = read_file(dir_ / "out.y4m");
            if (threads == 1)
                first = out;
            else
                EXPECT_TRUE(out == first) << args << ", " << threads << " threads";
        }
    }
}

TEST_F(EstimateCli, BadInputs) {
    // These are a header alone, one frame of only 100 bytes, which is short even of a 16 x 16 luma
    // plane, and a file without the stream signature.
    std::ofstream(dir_ / "empty.y4m") << "YUV4MPEG2 W16 H16\n";
    std::ofstream(dir_ / "short.y4m") << "YUV4MPEG2 W16 H16\nFRAME\n" << std::string(100, 'x');
    std::ofstream(dir_ / "text.y4m") << "hello\n";
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    // Input problems exit 1 and argument problems exit 2; in every case stdout must stay empty,
    // and without -i the message names it.
    const Case cases[] = {
        {"-i missing.y4m", 1, "missing.y4m"},
        {"-i empty.y4m", 1, "empty.y4m: has no frames"},
        {"-i short.y4m", 1, "short.y4m: truncated frame 0"},
        {"-i text.y4m", 1, "text.y4m: not a YUV4MPEG2 stream"},
        {"-i empty.y4m --format avi", 2, "unknown input format 'avi'"},
        {"-i empty.y4m --cut-threshold x", 2, "--cut-threshold"},
        {"--json", 2, "-i"},
    };
    for (const Case& c : cases) {
        const Result r = ycfilter("estimate " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.args;
    }
}

}  // namespace
