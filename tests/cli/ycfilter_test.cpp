// ycfilter as a process: output bytes, messages and exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out;  // stdout, bytes
    std::string err;
};

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

int count_lines(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

class Ycfilter : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ =
            fs::path(BD_TEST_WORKDIR) / (std::string(info->test_suite_name()) + "." + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    // Runs `ycfilter ARGS` in the test's folder; stdin from `input` (a file
    // there) or empty.
    Result run(const std::string& args, const std::string& input = "") {
        return shell("'" + std::string(BD_YCFILTER) + "' " + args + " < " +
                     (input.empty() ? "/dev/null" : input));
    }

    // Runs a shell command line in the test's folder, capturing its output.
    Result shell(const std::string& command) {
        const std::string line =
            "cd '" + dir_.string() + "' && { " + command + " ; } > stdout.bin 2> stderr.txt";
        int rc = std::system(line.c_str());
        Result r;
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        r.out = read_file(dir_ / "stdout.bin");
        r.err = read_file(dir_ / "stderr.txt");
        return r;
    }

    fs::path dir_;
};

// A Y4M stream with the given header tags and random codes of the header's depth.
std::string make_y4m(const std::string& tags, int width, int height, int frames, uint32_t seed,
                     const std::string& chroma = "420", int bits = 8) {
    std::mt19937 rng(seed);
    std::string s =
        "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + tags + "\n";
    const int cw = chroma == "444" ? width : (width + 1) / 2;
    const int ch = chroma == "420" ? (height + 1) / 2 : height;
    const size_t chroma_samples = chroma == "mono" ? 0 : 2 * static_cast<size_t>(cw) * ch;
    const size_t samples = static_cast<size_t>(width) * height + chroma_samples;
    for (int f = 0; f < frames; ++f) {
        s += "FRAME\n";
        for (size_t i = 0; i < samples; ++i) {
            const unsigned v = rng() & ((1u << bits) - 1);
            s += static_cast<char>(v & 0xff);
            if (bits > 8) s += static_cast<char>(v >> 8);
        }
    }
    return s;
}

// Raw YC48 frames of 2x2 pixels; frame n has luma 100 n and chroma n, -n.
std::string make_numbered_yc48(int frames) {
    std::string s;
    for (int n = 0; n < frames; ++n) {
        for (int i = 0; i < 4; ++i) {
            for (int v : {100 * n, n, -n}) {
                s += static_cast<char>(v & 0xff);
                s += static_cast<char>((v >> 8) & 0xff);
            }
        }
    }
    return s;
}

// (luma of pixel 0, cb of pixel 0) of each frame of a 2x2 YC48 stream.
std::vector<std::pair<int, int>> yc48_frames(const std::string& bytes) {
    std::vector<std::pair<int, int>> frames;
    for (size_t at = 0; at + 24 <= bytes.size(); at += 24) {
        auto sample = [&](size_t i) {
            return static_cast<int16_t>(static_cast<uint8_t>(bytes[at + i]) |
                                        (static_cast<uint8_t>(bytes[at + i + 1]) << 8));
        };
        frames.emplace_back(sample(0), sample(2));
    }
    return frames;
}

const std::string kPlugin = "'" + std::string(BD_TEST_PLUGIN) + "'";

TEST_F(Ycfilter, ErrorsGiveOneLineAndAnExitStatus) {
    write_file(dir_ / "junk.y4m", "hello, world\n");
    write_file(dir_ / "cs.y4m", "YUV4MPEG2 W8 H8 C411\nFRAME\n");
    write_file(dir_ / "big.y4m", "YUV4MPEG2 W100000 H100000 C444p16\nFRAME\n");
    write_file(dir_ / "trunc.y4m", make_y4m(" C420jpeg", 8, 4, 2, 1).substr(0, 80));
    // A header promising the largest frame, then ten bytes: reported as
    // truncated, without first reserving the 1.6 GB the frame would need.
    write_file(dir_ / "huge.y4m", "YUV4MPEG2 W16384 H16384 C444p16\nFRAME\n0123456789");
    write_file(dir_ / "ok.y4m", make_y4m(" C420jpeg", 8, 4, 3, 1));
    write_file(dir_ / "ok.yc48", make_numbered_yc48(3));
    write_file(dir_ / "empty.y4m", "YUV4MPEG2 W8 H4 F25:1 C420jpeg\n");
    write_file(dir_ / "text.so", "not a library");
    const std::string run = "run " + kPlugin;
    struct Case {
        std::string args;
        std::string input;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {run + " -i junk.y4m -o o.y4m", "", 1, "ycfilter: junk.y4m: not a YUV4MPEG2 stream"},
        {run + " -i - -o -", "junk.y4m", 1, "ycfilter: stdin: unknown input format"},
        {run + " -i cs.y4m -o o.y4m", "", 1, "ycfilter: cs.y4m: unknown colour space 'C411'"},
        {run + " -i big.y4m -o o.y4m", "", 1,
         "ycfilter: big.y4m: width 100000 is outside 1..16384"},
        {run + " -i trunc.y4m -o o.y4m", "", 1, "ycfilter: trunc.y4m: truncated frame 1"},
        {run + " -i huge.y4m -o o.y4m", "", 1,
         "ycfilter: huge.y4m: truncated frame 0 (10 of 1610612736 bytes)"},
        {run + " -i - -o o.y4m", "huge.y4m", 1,
         "ycfilter: stdin: truncated frame 0 (10 of 1610612736 bytes)"},
        {run + " -i ok.yc48 -o o.yc48 --size 16384x16384", "", 1,
         "ycfilter: ok.yc48: truncated frame 0"},
        {run + " -i missing.y4m -o o.y4m", "", 1, "ycfilter: missing.y4m: cannot open"},
        {run + " -i ok.yc48 -o o.yc48", "", 1,
         "ycfilter: ok.yc48: raw YC48 input needs --size WxH"},
        {run + " -i ok.y4m -o no/such/dir/o.y4m", "", 1,
         "ycfilter: no/such/dir/o.y4m: cannot create"},
        {"run ./text.so -i ok.y4m -o o.y4m", "", 1, "ycfilter: ./text.so: cannot load plug-in"},
        {"run /no/such/plugin.so -i ok.y4m -o o.y4m", "", 1,
         "ycfilter: /no/such/plugin.so: cannot load plug-in"},
        {"info NoSuchPlugin", "", 2, "no plug-in named 'NoSuchPlugin'"},
        {run + " -i ok.yc48 -o o.y4m --size 2x2 --fps 29.97", "", 2,
         "--fps: '29.97' is not of the form N or N/D (e.g. 30000/1001)"},
        {run + " -i ok.yc48 -o o.y4m --size 2x2 --fps 0/1", "", 2, "--fps: '0' is outside"},
        {run + " -i ok.yc48 -o o.y4m --size 2x2 --sar 4", "", 2,
         "--sar: '4' is not of the form N:D"},
        {run + " -i ok.y4m -o o.y4m --fps 30", "", 2, "--fps and --sar apply to YC48 input only"},
        {run + " -i ok.yc48 -o o.yc48 --size 2x2 --sar 1:1", "", 2,
         "--fps and --sar apply to Y4M output only"},
        {run + " -i ok.y4m -o o.y4m --set offset=1 spare=2", "", 2,
         "not expected: spare=2 (give each NAME=VALUE its own --set or --check)"},
        {run + " -i ok.y4m -o o.y4m --set bogus=1", "", 2,
         "no track named 'bogus' (tracks: offset, spare)"},
        {run + " -i ok.y4m -o o.y4m --set offset=5000", "", 2,
         "offset=5000 is outside -4096..4096"},
        {run + " -i ok.y4m -o o.y4m --set offset", "", 2, "'offset' is not of the form NAME=VALUE"},
        {run + " -i ok.y4m -o o.y4m --check negate=2", "", 2,
         "check box negate takes 0 or 1, not 2"},
        {run + " -i ok.y4m -o o.y4m --check bogus=1", "", 2, "no check box named 'bogus'"},
        {run + " -i ok.y4m -o o.y4m --order 3-1", "", 2, "frame range '3-1' runs backwards"},
        {run + " -i ok.y4m -o o.y4m --mark 1,,2", "", 2, "has an empty item"},
        {run + " -i ok.y4m -o o.y4m --order 7", "", 1,
         "ycfilter: ok.y4m: has 3 frames; --order asks for frame 7"},
        {run + " -i ok.y4m -o o.y4m --frames 3-", "", 1,
         "ycfilter: ok.y4m: has 3 frames; --frames starts at frame 3"},
        // A snapshot of a frame the run does not filter: refused before any
        // frame is filtered or any output written (a stream only at its end,
        // still before the output appears).
        {run + " -i ok.y4m -o o.y4m --snapshot 3:s.png", "", 1,
         "ycfilter: ok.y4m: has 3 frames; --snapshot asks for frame 3"},
        {run + " -i - -o o.y4m --snapshot 9:s.png", "ok.y4m", 1,
         "ycfilter: stdin: has 3 frames; --snapshot asks for frame 9"},
        {run + " -i ok.y4m -o o.y4m --frames 0-1 --snapshot 2:s.png", "", 2,
         "--snapshot: frame 2 is outside --frames"},
        {run + " -i ok.y4m -o o.y4m --order 2,0 --snapshot 1:s.png", "", 2,
         "--snapshot: frame 1 is not in the --order list"},
        {run + " -i ok.y4m -o o.y4m --order 1 --frames 0-1", "", 2,
         "--order and --frames exclude each other"},
        {run + " -i ok.yc48 -o o.yc48 --size 8y8", "", 2,
         "size '8y8' is not of the form WIDTHxHEIGHT"},
        {run + " -i ok.yc48 -o o.yc48 --size 2x2 --output-format 411", "", 2,
         "unknown output format '411'"},
        {run + " -i ok.y4m -o o.y4m --bogus", "", 2,
         "ycfilter: The following argument was not expected: --bogus (see ycfilter run --help)"},
        // A clip without frames is a fault of the input for every command.
        {run + " -i empty.y4m -o o.y4m", "", 1, "ycfilter: empty.y4m: has no frames"},
        {run + " -i - -o o.y4m", "empty.y4m", 1, "ycfilter: stdin: has no frames"},
        {"cuts -i empty.y4m", "", 1, "ycfilter: empty.y4m: has no frames"},
        {"estimate -i empty.y4m", "", 1, "ycfilter: empty.y4m: has no frames"},
        // Commands: an unknown word is named, a slip gets the nearest command,
        // a usage fault the command's own help.
        {"foo -i ok.y4m", "", 2,
         "ycfilter: unknown command 'foo'; the commands are info, list, run, convert, demo"},
        {"--plugin-dir . rnu -i ok.y4m", "", 2,
         "ycfilter: unknown command 'rnu'; did you mean 'run'? (see ycfilter run --help)"},
        {"help estimat", "", 2, "unknown command 'estimat'; did you mean 'estimate'?"},
        {run + " -i ok.y4m", "", 2, "ycfilter: --output is required (-o FILE, - for stdout)"},
        {run + " -o o.y4m", "", 2, "ycfilter: --input is required (see ycfilter run --help)"},
        {"cuts -i ok.y4m --bogus", "", 2, "--bogus (see ycfilter cuts --help)"},
    };
    for (const Case& c : cases) {
        Result r = this->run(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_EQ(count_lines(r.err), 1) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("ycfilter: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_TRUE(r.out.empty()) << c.args;
    }
    // No failed run left an output file or a temporary behind.
    for (const auto& entry : fs::directory_iterator(dir_)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name != "o.y4m" && name != "o.yc48" && name != "s.png" &&
                    name.find(".part") == std::string::npos)
            << name;
    }
}

// A truncated stream: a file output is not created; a pipe gets the whole
// frames before the fault, then the error.
TEST_F(Ycfilter, TruncatedInputDeliversTheFramesBeforeTheFault) {
    const std::string full = make_y4m(" C420p10 XFOO=bar", 6, 4, 4, 3, "420", 10);
    const size_t header = full.find('\n') + 1;
    const size_t frame = 6 + 2 * (6 * 4 + 2 * 3 * 2);
    write_file(dir_ / "in.y4m", full.substr(0, header + 2 * frame + 10));
    Result r = run("run " + kPlugin + " -i in.y4m -o out.y4m");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ycfilter: in.y4m: truncated frame 2 (4 of 72 bytes)\n");
    EXPECT_FALSE(fs::exists(dir_ / "out.y4m"));

    r = run("run " + kPlugin + " -i - -o - --threads 1", "in.y4m");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ycfilter: stdin: truncated frame 2 (4 of 72 bytes)\n");
    EXPECT_EQ(r.out, full.substr(0, header + 2 * frame));
}

// --frames A-B passes over the frames before A unread (a file seeks past
// their samples, a pipe reads them): the frames of a whole run come out, also
// when frame headers carry params of different lengths; a fault among the
// frames passed over is still reported as a read would report it.
TEST_F(Ycfilter, FramesBeforeTheRangeArePassedOver) {
    std::string clip = make_y4m(" C420p10", 6, 4, 5, 11, "420", 10);
    const size_t header = clip.find('\n') + 1;
    clip.insert(header + 5, " XA=1");
    clip.insert(clip.find("FRAME\n", header + 12) + 5, " XLONGER=22");
    write_file(dir_ / "in.y4m", clip);
    const size_t frame = 6 + 2 * (6 * 4 + 2 * 3 * 2);
    write_file(dir_ / "in.yc48", make_numbered_yc48(5));

    Result whole = run("run " + kPlugin + " -i in.y4m -o - -q");
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string out_header = whole.out.substr(0, whole.out.find('\n') + 1);
    ASSERT_EQ(whole.out.size(), out_header.size() + 5 * frame);
    for (const bool pipe : {false, true}) {
        Result part = run(
            "run " + kPlugin + (pipe ? " -i -" : " -i in.y4m") + " -o - -q --frames 2-3", "in.y4m");
        ASSERT_EQ(part.status, 0) << pipe << part.err;
        EXPECT_TRUE(part.out ==
                    out_header + whole.out.substr(out_header.size() + 2 * frame, 2 * frame))
            << pipe;
        Result yc48 = run("run " + kPlugin + (pipe ? " -i -" : " -i in.yc48") +
                              " --format yc48 --size 2x2 -o - --output-format yc48 -q --frames 3-",
                          "in.yc48");
        ASSERT_EQ(yc48.status, 0) << pipe << yc48.err;
        EXPECT_EQ(yc48_frames(yc48.out), (std::vector<std::pair<int, int>>{{300, 3}, {400, 4}}));
        // --mark auto reads the frames before the range (its detector starts
        // at frame 0) and the range's frames are still those of a whole run.
        Result marked = run("run " + kPlugin + (pipe ? " -i -" : " -i in.y4m") +
                                " -o - -q --frames 2-3 --mark auto",
                            "in.y4m");
        ASSERT_EQ(marked.status, 0) << pipe << marked.err;
        EXPECT_TRUE(marked.out == part.out) << pipe;
    }

    // Frame 1 loses its last bytes.
    write_file(dir_ / "cut.y4m", clip.substr(0, clip.find("FRAME", header + 12) + 20));
    for (const char* input : {"cut.y4m", "-"}) {
        Result r = run("run " + kPlugin + " -i " + input + " -o o.y4m --frames 3-", "cut.y4m");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(": truncated frame 1 ("), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "o.y4m"));
    }
    Result past = run("run " + kPlugin + " -i in.y4m -o o.y4m --frames 7-");
    EXPECT_EQ(past.status, 1);
    EXPECT_EQ(past.err, "ycfilter: in.y4m: has 5 frames; --frames starts at frame 7\n");
}

// The output is converted and written on a thread of its own: a write fault
// there still ends the run with one clear line and status 1, and a regular
// file is not left behind. Both clips overflow the 1 MB stream buffer, so the
// fault happens on the writer thread: in.y4m's while later frames are still
// being filtered, one.y4m's after its only frame was handed over (reported
// by the final wait for the writer). A file size limit (with its signal
// ignored, so that write() fails with EFBIG) stands in for a full disk.
TEST_F(Ycfilter, WriteFaultsOnTheWriterThreadEndTheRun) {
    write_file(dir_ / "in.y4m", make_y4m(" C420jpeg", 640, 360, 8, 7));
    write_file(dir_ / "one.y4m", make_y4m(" C420jpeg", 1280, 720, 1, 8));
    const std::string limit = "trap '' XFSZ; ulimit -f 1024; ";
    struct Case {
        std::string prefix;
        std::string command;
        std::string input;
        std::string output;
    };
    const Case cases[] = {
        {"", "run " + kPlugin + " --threads 2", "in.y4m", "/dev/full"},
        {"", "convert", "in.y4m", "/dev/full"},
        {limit, "run " + kPlugin + " --threads 2", "in.y4m", "out.y4m"},
        {limit, "run " + kPlugin, "in.y4m", "out.yc48"},
        {limit, "convert", "in.y4m", "out.y4m"},
        {limit, "run " + kPlugin, "one.y4m", "out.y4m"},
        {limit, "convert", "one.y4m", "out.y4m"},
    };
    for (const Case& c : cases) {
        const std::string what = c.prefix + c.command + " -i " + c.input + " -o " + c.output;
        Result r = shell(c.prefix + "'" + std::string(BD_YCFILTER) + "' " + c.command + " -i " +
                         c.input + " -o " + c.output + " -q");
        EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
        EXPECT_EQ(count_lines(r.err), 1) << what << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("ycfilter: " + c.output + ": write error", 0), 0u) << what << "\n"
                                                                                 << r.err;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name.rfind("out.", 0) != 0 && name.find(".part") == std::string::npos)
                << what << ": " << name;
        }
    }
}

// Every supported format comes back byte for byte through a conversion, a
// run of a plug-in that changes nothing, and a detour through another depth.
TEST_F(Ycfilter, RoundTripsAreExact) {
    struct Case {
        std::string tags;
        std::string chroma;
        int bits;
    };
    const Case cases[] = {
        {" F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG", "420", 8},
        {" C420mpeg2 XCOLORRANGE=LIMITED", "420", 8},
        {" C420paldv", "420", 8},
        {" C420", "420", 8},
        {"", "420", 8},
        {" F30000:1001 C422 XCOLORRANGE=FULL", "422", 8},
        {" C444", "444", 8},
        {" Cmono", "mono", 8},
        {" C420p9", "420", 9},
        {" C420p10 XYSCSS=420P10", "420", 10},
        {" C422p10 XCOLORRANGE=FULL", "422", 10},
        {" C444p12", "444", 12},
        {" C422p14", "422", 14},
        {" C444p16 XFOO=bar", "444", 16},
        {" C420p16 XCOLORRANGE=FULL", "420", 16},
        {" Cmono16", "mono", 16},
    };
    int seed = 0;
    for (const Case& c : cases) {
        const std::string clip = make_y4m(c.tags, 9, 7, 3, ++seed, c.chroma, c.bits);
        write_file(dir_ / "in.y4m", clip);
        Result r = run("convert -i in.y4m -o out.y4m -q");
        EXPECT_EQ(r.status, 0) << c.tags << r.err;
        EXPECT_TRUE(read_file(dir_ / "out.y4m") == clip) << "convert" << c.tags;

        r = run("run " + kPlugin + " -i - -o - -q", "in.y4m");
        EXPECT_EQ(r.status, 0) << c.tags << r.err;
        EXPECT_TRUE(r.out == clip) << "run" << c.tags;

        // Through YC48 and back: exact up to 12 bits (the YC frame keeps
        // every code); the header comes back in its canonical form.
        if (c.bits <= 12) {
            r = run("convert -i in.y4m -o mid.yc48 -q");
            ASSERT_EQ(r.status, 0) << r.err;
            r = run("convert -i mid.yc48 --size 9x7 -o - -q --output-format " + c.chroma +
                    (c.bits > 8 ? "p" + std::to_string(c.bits) : ""));
            ASSERT_EQ(r.status, 0) << r.err;
            const size_t h = clip.find('\n');
            if (c.tags.find("FULL") == std::string::npos) {
                EXPECT_TRUE(r.out.substr(r.out.find('\n')) == clip.substr(h)) << "yc48" << c.tags;
            }
        }
    }

    // A sample above the depth's maximum (stray high bits of a 16-bit word)
    // comes back too, in a frame among frames that have none: the run keeps
    // the input picture of that frame alone.
    {
        std::string stray = make_y4m(" C420p10", 9, 7, 3, 77, "420", 10);
        const size_t frame_bytes = (9 * 7 + 2 * 5 * 4) * 2;
        const size_t at = stray.find('\n') + 1 + (6 + frame_bytes) + 6;  // frame 1, pixel 0
        stray[at] = '\xff';
        stray[at + 1] = '\xff';
        write_file(dir_ / "stray.y4m", stray);
        Result r = run("run " + kPlugin + " -i stray.y4m -o stray-out.y4m -q");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(dir_ / "stray-out.y4m") == stray) << "stray codes";
    }

    // 8-bit 4:2:0 through 4:4:4 16-bit and back.
    const std::string clip = make_y4m(" C420jpeg", 9, 7, 2, 99);
    write_file(dir_ / "in.y4m", clip);
    Result r = run("convert -i in.y4m -o wide.y4m -q --output-format 444p16");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir_ / "wide.y4m").substr(0, 30), "YUV4MPEG2 W9 H7 C444p16\nFRAME\n");
    r = run("convert -i wide.y4m -o back.y4m -q --output-format yuv420p");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir_ / "back.y4m") == clip);

    // Raw YC48 keeps every sample, including values beyond the nominal range.
    std::string raw = make_y4m("", 6, 5, 3, 5).substr(17);  // any bytes will do
    raw.resize(6 * 5 * 6 * 3);
    write_file(dir_ / "in.yc48", raw);
    r = run("convert -i in.yc48 --size 6x5 -o out.yc48 -q");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir_ / "out.yc48") == raw);
    r = run("run " + kPlugin + " -i - --format yc48 --size 6x5 -o - -q", "in.yc48");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == raw);
}

// A FIFO (like a device) is written in place, never replaced by a renamed
// file; through a symbolic link the link's target gets the output.
TEST_F(Ycfilter, SpecialOutputsAreWrittenInPlace) {
    const std::string clip = make_y4m(" C420jpeg", 8, 4, 2, 5);
    write_file(dir_ / "in.y4m", clip);
    Result r = shell("mkfifo out.fifo && { timeout 20 cat out.fifo > got.y4m & } && timeout 20 '" +
                     std::string(BD_YCFILTER) + "' convert -i in.y4m -o out.fifo -q; wait");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_fifo(dir_ / "out.fifo"));
    EXPECT_TRUE(read_file(dir_ / "got.y4m") == clip);

    fs::create_directory(dir_ / "sub");
    fs::create_symlink("sub/real.y4m", dir_ / "link.y4m");
    r = run("convert -i in.y4m -o link.y4m -q");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.y4m"));
    EXPECT_TRUE(read_file(dir_ / "sub/real.y4m") == clip);
}

// The files in the test's folder whose names start with a dot: temporaries.
std::vector<std::string> hidden_files(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.') names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// An interrupted run removes its temporary, says how far it got and ends
// with 128 + the signal; a killed one leaves nothing either; leftovers of a
// process that is gone are removed by the next run into the folder. The
// input comes through a FIFO that delivers three frames and then stays open,
// so that every run waits for a fourth with three frames written.
TEST_F(Ycfilter, InterruptedRunsLeaveNoTemporary) {
    write_file(dir_ / "in.y4m", make_y4m(" C420jpeg", 16, 8, 3, 4));
    const std::string self = std::to_string(getpid());
    write_file(dir_ / ".out.y4m.999999999-0badcafe.part", "left by a process that is gone");
    write_file(dir_ / (".out.y4m." + self + "-0badcafe.part"), "a live process's");
    write_file(dir_ / ".notes.part", "not ours");
    struct Case {
        const char* signal;
        int status;  // as the shell reports it
        std::string message;
    };
    const Case cases[] = {
        {"INT", 130, "ycfilter: interrupted at frame 3\n"},
        {"TERM", 143, "ycfilter: interrupted at frame 3\n"},
        {"HUP", 129, "ycfilter: interrupted at frame 3\n"},
        {"KILL", 137, ""},
    };
    // A background job of a script starts with SIGINT ignored, which the
    // handler respects; env restores the default as a terminal would have it.
    std::string script;
    for (const Case& c : cases) {
        const std::string s = c.signal;
        script += "mkfifo in_" + s + ".fifo; { cat in.y4m; exec sleep 30; } > in_" + s +
                  ".fifo & feed_" + s + "=$!; env --default-signal=INT '" + BD_YCFILTER + "' run " +
                  kPlugin + " --threads 1 -i in_" + s + ".fifo -o out_" + s + ".y4m 2> err_" + s +
                  ".txt & run_" + s + "=$!; ";
    }
    script += "sleep 1; ";
    for (const Case& c : cases) {
        const std::string s = c.signal;
        script += "kill -" + s + " $run_" + s + "; wait $run_" + s + "; echo " + s +
                  " $?; kill $feed_" + s + "; ";
    }
    Result r = shell(script + "true");
    for (const Case& c : cases) {
        const std::string s = c.signal;
        EXPECT_NE(r.out.find(s + " " + std::to_string(c.status) + "\n"), std::string::npos)
            << r.out << r.err;
        EXPECT_EQ(read_file(dir_ / ("err_" + s + ".txt")), c.message) << s;
        EXPECT_FALSE(fs::exists(dir_ / ("out_" + s + ".y4m"))) << s;
    }
    EXPECT_EQ(hidden_files(dir_),
              (std::vector<std::string>{".notes.part", ".out.y4m." + self + "-0badcafe.part"}))
        << "the temporaries of the interrupted runs and the stale one are gone";
}

// -o naming the input, under any name, is refused before anything is read
// or written; the input stays as it was.
TEST_F(Ycfilter, OutputNamingTheInputIsRefused) {
    const std::string clip = make_y4m(" C420jpeg", 8, 4, 2, 6);
    write_file(dir_ / "a.y4m", clip);
    fs::create_symlink("a.y4m", dir_ / "soft.y4m");
    fs::create_hard_link(dir_ / "a.y4m", dir_ / "hard.y4m");
    const std::string commands[] = {"run " + kPlugin, "convert"};
    const std::string outputs[] = {"a.y4m", "./a.y4m", "soft.y4m", "hard.y4m"};
    for (const std::string& command : commands) {
        for (const std::string& output : outputs) {
            Result r = run(command + " -i a.y4m -o " + output);
            EXPECT_EQ(r.status, 1) << command << " " << output;
            EXPECT_EQ(r.err, "ycfilter: " + output +
                                 ": is the input file; write the output to another file\n");
        }
        Result r = run(command + " -i - -o hard.y4m", "a.y4m");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(read_file(dir_ / "a.y4m") == clip) << command;
        // Standard output appending to the input, from the file or from stdin.
        const std::string binary = "'" + std::string(BD_YCFILTER) + "' " + command;
        for (const std::string& line :
             {binary + " -i a.y4m -o - >> a.y4m", binary + " -i - -o - < a.y4m >> hard.y4m"}) {
            r = shell(line);
            EXPECT_EQ(r.status, 1) << line << "\n" << r.err;
            EXPECT_TRUE(
                r.err.ends_with(": standard output is this file; write the output to "
                                "another file\n"))
                << line << "\n"
                << r.err;
            EXPECT_TRUE(read_file(dir_ / "a.y4m") == clip) << line;
        }
    }
    EXPECT_TRUE(fs::is_symlink(dir_ / "soft.y4m"));
    EXPECT_EQ(fs::hard_link_count(dir_ / "a.y4m"), 2u);
    EXPECT_TRUE(hidden_files(dir_).empty());
}

// A replaced output keeps its permission bits and owner; through a link
// the target is replaced and keeps its own; a file the user may not write
// is refused and left as it was (as root, whom nothing stops, the case runs
// as the user nobody in a folder of its own).
TEST_F(Ycfilter, ReplacedOutputsKeepTheirModeAndProtection) {
    const std::string clip = make_y4m(" C420jpeg", 8, 4, 2, 7);
    write_file(dir_ / "in.y4m", clip);
    struct Case {
        std::string output;
        fs::perms mode;
    };
    const Case cases[] = {{"group.y4m", fs::perms(0640)},
                          {"private.y4m", fs::perms(0600)},
                          {"wide.y4m", fs::perms(0664)}};
    fs::create_directory(dir_ / "sub");
    fs::create_symlink("sub/target.y4m", dir_ / "link.y4m");
    write_file(dir_ / "sub/target.y4m", "old");
    fs::permissions(dir_ / "sub/target.y4m", fs::perms(0604));
    const bool root = geteuid() == 0;
    for (const Case& c : cases) {
        write_file(dir_ / c.output, "old");
        fs::permissions(dir_ / c.output, c.mode);
        if (root) {
            ASSERT_EQ(chown((dir_ / c.output).c_str(), 65534, 65534), 0);
        }
        Result r = run("convert -q -i in.y4m -o " + c.output);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(dir_ / c.output) == clip) << c.output;
        struct stat st {};
        ASSERT_EQ(stat((dir_ / c.output).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, static_cast<unsigned>(c.mode)) << c.output;
        if (root) {
            EXPECT_EQ(st.st_uid, 65534u) << c.output;
        }
    }
    Result r = run("convert -q -i in.y4m -o link.y4m");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.y4m"));
    EXPECT_TRUE(read_file(dir_ / "sub/target.y4m") == clip);
    EXPECT_EQ(fs::status(dir_ / "sub/target.y4m").permissions(), fs::perms(0604));

    // Write-protected: the folder is writable, the file is not.
    fs::path folder = dir_;
    std::string as_user;
    if (root) {
        folder = dir_ / "shared";
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms(01777));
        fs::copy_file(dir_ / "in.y4m", folder / "in.y4m");
        as_user = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
    }
    write_file(folder / "locked.y4m", "old");
    fs::permissions(folder / "locked.y4m", fs::perms(0444));
    r = shell("cd '" + folder.string() + "' && " + as_user + "'" + BD_YCFILTER +
              "' convert -q -i in.y4m -o locked.y4m");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err,
              "ycfilter: locked.y4m: may not be written (Permission denied); not replaced\n");
    EXPECT_EQ(read_file(folder / "locked.y4m"), "old");
    EXPECT_TRUE(hidden_files(folder).empty());
}

// YC48 input: --fps and --sar reach the Y4M header (F25:1 and no A by
// default, as before); a --size that does not fit the file is doubted,
// naming the common sizes that do.
TEST_F(Ycfilter, Yc48InputTakesRateAspectAndDoubtsItsSize) {
    // Two frames of 160x120 with smooth luma: read with the wrong width,
    // rows that were neighbours land far apart.
    std::string raw;
    for (int f = 0; f < 2; ++f) {
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 160; ++x) {
                const int v =
                    static_cast<int>(2048 + 1800 * std::sin(2 * M_PI * (x + 3 * f) / 160) *
                                                std::sin(2 * M_PI * y / 120));
                for (int sample : {v, 0, 0}) {
                    raw += static_cast<char>(sample & 0xff);
                    raw += static_cast<char>((sample >> 8) & 0xff);
                }
            }
        }
    }
    write_file(dir_ / "in.yc48", raw);
    struct Case {
        std::string options;
        std::string header;  // first line of the output
        std::string warning;
    };
    const Case cases[] = {
        {"--size 160x120", "YUV4MPEG2 W160 H120 F25:1 C420jpeg", ""},
        {"--size 160x120 --fps 30000/1001 --sar 4:3",
         "YUV4MPEG2 W160 H120 F30000:1001 A4:3 C420jpeg", ""},
        {"--size 160x120 --fps 24 --sar 1:1", "YUV4MPEG2 W160 H120 F24:1 A1:1 C420jpeg", ""},
        {"--size 120x160", "YUV4MPEG2 W120 H160 F25:1 C420jpeg",
         "ycfilter: in.yc48: warning: frame 0 does not look like a 120x160 picture (its rows do "
         "not line up); the file fits 160x120 (2 frames)\n"},
        {"--size 100x100", "YUV4MPEG2 W100 H100 F25:1 C420jpeg",
         "ycfilter: in.yc48: warning: 230400 bytes are no whole number of 100x100 frames (60000 "
         "bytes each); the file fits 160x120 (2 frames)\n"},
    };
    for (const Case& c : cases) {
        Result r = run("convert -i in.yc48 -o - --output-format y4m " + c.options);
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.header) << c.options;
        EXPECT_EQ(r.err.substr(0, c.warning.size()), c.warning) << c.options;
        if (c.warning.empty()) {
            EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        }
        r = run("convert -q -i in.yc48 -o - --output-format y4m " + c.options);
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << c.options << ": " << r.err;
    }

    // A picture's frame read at a width that shares its bytes: half the width
    // and twice the rows (each true row read as two), or a fraction of it.
    // The demo clip's first frame (its outdoor scene: two frames put the cut
    // at frame 1), clean and noisy, at two true sizes.
    for (const std::string sigma : {"0", "8"}) {
        for (const auto& [width, height] : {std::pair{640, 360}, {560, 368}}) {
            const std::string size = std::to_string(width) + "x" + std::to_string(height);
            ASSERT_EQ(run("demo --write-clip pic.y4m --frames 2 -q --clip-size " + size +
                          " --sigma " + sigma)
                          .status,
                      0);
            ASSERT_EQ(run("convert -i pic.y4m -o pic.yc48 -q").status, 0);
            const std::pair<int, int> readings[] = {{width, height},
                                                    {width / 2, height * 2},
                                                    {width * 3 / 2, height * 2 / 3},
                                                    {width * 2, height / 2}};
            for (const auto& [w, h] : readings) {
                if (w * h != width * height) continue;
                const std::string as = std::to_string(w) + "x" + std::to_string(h);
                Result r = run("convert -i pic.yc48 -o /dev/null --size " + as);
                EXPECT_EQ(r.status, 0) << as << r.err;
                if (w == width) {
                    EXPECT_EQ(r.err.find("warning"), std::string::npos) << size << r.err;
                    continue;
                }
                EXPECT_NE(r.err.find("warning: frame 0 does not look like a " + as + " picture"),
                          std::string::npos)
                    << size << " sigma " << sigma << " read as " << as << "\n"
                    << r.err;
            }
        }
    }
}

TEST_F(Ycfilter, OrderFramesAndSettingsReachThePlugin) {
    write_file(dir_ / "in.yc48", make_numbered_yc48(5));
    using Frames = std::vector<std::pair<int, int>>;
    struct Case {
        std::string options;
        Frames frames;
    };
    const Case cases[] = {
        {"", {{0, 0}, {100, 1}, {200, 2}, {300, 3}, {400, 4}}},
        {"--order 3,1,1,0", {{300, 3}, {100, 1}, {100, 1}, {0, 0}}},
        {"--order 4-2,0-1", {}},  // malformed: refused below
        {"--order 0,4,2-3", {{0, 0}, {400, 4}, {200, 2}, {300, 3}}},
        {"--frames 1-2", {{100, 1}, {200, 2}}},
        {"--frames 3-", {{300, 3}, {400, 4}}},
        {"--frames 3-99", {{300, 3}, {400, 4}}},
        {"--set offset=7 --check negate=1 --order 2", {{207, -2}}},
        {"--set offset=-100 --set spare=10 --threads 3 --mark 0 --unsaved 1",
         {{-100, 0}, {0, 1}, {100, 2}, {200, 3}, {300, 4}}},
    };
    for (const Case& c : cases) {
        Result r = run("run " + kPlugin + " -i in.yc48 --size 2x2 -o - --output-format yc48 -q " +
                       c.options);
        if (c.frames.empty()) {
            EXPECT_EQ(r.status, 2) << c.options;
            continue;
        }
        EXPECT_EQ(r.status, 0) << c.options << r.err;
        EXPECT_EQ(yc48_frames(r.out), c.frames) << c.options;
    }
}

TEST_F(Ycfilter, InfoListAndMessages) {
    Result r = run("info " + kPlugin);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "name:         Offset test\n"
              "info:         Offset test\n"
              "flags:        always-active\n"
              "tracks:       2\n"
              "  offset               default     0  min -4096  max  4096\n"
              "  spare                default     5  min     0  max    10\n"
              "check boxes:  1\n"
              "  negate               default     0\n");

    r = run("--version");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ycfilter " BD_EXPECTED_VERSION "\n");
    // The presets' heading once; --set says it takes one assignment.
    // help [COMMAND] is --help.
    for (const std::string command : {"", "run", "cuts"}) {
        Result help = run("help " + command);
        Result dashes = run(command + " --help");
        EXPECT_EQ(help.status, 0) << command << help.err;
        EXPECT_EQ(help.out, dashes.out) << command;
        EXPECT_NE(help.out.find("ycfilter " + command), std::string::npos) << help.out;
    }
    r = run("run --help");
    EXPECT_EQ(r.status, 0) << r.err;
    size_t presets = 0;
    for (size_t at = 0; (at = r.out.find("Presets", at)) != std::string::npos; ++at) ++presets;
    EXPECT_EQ(presets, 1u) << r.out;
    EXPECT_NE(r.out.find("--set [N:]NAME=VALUE        Track value, one per --set"),
              std::string::npos)
        << r.out;
    // The loader names the plug-in once, as it was given.
    write_file(dir_ / "text.so", "not a library");
    r = run("info ./text.so");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("ycfilter: ./text.so: cannot load plug-in: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("text.so", 15), std::string::npos) << r.err;

    if (std::string(BD_LOAMWICK).empty()) GTEST_SKIP() << "Loamwick is not built";
    // Every plug-in has a description, every control a meaning below it.
    r = run("list");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string kNames[] = {"Brackmoor", "Gorsevale", "Loamwick", "Nettlecombe",
                                  "Nettlecombe_light"};
    for (const std::string& name : kNames) {
        EXPECT_TRUE(std::regex_search(
            r.out, std::regex("(^|\n)" + name + " +(temporal|spatial), [^\n]{40,}\n")))
            << name << "\n"
            << r.out;
        Result info = run("info " + name);
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("\nabout:        "), std::string::npos) << info.out;
        EXPECT_NE(info.out.find(name == "Brackmoor" || name == "Gorsevale"
                                    ? "flags:        always-active, temporal\n"
                                    : "flags:        always-active\n"),
                  std::string::npos)
            << info.out;
        std::istringstream lines(info.out);
        std::string line, previous;
        int controls = 0;
        while (std::getline(lines, line)) {
            if (previous.find(" default ") != std::string::npos) {
                ++controls;
                EXPECT_TRUE(line.size() > 30 && line.rfind("      ", 0) == 0)
                    << name << ": no meaning below '" << previous << "'";
            }
            previous = line;
        }
        EXPECT_EQ(controls, name == "Brackmoor" || name == "Gorsevale" ? 8 : 15) << name;
    }
    r = run("info Loamwick");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  n_shift              default     4  min     1  max    64\n"),
              std::string::npos);

    // Names in any case; an unknown one names the nearest and the rest, not
    // the folders they are in.
    for (const char* spelling : {"loamwick", "LOAMWICK"}) {
        Result same = run(std::string("info ") + spelling);
        EXPECT_EQ(same.status, 0) << spelling << same.err;
        EXPECT_EQ(same.out, r.out) << spelling;
    }
    r = run("info Lomwick");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "ycfilter: no plug-in named 'Lomwick'; did you mean Loamwick? (plug-ins: Brackmoor, "
              "Gorsevale, Loamwick, Nettlecombe, Nettlecombe_light)\n");
    r = run("run nettle -i in.y4m -o out.y4m");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("did you mean Nettlecombe?"), std::string::npos) << r.err;

    // Summary on stderr (no progress: stderr is not a terminal); --quiet
    // silences it; an interlaced input filtered as whole frames gets a warning.
    write_file(dir_ / "in.y4m", make_y4m(" It C420jpeg", 16, 8, 3, 1));
    r = run("run Loamwick -i in.y4m -o out.y4m --fields off");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(
        r.err,
        std::regex("ycfilter: in.y4m: warning: interlaced input is filtered as progressive frames\n"
                   "ycfilter: Loamwick: n_shift=4 [^\n]+\n"
                   "ycfilter: 3 frames in [0-9.]+ s \\([0-9.]+ fps\\), [0-9.]+ s \\([0-9]+%\\) "
                   "inside the plug-in\n")))
        << r.err;
    r = run("run Loamwick -i in.y4m -o out.y4m --quiet");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// What a log of a run shows: the warnings for options that are legal but
// likely mistaken (none with -q), and the track values each stage runs with.
TEST_F(Ycfilter, LogsWarnAndShowTheAppliedTracks) {
    write_file(dir_ / "in.y4m", make_y4m(" C420jpeg", 16, 8, 3, 1));
    const std::string run_plugin = "run " + kPlugin + " -i in.y4m ";
    const std::string tracks = "ycfilter: " + std::string(BD_TEST_PLUGIN) + ": offset=7 spare=5\n";
    const unsigned hardware = std::thread::hardware_concurrency();
    struct Case {
        std::string args;
        std::string warning;  // empty: no warning
    };
    std::vector<Case> cases = {
        {"-o out.y4m", ""},
        {"-o OUT.YC48", ""},
        {"-o - ", ""},
        {"-o /dev/null", ""},
        {"-o out.mkv", ""},
        {"-o out.txt",
         "ycfilter: out.txt: warning: the extension is neither .y4m, .yc48 nor one of a video "
         "file; the output is Y4M\n"},
        {"-o out --output-format yc48",
         "ycfilter: out: warning: the extension is neither .y4m, .yc48 nor one of a video "
         "file; the output is raw YC48\n"},
        {"-o out.y4m --threads " + std::to_string(hardware), ""},
        {"-o out.y4m --threads " + std::to_string(hardware + 1),
         "ycfilter: warning: --threads " + std::to_string(hardware + 1) + " exceeds the " +
             std::to_string(hardware) + " hardware threads; the extra threads only add overhead\n"},
        {"-o out.y4m --mark 1", ""},
        {"-o out.y4m --mark auto",
         "ycfilter: warning: --mark auto: no stage keeps a history (a temporal plug-in), so the "
         "cuts marked change nothing\n"},
        {"-o out.y4m --frames 1-2", ""},
        {"-o out.y4m --frames 1-9",
         "ycfilter: in.y4m: warning: --frames 1-9: the clip has 3 frames, so the run ends at "
         "frame 2\n"},
    };
    for (const Case& c : cases) {
        Result r = run(run_plugin + c.args + " --set offset=7");
        EXPECT_EQ(r.status, 0) << c.args << r.err;
        // The warnings before the frames; the tracks with the summary.
        EXPECT_EQ(r.err.substr(0, c.warning.size() + tracks.size()), c.warning + tracks)
            << c.args << "\n"
            << r.err;
        EXPECT_EQ(r.err.find("warning", c.warning.size()), std::string::npos) << c.args << r.err;
        r = run(run_plugin + c.args + " --set offset=7 -q");
        EXPECT_EQ(r.status, 0) << c.args << r.err;
        EXPECT_EQ(r.err, "") << c.args;
    }

    // A stream is known to be short at its end, still before the summary.
    Result piped = run("run " + kPlugin + " -i - -o out.y4m --frames 1-9", "in.y4m");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err.rfind("ycfilter: stdin: warning: --frames 1-9: the clip has 3 frames, so "
                              "the run ends at frame 2\n",
                              0),
              0u)
        << piped.err;

    if (std::string(BD_LOAMWICK).empty()) GTEST_SKIP() << "Loamwick is not built";
    // A temporal stage takes the marks; presets and --set per stage land where addressed.
    Result r = run("run Brackmoor,Loamwick -i in.y4m -o out.y4m --mark auto");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nycfilter: stage 2 (Loamwick): n_shift=4 "), std::string::npos) << r.err;
    r = run("run Loamwick,Loamwick -i in.y4m -o out.y4m --preset strong --set 2:n_shift=16");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("^ycfilter: stage 1 \\(Loamwick\\): n_shift=24 matrixL1=[0-9]+ [^\n]+\n"
                          "ycfilter: stage 2 \\(Loamwick\\): n_shift=16 matrixL1=[0-9]+ [^\n]+\n")))
        << r.err;
}

// --progress gives a log periodic lines of frames, fps and time left, and a
// last line; without it a log gets none (stderr is no terminal here).
TEST_F(Ycfilter, ProgressLinesForLogs) {
    const std::string clip = make_y4m(" C420jpeg", 16, 8, 3, 1);
    write_file(dir_ / "in.y4m", clip);
    const std::string run_plugin = "run " + kPlugin + " -o out.y4m -q ";
    const std::regex line(
        "ycfilter: frame ([0-9]+)(/[0-9]+ \\([0-9]+%\\))?, [0-9.]+ fps(, "
        "[0-9:]+ left)?\n");
    struct Case {
        std::string args;
        std::string input;  // for stdin
        std::string last;   // the last progress line up to the fps; empty: none
    };
    const Case cases[] = {
        {"-i in.y4m", "", ""},
        {"-i in.y4m --progress", "", "ycfilter: frame 3/3 (100%), "},
        {"-i in.y4m --progress --frames 1-", "", "ycfilter: frame 2/2 (100%), "},
        {"-i - --progress", "in.y4m", "ycfilter: frame 3, "},
        // From a stream --frames gives the count: an ETA.
        {"-i - --progress --frames 0-1", "in.y4m", "ycfilter: frame 2/2 (100%), "},
    };
    for (const Case& c : cases) {
        Result r = run(run_plugin + c.args, c.input);
        EXPECT_EQ(r.status, 0) << c.args << r.err;
        if (c.last.empty()) {
            EXPECT_EQ(r.err, "") << c.args;
            continue;
        }
        EXPECT_TRUE(std::regex_match(r.err, line)) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err.rfind(c.last, 0), 0u) << c.args << "\n" << r.err;
    }
    // A stream that stalls for over 2 s between frames 0 and 1: a line
    // while it runs, and the last one.
    const size_t header = clip.find('\n') + 1;
    const size_t frame = 6 + 16 * 8 * 3 / 2;
    Result r = shell("{ head -c " + std::to_string(header + frame) +
                     " in.y4m; sleep 2.3; tail -c +" + std::to_string(header + frame + 1) +
                     " in.y4m; } | '" + BD_YCFILTER + "' " + run_plugin + "-i - --progress");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<int> counts;
    for (std::sregex_iterator it(r.err.begin(), r.err.end(), line), end; it != end; ++it)
        counts.push_back(std::stoi((*it)[1]));
    EXPECT_EQ(count_lines(r.err), static_cast<int>(counts.size())) << r.err;
    ASSERT_GE(counts.size(), 2u) << r.err;
    EXPECT_EQ(counts.back(), 3) << r.err;
    EXPECT_LT(counts.front(), 3) << r.err;
}

// Interlaced video: each parity is filtered as a clip of its own. Two clips
// of different content as the top and the bottom fields of one clip: the
// fields of the result are byte for byte the two clips filtered alone, for
// a temporal plug-in (whose history must not mix the parities) and a
// spatial one (whose blocks must not straddle them).
TEST_F(Ycfilter, FieldsAreFilteredAsClipsOfTheirOwn) {
    if (std::string(BD_LOAMWICK).empty()) GTEST_SKIP() << "Loamwick is not built";
    constexpr int kW = 48, kH = 20, kFrames = 6;
    Result made = run("demo --write-clip demo.y4m --clip-size 48x20 --frames 6 -q");
    ASSERT_EQ(made.status, 0) << made.err;
    made = run("convert -i demo.y4m -o top.y4m --output-format 444 -q");
    ASSERT_EQ(made.status, 0) << made.err;
    // Y4M 4:4:4 8-bit: a frame is "FRAME\n" and three planes of kH rows.
    const std::string top = read_file(dir_ / "top.y4m");
    const size_t header = top.find('\n') + 1;
    const size_t plane = kW * kH, frame = 6 + 3 * plane;
    ASSERT_EQ(top.size(), header + kFrames * frame);
    auto row = [&](const std::string& clip, size_t rows, int f, int p, int y) {
        return clip.substr(clip.find('\n') + 1 + f * (6 + 3 * rows * kW) + 6 + (p * rows + y) * kW,
                           kW);
    };
    // The bottom fields: the same frames in reverse order.
    std::string bottom = top.substr(0, header);
    for (int f = kFrames - 1; f >= 0; --f) bottom += top.substr(header + f * frame, frame);
    write_file(dir_ / "bottom.y4m", bottom);
    std::string woven = "YUV4MPEG2 W48 H40 F30:1 It A1:1 C444\n";
    ASSERT_EQ(top.substr(0, header), "YUV4MPEG2 W48 H20 F30:1 A1:1 C444\n");
    for (int f = 0; f < kFrames; ++f) {
        woven += "FRAME\n";
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < kH; ++y) woven += row(top, kH, f, p, y) + row(bottom, kH, f, p, y);
    }
    write_file(dir_ / "woven.y4m", woven);
    // The same as YC48, which has no header to say it is interlaced.
    ASSERT_EQ(run("convert -i woven.y4m -o woven.yc48 -q").status, 0);

    for (const std::string plugin : {"Brackmoor", "Loamwick"}) {
        const std::string options = " -q --mark 3 --set n_shift=2";
        Result r = run("run " + plugin + " -i top.y4m -o top_out.y4m" + options);
        ASSERT_EQ(r.status, 0) << r.err;
        r = run("run " + plugin + " -i bottom.y4m -o bottom_out.y4m" + options);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string top_out = read_file(dir_ / "top_out.y4m");
        const std::string bottom_out = read_file(dir_ / "bottom_out.y4m");
        const std::string runs[] = {
            "-i woven.y4m -o out.y4m",  // --fields auto from the header
            "-i woven.yc48 --size 48x40 --fps 30 --output-format 444 -o out.y4m --fields",
        };
        for (const std::string& args : runs) {
            r = run("run " + plugin + " " + args + options);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string out = read_file(dir_ / "out.y4m");
            ASSERT_EQ(out.size() - out.find('\n'), woven.size() - woven.find('\n'))
                << plugin << " " << args;
            int wrong = 0;
            for (int f = 0; f < kFrames; ++f)
                for (int p = 0; p < 3; ++p)
                    for (int y = 0; y < kH; ++y) {
                        wrong += row(out, 2 * kH, f, p, 2 * y) != row(top_out, kH, f, p, y);
                        wrong += row(out, 2 * kH, f, p, 2 * y + 1) != row(bottom_out, kH, f, p, y);
                    }
            EXPECT_EQ(wrong, 0) << plugin << " " << args;
        }
        // As whole frames the parities mix: the check above can see it.
        r = run("run " + plugin + " -i woven.y4m -o whole.y4m --fields off" + options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(read_file(dir_ / "whole.y4m"), read_file(dir_ / "out.y4m")) << plugin;
    }
    // The summary says that the frames went as fields, and why.
    const std::pair<std::string, std::string> said[] = {
        {"-i woven.y4m", "the input says it is interlaced"},
        {"-i woven.yc48 --size 48x40 --fields", "--fields on"}};
    for (const auto& [args, why] : said) {
        Result r = run("run Loamwick -o out.y4m " + args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("\nycfilter: fields: the top and the bottom rows filtered as two "
                             "half-height clips (" +
                             why + ")\n"),
                  std::string::npos)
            << r.err;
    }
    Result r = run("run Loamwick -i woven.y4m -o out.y4m --fields maybe");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.y4m.part"));
}

// ffmpeg -> ycfilter -> ffmpeg, as a user would pipe it.
TEST_F(Ycfilter, FfmpegPipes) {
    if (std::string(BD_LOAMWICK).empty()) GTEST_SKIP() << "Loamwick is not built";
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
    for (const char* pix_fmt : {"yuv420p", "yuv422p10le"}) {
        const std::string command =
            std::string(
                "ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -pix_fmt ") +
            pix_fmt + " -strict -1 -f yuv4mpegpipe - | '" + BD_YCFILTER +
            "' run Loamwick -i - -o - -q --set n_shift=8" +
            " | ffprobe -v error -count_frames -show_entries "
            "stream=width,height,pix_fmt,nb_read_frames -of csv=p=0 -";
        Result r = shell(command);
        EXPECT_EQ(r.status, 0) << pix_fmt << r.err;
        EXPECT_EQ(r.out, std::string("64,48,") + pix_fmt + ",5\n") << pix_fmt << r.err;
    }
}

// Video files in and out through FFmpeg's libraries. The clip: 20 frames of
// testsrc2 at 25 fps with noise (lossless FFV1), a sine tone (AAC), two
// subtitles (SubRip), two chapters and a title, made by ffmpeg.
class VideoFiles : public Ycfilter {
protected:
    void SetUp() override {
        Ycfilter::SetUp();
        if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
        write_file(dir_ / "subs.srt",
                   "1\n00:00:00,000 --> 00:00:00,300\nHello\n\n"
                   "2\n00:00:00,300 --> 00:00:00,700\nWorld\n\n");
        write_file(dir_ / "meta.txt",
                   ";FFMETADATA1\ntitle=A test clip\n"
                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=400\ntitle=One\n"
                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=400\nEND=800\ntitle=Two\n");
        ffmpeg("-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 20 -pix_fmt yuv420p clean.y4m");
        ffmpeg(
            "-i clean.y4m -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.8 "
            "-i subs.srt -i meta.txt -map 0:v -map 1:a -map 2:s -map_metadata 3 "
            "-map_chapters 3 -vf noise=alls=24:allf=t -c:v ffv1 -c:a aac -c:s srt in.mkv");
    }

    void ffmpeg(const std::string& args) {
        Result r = shell("ffmpeg -v error -y " + args);
        ASSERT_EQ(r.status, 0) << args << "\n" << r.err;
    }
    std::string probe(const std::string& args) {
        Result r = shell("ffprobe -v error " + args);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
        return r.out;
    }
    // The MD5 of a stream's packets as they are stored (`map`: a, s, v).
    std::string packets_md5(const std::string& file, const std::string& map) {
        Result r = shell("ffmpeg -v error -i " + file + " -map 0:" + map + " -c copy -f md5 -");
        EXPECT_EQ(r.status, 0) << file << "\n" << r.err;
        EXPECT_NE(r.out, "") << file;
        return r.out;
    }
    double psnr(const std::string& file, const std::string& reference) {
        Result r = run("compare -i " + file + " -r " + reference + " --json");
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string key = "\"all\": ";
        const size_t at = r.out.find(key);
        if (at == std::string::npos) return 0;
        if (r.out.compare(at + key.size(), 4, "null") == 0) return INFINITY;
        return std::stod(r.out.substr(at + key.size()));
    }
    // The presentation times of a file's video frames, in seconds, in order.
    std::string frame_times(const std::string& file) {
        return probe("-select_streams v -show_entries packet=pts_time -of csv=p=0 " + file +
                     " | sort -n");
    }
};

// The sound and subtitles are copied packet for packet, the chapters and the
// title kept, the duration the same within a frame, and the video is
// cleaner than the input (H.264 at CRF 16 by default).
TEST_F(VideoFiles, RunAutoKeepsSoundSubtitlesAndChapters) {
    Result r = run("run auto -i in.mkv -o out.mkv -q");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(packets_md5("out.mkv", "a"), packets_md5("in.mkv", "a"));
    EXPECT_EQ(packets_md5("out.mkv", "s"), packets_md5("in.mkv", "s"));
    EXPECT_EQ(probe("-show_entries stream=codec_type,codec_name -of csv=p=0 out.mkv"),
              "h264,video\naac,audio\nsubrip,subtitle\n");
    EXPECT_EQ(probe("-show_entries chapter_tags=title:format_tags=title -of csv=p=0 out.mkv"),
              "One\nTwo\nA test clip\n");
    const double in_duration = std::stod(probe("-show_entries format=duration -of csv=p=0 in.mkv"));
    const double out_duration =
        std::stod(probe("-show_entries format=duration -of csv=p=0 out.mkv"));
    EXPECT_NEAR(out_duration, in_duration, 0.04);
    EXPECT_EQ(frame_times("out.mkv"), frame_times("in.mkv"));
    const double before = psnr("in.mkv", "clean.y4m");
    const double after = psnr("out.mkv", "clean.y4m");
    EXPECT_GT(after, before + 3) << before << " -> " << after;
}

// The encoder by container and option: the codec and picture format written,
// and the lossless ones give back exactly the frames of a Y4M run.
TEST_F(VideoFiles, EncoderChoices) {
    ffmpeg("-i in.mkv -map 0:v -c:v ffv1 -pix_fmt yuv422p10le in10.mkv");
    Result y4m = run("run Loamwick -i in10.mkv -o ref10.y4m -q --set n_shift=4");
    ASSERT_EQ(y4m.status, 0) << y4m.err;
    // A lossless encoding gives the frames of the Y4M run exactly; a lossy
    // one comes near the input.
    const std::string exact = "ref10.y4m";
    struct Case {
        std::string out;
        std::string args;
        std::string stream;  // codec,pix_fmt of the video written
        std::string reference;
    };
    const Case cases[] = {
        {"out.mkv", "-o out.mkv", "h264,yuv422p10le", "in10.mkv"},
        {"out.mp4", "-o out.mp4", "h264,yuv422p10le", "in10.mkv"},
        {"out.mkv", "-o out.mkv --lossless", "ffv1,yuv422p10le", exact},
        {"out.mov", "-o out.mov --lossless", "h264,yuv422p10le", exact},
        {"out.mkv", "-o out.mkv --encoder ffv1 --encoder-opt level=1", "ffv1,yuv422p10le", exact},
        {"out.mkv", "-o out.mkv --encoder-opt crf=30 --encoder-opt preset=ultrafast",
         "h264,yuv422p10le", "in10.mkv"},
        {"out.mkv", "-o out.mkv --output-format 420", "h264,yuv420p", "in.mkv"},
        {"out.webm", "-o out.webm", "vp9,yuv422p10le", "in10.mkv"},
        {"out.nut", "-o - --output-format nut --encoder ffv1 > out.nut", "ffv1,yuv422p10le", exact},
    };
    for (const Case& c : cases) {
        const std::string& out = c.out;
        Result r = run("run Loamwick -i in10.mkv -q --set n_shift=4 " + c.args);
        ASSERT_EQ(r.status, 0) << c.args << "\n" << r.err;
        EXPECT_EQ(
            probe("-select_streams v -show_entries stream=codec_name,pix_fmt -of csv=p=0 " + out),
            c.stream + "\n")
            << c.args;
        const double db = psnr(out, c.reference);
        if (c.reference == exact) {
            EXPECT_EQ(db, INFINITY) << c.args;
        } else {
            EXPECT_GT(db, 25) << c.args;
        }
        fs::remove(dir_ / out);
    }
}

// What describes the video stream goes with the new encoding (sample aspect
// ratio, colour tags, rotation), the other streams keep their tags.
TEST_F(VideoFiles, TheVideoStreamKeepsItsDescription) {
    ffmpeg(
        "-i in.mkv -map 0:v -map 0:a -c:v libx264 -c:a copy -color_primaries bt709 "
        "-color_trc bt709 -colorspace bt709 -aspect 16:9 -metadata:s:a language=fra tagged.mp4");
    ffmpeg("-i tagged.mp4 -map 0 -c copy -metadata:s:v:0 rotate=90 in.mp4");
    Result r = run("run Loamwick -i in.mp4 -o out.mp4 -q");
    ASSERT_EQ(r.status, 0) << r.err;
    auto description = [&](const std::string& file) {
        return probe(
            "-show_entries stream=codec_type,sample_aspect_ratio,color_primaries,"
            "color_transfer,color_space:stream_tags=language:stream_side_data=rotation "
            "-of compact=p=0 " +
            file);
    };
    const std::string want = description("in.mp4");
    EXPECT_NE(want.find("rotation=90"), std::string::npos) << want;
    EXPECT_NE(want.find("color_primaries=bt709"), std::string::npos) << want;
    EXPECT_EQ(description("out.mp4"), want);
}

// Bad inputs and choices that cannot work: one line each, a status, and no
// output or temporary left behind.
TEST_F(VideoFiles, BadFilesAndChoicesGiveOneLine) {
    write_file(dir_ / "junk.mkv", "hello, world\n");
    ffmpeg("-i in.mkv -map 0:a -c copy audio.mka");
    const std::string whole = read_file(dir_ / "in.mkv");
    write_file(dir_ / "cut.mkv", whole.substr(0, whole.size() * 6 / 10));
    ffmpeg("-i in.mkv -map 0:v -c:v libx264 clip.mp4");
    const std::string mp4 = read_file(dir_ / "clip.mp4");
    write_file(dir_ / "cut.mp4", mp4.substr(0, mp4.size() / 2));
    const std::string run = "run Loamwick -i ";
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {run + "junk.mkv -o o.mkv", 1, "ycfilter: junk.mkv: unknown input format"},
        {run + "audio.mka -o o.mkv", 1,
         "ycfilter: audio.mka: has no video stream (Matroska / WebM: audio)"},
        {run + "cut.mkv -o o.mkv", 1, "ycfilter: cut.mkv: truncated or damaged after "},
        {run + "cut.mp4 -o o.mkv", 1,
         "ycfilter: cut.mp4: damaged or truncated QuickTime / MOV file (moov atom not found)"},
        {"estimate -i cut.mp4", 1, "ycfilter: cut.mp4: damaged or truncated"},
        {run + "in.mkv -o o.mkv --encoder nosuch", 2,
         "ycfilter: --encoder nosuch: no such encoder in this FFmpeg"},
        {run + "in.mkv -o o.mkv --encoder aac", 2, "ycfilter: --encoder aac: not a video encoder"},
        {run + "in.mkv -o o.mkv --encoder-opt bogus=1", 2,
         "ycfilter: --encoder-opt: libx264 has no option bogus"},
        {run + "in.mkv -o o.mkv --encoder-opt crf", 2,
         "ycfilter: --encoder-opt: 'crf' is not of the form KEY=VALUE"},
        {run + "in.mkv -o o.mkv --encoder-opt crf=high", 2,
         "ycfilter: o.mkv: cannot open the libx264 encoder"},
        {run + "in.mkv -o o.mp4", 2,
         "ycfilter: o.mp4: MP4 (MPEG-4 Part 14) cannot hold stream 2 of the input (subtitle, "
         "subrip)"},
        {run + "in.mkv -o o.webm", 2, "ycfilter: o.webm: WebM cannot hold stream 1 of the input"},
        {run + "in.mkv -o o.mp4 --encoder ffv1", 2,
         "ycfilter: o.mp4: MP4 (MPEG-4 Part 14) cannot hold ffv1 video (--encoder ffv1)"},
        {run + "in.mkv -o o.y4m --lossless", 2,
         "ycfilter: --encoder, --encoder-opt, --lossless and --video-only apply to an encoded "
         "output"},
        {run + "in.mkv -o o.mkv --order 1,0", 2, "ycfilter: --order writes the frames in call"},
        {run + "in.mkv -o - --output-format mp4 --video-only", 1,
         "ycfilter: stdout: cannot start a MP4 (MPEG-4 Part 14) file"},
    };
    for (const Case& c : cases) {
        Result r = shell("'" + std::string(BD_YCFILTER) + "' " + c.args + " > /dev/null");
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_EQ(count_lines(r.err), 1) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.args << "\n" << r.err;
    }
    for (const auto& entry : fs::directory_iterator(dir_)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.rfind("o.", 0) != 0 && name.find(".part") == std::string::npos) << name;
    }
}

// Frames keep the times their container gives them, at a variable frame
// rate too, through a run over part of the clip and through a pipe (which
// gives the video alone); the other streams are copied over the span of
// the frames written.
TEST_F(VideoFiles, FramesKeepTheirTimes) {
    ffmpeg(
        "-i in.mkv -map 0 -c copy -c:v ffv1 -vf select='not(mod(n\\,3))+eq(n\\,4)' "
        "-fps_mode vfr vfr.mkv");
    const std::string times = frame_times("vfr.mkv");
    ASSERT_EQ(count_lines(times), 8);
    Result r = run("convert -i vfr.mkv -o whole.mkv -q");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(frame_times("whole.mkv"), times);

    r = run("run Loamwick -i vfr.mkv -o part.mkv -q --frames 2-5");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(times);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(frame_times("part.mkv"),
              lines[2] + "\n" + lines[3] + "\n" + lines[4] + "\n" + lines[5] + "\n");
    // The sound of the span: from the first frame's time to the end of the last.
    const double from = std::stod(lines[2]);
    const double to = std::stod(lines[6]);
    const std::string audio =
        probe("-select_streams a -show_entries packet=pts_time -of csv=p=0 part.mkv");
    const std::string all =
        probe("-select_streams a -show_entries packet=pts_time -of csv=p=0 vfr.mkv");
    std::string want;
    std::istringstream every(all);
    for (std::string line; std::getline(every, line);)
        if (std::stod(line) >= from - 1e-6 && std::stod(line) < to - 1e-6) want += line + "\n";
    EXPECT_NE(want, "");
    EXPECT_EQ(audio, want);

    r = shell("cat vfr.mkv | '" + std::string(BD_YCFILTER) + "' convert -i - -o piped.mkv");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("ycfilter: piped.mkv: warning: only the video is written"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(frame_times("piped.mkv"), times);
    EXPECT_EQ(probe("-show_entries stream=codec_type -of csv=p=0 piped.mkv"), "video\n");
}

// Segments of a run written with --video-only and joined by stream copy
// give the frames of one run (lossless here) with the input's sound and
// subtitles copied once; an H.264 join decodes to every frame in order.
// Segments out of order are refused.
TEST_F(VideoFiles, JoinedSegmentsEqualOneRun) {
    Result r = run("run Loamwick -i in.mkv -o one.y4m -q");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string ext : {".mkv", ".mp4"}) {
        const std::string options = ext == ".mkv" ? " --lossless" : " --encoder-opt bf=3";
        for (const std::string range : {"0-6", "7-13", "14-19"}) {
            r = run("run Loamwick -i in.mkv -q --video-only --frames " + range + " -o seg" + range +
                    ext + options);
            ASSERT_EQ(r.status, 0) << r.err;
        }
        const std::string out = "joined" + ext;
        const std::string inputs = ext == ".mkv" ? "in.mkv" : "clip.mp4";
        if (ext == ".mp4") ffmpeg("-i in.mkv -map 0:v -map 0:a -c:a copy -c:v libx264 clip.mp4");
        r = run("join -i " + inputs + " -o " + out + " seg0-6" + ext + " seg7-13" + ext +
                " seg14-19" + ext);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(packets_md5(out, "a"), packets_md5("in.mkv", "a")) << ext;
        EXPECT_EQ(frame_times(out), frame_times("in.mkv")) << ext;
        if (ext == ".mkv") {
            EXPECT_EQ(packets_md5(out, "s"), packets_md5("in.mkv", "s"));
            EXPECT_EQ(psnr(out, "one.y4m"), INFINITY);
        } else {
            EXPECT_GT(psnr(out, "one.y4m"), 35);
        }
    }
    r = run("join -i in.mkv -o bad.mkv seg7-13.mkv seg0-6.mkv");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "ycfilter: seg0-6.mkv: starts before the end of the segment before it: segments "
              "must follow each other in time\n");
    EXPECT_FALSE(fs::exists(dir_ / "bad.mkv"));
}

}  // namespace

// Filter chains: one process against the stages one after another through
// YC48 pipes, which is what a chain promises to equal. The clip has a scene
// cut at frame 6 that --mark gives every stage; the settings make the
// temporal stages look ahead and reach the chains' frame-order and
// module-state paths (the same temporal plug-in twice).
class Chains : public Ycfilter {
protected:
    void SetUp() override {
        Ycfilter::SetUp();
        Result made = run("demo --write-clip clip.y4m --clip-size 48x40 --frames 12 -q");
        ASSERT_EQ(made.status, 0) << made.err;
        Result yc = run("convert -i clip.y4m -o clip.yc48 -q");
        ASSERT_EQ(yc.status, 0) << yc.err;
    }
    static constexpr const char* kYc48 = " --format yc48 --size 48x40";
    static constexpr size_t kFrameBytes = 48 * 40 * 6;
};

TEST_F(Chains, OneProcessEqualsStagesThroughPipes) {
    struct Case {
        std::vector<std::string> stages;
        std::vector<std::string> settings;  // per stage, "--set ..." options
    };
    const Case cases[] = {
        {{"Loamwick", "Brackmoor"},
         {"--set n_shift=8", "--set step_back=3 --set n_shift=2 --set threshold=0"}},
        {{"Brackmoor", "Brackmoor"},
         {"--set step_back=2 --set luma_str2=40", "--set n_shift=3 --set step_back=1"}},
        {{"Nettlecombe_light", "Gorsevale", "Nettlecombe"},
         {"--preset strong", "--set step_back=5", "--set n_shift=3"}},
        // Every stage without a history: whole frames on a lane per thread.
        {{"Loamwick", "Nettlecombe_light"}, {"--set n_shift=5", "--preset strong"}},
    };
    for (const Case& c : cases) {
        std::string chain, chain_settings, pipe;
        for (size_t k = 0; k < c.stages.size(); ++k) {
            chain += (k ? "," : "") + c.stages[k];
            // "--set X" -> "--set K:X" for the chain.
            std::string s = c.settings[k];
            for (const char* option : {"--set ", "--preset "}) {
                for (size_t at = s.find(option); at != std::string::npos;
                     at = s.find(option, at + 1))
                    s.insert(at + std::strlen(option), std::to_string(k + 1) + ":");
            }
            chain_settings += " " + s;
            pipe += (k ? " | " : "") + std::string("'") + BD_YCFILTER + "' run " + c.stages[k] +
                    " -q --mark 6 --threads 2 " + c.settings[k] +
                    (k ? std::string(" -i -") + kYc48 : std::string(" -i clip.yc48 --size 48x40")) +
                    (k + 1 < c.stages.size() ? " -o - --output-format yc48" : " -o pipe.yc48");
        }
        Result piped = shell(pipe);
        ASSERT_EQ(piped.status, 0) << pipe << "\n" << piped.err;
        const std::string expected = read_file(dir_ / "pipe.yc48");
        ASSERT_EQ(expected.size(), 12 * kFrameBytes);
        for (int threads : {1, 2, 3}) {
            Result r = run("run " + chain +
                           " -i clip.yc48 --size 48x40 -o chain.yc48 -q --mark 6 "
                           "--threads " +
                           std::to_string(threads) + chain_settings);
            ASSERT_EQ(r.status, 0) << chain << "\n" << r.err;
            EXPECT_TRUE(read_file(dir_ / "chain.yc48") == expected)
                << chain << chain_settings << ", " << threads << " threads";
        }
    }
}

// A plug-in without a history filters whole frames on a lane per thread,
// converting Y4M there when the output has the input's format: the same
// bytes as one thread for a part of the clip, with marks found as the frames
// come in (the reader converts then), for fewer frames than threads, at 10
// bits and into YC48.
TEST_F(Chains, FramesOnLanesGiveTheBytesOfOneThread) {
    Result deep = run("convert -i clip.y4m -o clip10.y4m --output-format 420p10 -q");
    ASSERT_EQ(deep.status, 0) << deep.err;
    const std::string cases[] = {
        "-i clip.y4m -o out.y4m --frames 3-10 --mark auto",
        "-i clip.y4m -o out.y4m --frames 10-11",
        "-i clip.y4m -o out.y4m --frames 4-4",
        "-i clip10.y4m -o out.y4m --snapshot 5:snap.png",
        "-i clip.y4m -o out.yc48",
    };
    for (const char* plugin : {"Loamwick", "Nettlecombe", "Nettlecombe_light"}) {
        for (const std::string& c : cases) {
            std::string expected, snapshot;
            for (int threads : {1, 2, 3}) {
                const std::string command = std::string("run ") + plugin + " " + c +
                                            " -q --set n_shift=6 --threads " +
                                            std::to_string(threads);
                Result r = run(command);
                ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
                const std::string out =
                    c.find("yc48") != std::string::npos ? "out.yc48" : "out.y4m";
                if (threads == 1) expected = read_file(dir_ / out);
                EXPECT_TRUE(!expected.empty() && read_file(dir_ / out) == expected) << command;
                if (c.find("snapshot") == std::string::npos) continue;
                if (threads == 1) snapshot = read_file(dir_ / "snap.png");
                EXPECT_TRUE(!snapshot.empty() && read_file(dir_ / "snap.png") == snapshot)
                    << command;
            }
        }
    }
}

// A file's cuts and noise, read in parts at once, are those of one pass
// (a stream is read in one).
TEST_F(Chains, CutsAndEstimateInPartsEqualOnePass) {
    Result made = run("demo --write-clip long.y4m --clip-size 48x40 --frames 260 -q");
    ASSERT_EQ(made.status, 0) << made.err;
    Result one = run("cuts -i long.y4m --threads 1");
    Result parts = run("cuts -i long.y4m --threads 3");
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(parts.out, one.out);
    EXPECT_EQ(parts.status, 0) << parts.err;
    Result streamed = run("estimate -i - --json", "long.y4m");
    Result file = run("estimate -i long.y4m --json");
    ASSERT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_EQ(file.out, streamed.out);
    EXPECT_EQ(file.status, 0) << file.err;
}

TEST_F(Chains, PartsAndRangedStagesEqualRunsOfTheirFrames) {
    const std::string in = read_file(dir_ / "clip.yc48");
    auto frames = [&](const std::string& bytes, int first, int last) {
        return bytes.substr(first * kFrameBytes, (last - first + 1) * kFrameBytes);
    };
    // --frames of a chain that starts where every stage starts afresh (the
    // clip's start, a marked frame) gives those frames of the whole run, also
    // where a later temporal stage looks past the part's last frame.
    const std::string chain =
        "run Loamwick,Gorsevale -i clip.yc48 --size 48x40 -q --set 2:step_back=4 --mark 6";
    ASSERT_EQ(run(chain + " -o whole.yc48").status, 0);
    const std::string whole = read_file(dir_ / "whole.yc48");
    for (auto [first, last] : {std::pair{0, 3}, std::pair{6, 9}}) {
        const std::string range = std::to_string(first) + "-" + std::to_string(last);
        Result part = run(chain + " -o part.yc48 --frames " + range);
        ASSERT_EQ(part.status, 0) << part.err;
        EXPECT_TRUE(read_file(dir_ / "part.yc48") == frames(whole, first, last)) << range;
    }

    // A stage limited to frames 3-8 is called for those alone, as a run of
    // them would be, and passes the other frames through.
    Result ranged =
        run("run Brackmoor@3-8 -i clip.yc48 --size 48x40 -q -o ranged.yc48 "
            "--set step_back=2");
    ASSERT_EQ(ranged.status, 0) << ranged.err;
    Result alone =
        run("run Brackmoor -i clip.yc48 --size 48x40 -q -o alone.yc48 --frames 3-8 "
            "--set step_back=2");
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_TRUE(read_file(dir_ / "ranged.yc48") ==
                frames(in, 0, 2) + read_file(dir_ / "alone.yc48") + frames(in, 9, 11));
}

TEST_F(Chains, BadChainsAreRefusedBeforeAnyFileIsWritten) {
    const std::string run_on = " -i clip.yc48 --size 48x40 -o o.yc48";
    const std::pair<std::string, std::string> cases[] = {
        {"run Loamwick,Gorsevale" + run_on + " --set 3:n_shift=1",
         "--set 3:n_shift=1: stage 3: stages are 1..2"},
        {"run Loamwick,Gorsevale" + run_on + " --set 0:n_shift=1",
         "--set 0:n_shift=1: stage 0: stages are 1..2"},
        {"run Loamwick" + run_on + " --check 2:x=1", "stage 2: the chain has one stage, 1"},
        {"run Loamwick,Gorsevale" + run_on + " --set 1:n_shift=1.5",
         "n_shift: '1.5' is not an integer"},
        {"run Loamwick,Gorsevale" + run_on + " --set 2:matrixL1=5",
         "stage 2 (Gorsevale): no track"},
        {"run Loamwick,Gorsevale" + run_on + " --set bogus=5", "no stage of the chain has"},
        {"run Loamwick,,Gorsevale" + run_on, "stage 2 names no plug-in"},
        {"run Loamwick@" + run_on, "no frames after '@'"},
        {"run Loamwick@5-2" + run_on, "runs backwards"},
        {"run Loamwick,Gorsevale" + run_on + " --order 1,0", "--order drives a single plug-in"},
        {"run Loamwick,Gorsevale" + run_on + " --preset 2:loud", "--preset takes"},
    };
    for (const auto& [args, message] : cases) {
        Result r = run(args);
        EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << args << "\n" << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "o.yc48")) << args;
    }
}

TEST_F(Ycfilter, CompareGivesPsnrPerPlaneAndOverAllSamples) {
    // 4x2 pixels, 4:2:0: 8 luma and 2 x 2 chroma samples per frame. The test
    // clip's first luma sample is 16 off in both frames; its cr is 4 off in
    // frame 1 only.
    auto clip = [](int luma_off, int cr_off) {
        std::string s = "YUV4MPEG2 W4 H2 F25:1 C420jpeg\n";
        for (int f = 0; f < 2; ++f) {
            std::string frame(12, '\x64');
            frame[0] = static_cast<char>(100 + luma_off);
            if (f == 1) frame[10] = static_cast<char>(100 + cr_off);
            s += "FRAME\n" + frame;
        }
        return s;
    };
    write_file(dir_ / "ref.y4m", clip(0, 0));
    write_file(dir_ / "test.y4m", clip(16, 4));
    write_file(dir_ / "short.y4m", clip(0, 0).substr(0, 31 + 6 + 12));
    Result r = run("compare -i test.y4m -r ref.y4m --json");
    ASSERT_EQ(r.status, 0) << r.err;
    // y: 2 x 256 over 16 samples = 32; cr: 16 over 4 samples = 4; all: 528 / 24 = 22.
    EXPECT_EQ(
        r.out,
        "{\"frames\": 2, \"psnr\": {\"y\": 33.079, \"cb\": null, \"cr\": 42.110, \"all\": "
        "34.707}, \"mse\": {\"y\": 32.000, \"cb\": 0.000, \"cr\": 4.000, \"all\": 22.000}}\n");
    Result shorter = run("compare -i short.y4m -r ref.y4m");
    EXPECT_EQ(shorter.status, 1);
    EXPECT_NE(shorter.err.find("short.y4m: ends after 1 frames"), std::string::npos) << shorter.err;
}

// The documents of --json, byte for byte as the README and --help show them:
// one line, ", " and ": ", a command's fractions with its own decimals,
// estimate's measured frames without spaces. A 64x64 mono clip: a flat
// frame of level 60, four of 180 with noise, 60 again, so cuts at 1 and 5
// and three scenes, the noisy one's sigma as the table shows it.
TEST_F(Ycfilter, JsonDocumentsKeepTheirLayout) {
    std::string clip = "YUV4MPEG2 W64 H64 F25:1 Cmono\n";
    uint32_t seed = 1;
    for (const int level : {60, 180, 180, 180, 180, 60}) {
        clip += "FRAME\n";
        for (int i = 0; i < 64 * 64; ++i) {
            seed = seed * 1664525u + 1013904223u;
            clip += static_cast<char>(level == 60 ? level : level - 8 + (seed >> 28));
        }
    }
    write_file(dir_ / "clip.y4m", clip);
    const Result table = run("estimate -i clip.y4m");
    std::smatch sigma;
    ASSERT_TRUE(std::regex_search(table.out, sigma, std::regex(R"(\n1-4 +([0-9]+\.[0-9][0-9]) )")))
        << table.out;
    const struct {
        std::string command, document;
    } cases[] = {
        {"cuts -i clip.y4m --json", "{\"frames\": 6, \"cuts\": [1, 5]}\n"},
        {"probe -i clip.y4m --json",
         "{\"container\": \"y4m\", \"frames\": 6, \"width\": 64, \"height\": 64, "
         "\"picture\": \"mono limited\", \"interlaced\": false}\n"},
        {"estimate -i clip.y4m --json",
         "{\"scenes\": [{\"first\": 0, \"last\": 0, \"sigma\": [0.00, null, null], "
         "\"frames\": [0], \"change\": 0.00, \"motion\": {\"dx\": 0.00, \"dy\": 0.00, "
         "\"translated\": 0.00, \"residual\": 0.00}}, {\"first\": 1, \"last\": 4, \"sigma\": [" +
             sigma[1].str() +
             ", null, null], \"frames\": [1,3], \"change\": CHANGE, \"motion\": {\"dx\": "
             "0.00, \"dy\": 0.00, \"translated\": 0.00, \"residual\": 0.00}}, {\"first\": 5, "
             "\"last\": 5, "
             "\"sigma\": [0.00, null, null], \"frames\": [5], \"change\": 0.00, \"motion\": "
             "{\"dx\": 0.00, \"dy\": 0.00, \"translated\": 0.00, \"residual\": 0.00}}]}\n"},
        {"compare -i clip.y4m -r clip.y4m --json",
         "{\"frames\": 6, \"psnr\": {\"y\": null, \"all\": null}, \"mse\": {\"y\": 0.000, "
         "\"all\": 0.000}}\n"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.command);
        EXPECT_EQ(r.status, 0) << c.command << "\n" << r.err;
        // The noisy scene's change, a figure of the detector, is taken as
        // given when it has its two decimals.
        std::string document = c.document;
        std::smatch change;
        if (const size_t at = document.find("CHANGE");
            at != std::string::npos &&
            std::regex_search(r.out, change,
                              std::regex(R"(\[1,3\], "change": ([0-9]+\.[0-9][0-9]),)")))
            document.replace(at, 6, change[1].str());
        EXPECT_EQ(r.out, document) << c.command;
    }
}

// run auto and --preset auto: settings from the measured noise, per scene,
// and the explicit command --explain prints for them, which must give the
// same bytes. The clip's two scenes (the demo clip's cut at frame 6) carry
// noise of sigma 3 and 20, so they get different settings.
class Auto : public Ycfilter {
protected:
    void SetUp() override {
        Ycfilter::SetUp();
        for (int sigma : {3, 20}) {
            Result made =
                run("demo --write-clip s" + std::to_string(sigma) +
                    ".y4m --clip-size 64x48 --frames 12 -q --sigma " + std::to_string(sigma));
            ASSERT_EQ(made.status, 0) << made.err;
        }
        // Frames 0-5 of the sigma-3 clip, then 6-11 of the sigma-20 one.
        const std::string a = read_file(dir_ / "s3.y4m"), b = read_file(dir_ / "s20.y4m");
        const size_t header = a.find('\n') + 1, frame = (a.size() - header) / 12;
        ASSERT_EQ(a.size(), b.size());
        write_file(dir_ / "mixed.y4m",
                   a.substr(0, header + 6 * frame) + b.substr(header + 6 * frame));
        Result sub = run("convert -q -i mixed.y4m -o mixed420.y4m --output-format 420");
        ASSERT_EQ(sub.status, 0) << sub.err;
    }
    // Runs the command --explain printed, with our binary for "ycfilter".
    Result run_explained(const std::string& line) {
        EXPECT_EQ(line.rfind("ycfilter run ", 0), 0u) << line;
        return run(line.substr(std::strlen("ycfilter ")));
    }
};

TEST_F(Auto, ExplainedCommandsGiveTheSameBytes) {
    const std::string cases[] = {
        "run auto -i mixed.y4m",
        "run Loamwick --preset auto -i mixed.y4m --threads 2",
        "run Brackmoor --preset auto -i mixed.y4m --set step_back=2",
        // Subsampled: both paths, each with its own chain and settings.
        "run auto -i mixed420.y4m --set chroma:n_shift=2",
        "run Loamwick --preset auto --chroma native -i mixed420.y4m",
    };
    for (const std::string& args : cases) {
        fs::remove(dir_ / "explicit.y4m");
        Result chosen = run(args + " -o auto.y4m -q");
        ASSERT_EQ(chosen.status, 0) << args << "\n" << chosen.err;
        Result explained = run(args + " -o explicit.y4m --explain");
        ASSERT_EQ(explained.status, 0) << args << "\n" << explained.err;
        EXPECT_FALSE(fs::exists(dir_ / "explicit.y4m")) << "--explain filtered";
        // One line per scene on stderr; run auto gives the two scenes stages of
        // their own.
        EXPECT_NE(explained.err.find("auto: frames 0-5: noise"), std::string::npos)
            << explained.err;
        EXPECT_NE(explained.err.find("auto: frames 6-: noise"), std::string::npos) << explained.err;
        if (args == cases[0]) {
            EXPECT_NE(explained.out.find("@0-5"), std::string::npos) << explained.out;
            EXPECT_NE(explained.out.find("@6-"), std::string::npos) << explained.out;
        }
        const bool native = args.find("420") != std::string::npos;
        EXPECT_EQ(explained.out.find("--chroma native --chroma-chain ") != std::string::npos,
                  native)
            << explained.out;
        if (native) {
            EXPECT_NE(explained.out.find("--set chroma:1:"), std::string::npos) << explained.out;
        }
        const std::string line = explained.out.substr(0, explained.out.find('\n'));
        Result again = run_explained(line);
        ASSERT_EQ(again.status, 0) << line << "\n" << again.err;
        EXPECT_TRUE(read_file(dir_ / "explicit.y4m") == read_file(dir_ / "auto.y4m")) << line;
    }
    // --explain needs no -o: the command then names OUT.y4m, and says so.
    Result bare = run("run auto -i mixed.y4m --explain");
    ASSERT_EQ(bare.status, 0) << bare.err;
    Result named = run("run auto -i mixed.y4m -o explicit.y4m --explain");
    EXPECT_EQ(bare.out,
              std::regex_replace(named.out, std::regex(" -o explicit\\.y4m "), " -o OUT.y4m "));
    EXPECT_NE(bare.err.find("ycfilter: auto: no -o given: put the output's name for OUT.y4m\n"),
              std::string::npos)
        << bare.err;
    // From a stream, the noise of its first frames sets the whole clip.
    Result piped = shell("cat mixed.y4m | '" + std::string(BD_YCFILTER) +
                         "' run auto -i - -o - -q > streamed.y4m");
    ASSERT_EQ(piped.status, 0) << piped.err;
    Result explained = run("run auto -i - -o - --explain", "mixed.y4m");
    ASSERT_EQ(explained.status, 0) << explained.err;
    EXPECT_EQ(explained.out.find('@'), std::string::npos) << explained.out;
    const std::string line = explained.out.substr(0, explained.out.find('\n'));
    Result again = shell("'" + std::string(BD_YCFILTER) + "' " + line.substr(9) +
                         " < mixed.y4m > explicit-streamed.y4m");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(read_file(dir_ / "explicit-streamed.y4m") == read_file(dir_ / "streamed.y4m"));
}

TEST_F(Auto, RefusesWhatItCannotDo) {
    const std::pair<std::string, std::string> cases[] = {
        {"run auto -i mixed.y4m -o o.y4m --preset strong", "--preset does not apply"},
        {"run auto -i mixed.y4m -o o.y4m --set 1:n_shift=3", "stages are not known"},
        {"run Loamwick,Gorsevale --preset auto -i mixed.y4m -o o.y4m", "for a chain use run auto"},
        {"run Loamwick -i mixed.y4m -o o.y4m --explain", "--explain shows what run auto"},
    };
    for (const auto& [args, message] : cases) {
        Result r = run(args);
        EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << args << "\n" << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "o.y4m")) << args;
    }
}

TEST_F(Chains, PresetFilesEqualTheirCommandLines) {
    write_file(dir_ / "two.preset",
               "# saved by hand\n[stage]\nplugin = Loamwick\nframes = 0-7\nn_shift = 3\n"
               "matrixL1 = 200\n\n[stage]\n  plugin=Brackmoor  \nstep_back = 2\n"
               "threshold_check = 1\n");
    const std::string io = " -i clip.yc48 --size 48x40 -q --mark 6";
    Result file = run("run --preset-file two.preset -o file.yc48 --set 2:luma_str2=33" + io);
    ASSERT_EQ(file.status, 0) << file.err;
    Result line =
        run("run Loamwick@0-7,Brackmoor -o line.yc48 --set 1:n_shift=3 --set "
            "1:matrixL1=200 --set 2:step_back=2 --check 2:threshold_check=1 --set "
            "2:luma_str2=33" +
            io);
    ASSERT_EQ(line.status, 0) << line.err;
    EXPECT_TRUE(read_file(dir_ / "file.yc48") == read_file(dir_ / "line.yc48"));

    const std::pair<std::string, std::string> bad[] = {
        {"[stage]\nplugin = Loamwick\nn_shift: 3\n", "line 3: 'n_shift: 3' is not of the form"},
        {"n_shift = 3\n", "line 1: a setting before the first [stage]"},
        {"[stage]\nn_shift = 3\n", "stage 1 names no plug-in"},
        {"[stage]\nplugin = Loamwick\nbogus = 3\n", "no track or check box named 'bogus'"},
        {"[stage]\nplugin = Loamwick\nn_shift = 65\n", "n_shift=65 is outside 1..64"},
        {"[filter]\n", "unknown section [filter]"},
        {"# nothing\n", "no [stage]"},
    };
    for (const auto& [text, message] : bad) {
        write_file(dir_ / "bad.preset", text);
        Result r = run("run --preset-file bad.preset -o o.yc48" + io);
        EXPECT_EQ(r.status, 2) << text << "\n" << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << text << "\n" << r.err;
    }
    Result both = run("run Loamwick --preset-file two.preset -o o.yc48" + io);
    EXPECT_NE(both.err.find("give no PLUGIN beside it"), std::string::npos) << both.err;
    Result missing = run("run --preset-file none.preset -o o.yc48" + io);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("none.preset: cannot open"), std::string::npos) << missing.err;
    EXPECT_FALSE(fs::exists(dir_ / "o.yc48"));
}

// --chroma native: the luma through the chain as one path, the chroma planes
// at their own resolution through a chain of their own as the other. The
// clips of Chains, and the same at 16 bits, where a Y4M pipe carries every
// YC value between two processes.
class NativeChroma : public Chains {
protected:
    void SetUp() override {
        Chains::SetUp();
        for (const char* cs : {"420", "420p16", "422p10"}) {
            Result r =
                run(std::string("convert -q -i clip.y4m -o c") + cs + ".y4m --output-format " + cs);
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }
};

TEST_F(NativeChroma, SameBytesForThreadsAndForTheStagesThroughPipes) {
    // Luma stages of both channel maps (the temporal and Loamwick, and the
    // Walsh-Hadamard smoothers), chroma stages of their own.
    const std::string luma[] = {"Brackmoor", "Nettlecombe_light", "Loamwick"};
    const std::string chroma[] = {"Gorsevale", "Loamwick", "Nettlecombe"};
    const std::string sets[] = {"--set luma:step_back=2 --set chroma:step_back=1",
                                "--set luma:n_shift=3 --set chroma:n_shift=2",
                                "--preset luma:strong --set chroma:n_shift=5"};
    std::string pipe, staged;
    for (size_t k = 0; k < 3; ++k) {
        pipe += (k ? " | " : "") + std::string("'") + BD_YCFILTER + "' run " + luma[k] +
                " --chroma native --chroma-chain " + chroma[k] + " -q --mark 6 --threads 2 " +
                sets[k] + (k ? " -i -" : " -i c420p16.y4m") + (k < 2 ? " -o -" : " -o pipe.y4m");
        // "--set luma:X" -> "--set luma:K:X" for the chains.
        std::string s = sets[k];
        for (const char* path : {"luma:", "chroma:"})
            for (size_t at = s.find(path); at != std::string::npos; at = s.find(path, at + 1))
                s.insert(at + std::strlen(path), std::to_string(k + 1) + ":");
        staged += " " + s;
    }
    Result piped = shell(pipe);
    ASSERT_EQ(piped.status, 0) << pipe << "\n" << piped.err;
    const std::string expected = read_file(dir_ / "pipe.y4m");
    ASSERT_NE(expected, read_file(dir_ / "c420p16.y4m"));
    for (int threads : {1, 2, 3}) {
        Result r =
            run("run Brackmoor,Nettlecombe_light,Loamwick --chroma native --chroma-chain "
                "Gorsevale,Loamwick,Nettlecombe -i c420p16.y4m -o chain.y4m -q --mark 6 "
                "--threads " +
                std::to_string(threads) + staged);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(dir_ / "chain.y4m") == expected) << threads << " threads" << staged;
    }
    // The chroma planes do go their own way: the full path differs.
    Result full =
        run("run Brackmoor,Nettlecombe_light,Loamwick -i c420p16.y4m -o full.y4m -q "
            "--mark 6 --threads 2 --set 1:step_back=2 --set 2:n_shift=3");
    ASSERT_EQ(full.status, 0) << full.err;
    EXPECT_NE(read_file(dir_ / "full.y4m"), expected);
}

TEST_F(NativeChroma, UnchangedFramesComeBackAtEveryLayoutDepthAndSize) {
    // Every frame marked: the temporal stage restarts on each and passes it
    // through; the Walsh-Hadamard stage is limited to frames the clip has
    // not, so the luma crosses both channel maps and a restriping unchanged.
    write_file(dir_ / "odd.y4m", make_y4m(" F25:1", 17, 9, 3, 5));
    write_file(dir_ / "odd16.y4m", make_y4m(" F25:1 C420p16", 17, 41, 3, 6, "420", 16));
    write_file(dir_ / "odd422.y4m", make_y4m(" F25:1 C422p10", 33, 50, 3, 7, "422", 10));
    for (const char* clip : {"odd.y4m", "odd16.y4m", "odd422.y4m", "c422p10.y4m", "c420.y4m"}) {
        Result r = run(std::string("run Brackmoor,Nettlecombe_light@100- --chroma native "
                                   "--chroma-chain Gorsevale --mark 0-11 -q -i ") +
                       clip + " -o out.y4m");
        ASSERT_EQ(r.status, 0) << clip << "\n" << r.err;
        EXPECT_TRUE(read_file(dir_ / "out.y4m") == read_file(dir_ / clip)) << clip;
    }
}

TEST_F(NativeChroma, SettingsReachTheirPathAndPresetFilesSayTheSame) {
    Result r =
        run("run Brackmoor,Loamwick --chroma native --chroma-chain Loamwick -i c420.y4m "
            "-o a.y4m --set luma:1:luma_str1=7 --set luma:2:n_shift=5 --set n_shift=9 "
            "--set chroma:matrixL1=77 --preset chroma:light");
    ASSERT_EQ(r.status, 0) << r.err;
    auto line = [&](const std::string& stage) {
        const size_t at = r.err.find("ycfilter: " + stage + ": ");
        return at == std::string::npos ? std::string()
                                       : r.err.substr(at, r.err.find('\n', at) - at);
    };
    const std::string luma1 = line("luma path: stage 1 (Brackmoor)");
    const std::string luma2 = line("luma path: stage 2 (Loamwick)");
    const std::string chroma1 = line("chroma path: Loamwick");
    // The luma path's cb and cr carry luma: the luma strength serves them.
    EXPECT_NE(luma1.find("luma_str1=7 "), std::string::npos) << r.err;
    EXPECT_NE(luma1.find("chroma_str1=7 "), std::string::npos) << r.err;
    EXPECT_NE(luma2.find("n_shift=9 "), std::string::npos) << r.err;  // the later --set wins
    EXPECT_NE(luma2.find("matrixL1=10 "), std::string::npos) << r.err;
    EXPECT_NE(chroma1.find("n_shift=9 "), std::string::npos) << r.err;
    EXPECT_NE(chroma1.find("matrixL1=77 "), std::string::npos) << r.err;

    write_file(dir_ / "paths.preset",
               "[stage]\nplugin = Brackmoor\nluma_str1 = 7\n[stage]\nplugin = Loamwick\n"
               "n_shift = 9\n[chroma stage]\nplugin = Loamwick\nmatrixL1 = 77\n");
    Result file = run("run --preset-file paths.preset -i c420.y4m -o b.y4m -q");
    ASSERT_EQ(file.status, 0) << file.err;
    Result line_run =
        run("run Brackmoor,Loamwick --chroma native --chroma-chain Loamwick -q "
            "-i c420.y4m -o c.y4m --set luma:1:luma_str1=7 --set luma:2:n_shift=9 "
            "--set chroma:matrixL1=77");
    ASSERT_EQ(line_run.status, 0) << line_run.err;
    EXPECT_TRUE(read_file(dir_ / "b.y4m") == read_file(dir_ / "c.y4m"));
}

// --mark auto with --frames starting later: both paths' detectors see the
// frames before the range and find the cuts the whole clip has, no cut at
// the range's start.
TEST_F(NativeChroma, MarkAutoFromALaterFrameFindsTheClipsCuts) {
    std::mt19937 rng(5);
    std::string clip = "YUV4MPEG2 W32 H32 F25:1 Ip A1:1 C420jpeg\n";
    for (int n = 0; n < 10; ++n) {
        clip += "FRAME\n";
        for (int i = 0; i < 32 * 32; ++i)
            clip += static_cast<char>((n < 6 ? 60 : 170) + i % 32 + static_cast<int>(rng() % 9));
        clip += std::string(2 * 16 * 16, static_cast<char>(128));
    }
    write_file(dir_ / "cut.y4m", clip);
    Result cuts = run("cuts -i cut.y4m");
    ASSERT_NE(cuts.out.find("cuts: 6"), std::string::npos) << cuts.out;
    for (const char* chroma : {"full", "native"}) {
        Result r = run(std::string("run Brackmoor --mark auto --frames 3- -i cut.y4m -o o.y4m ") +
                       "--chroma " + chroma);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("scene cuts marked: 6\n"), std::string::npos) << chroma << r.err;
    }
}

TEST_F(NativeChroma, BadCasesGiveOneClearLine) {
    const std::tuple<std::string, int, std::string> cases[] = {
        {"run Loamwick --chroma native -i clip.y4m", 1, "clip.y4m: is 4:4:4"},
        {"run auto --chroma native -i clip.y4m", 1, "clip.y4m: is 4:4:4"},
        {"run Loamwick --chroma native -i clip.yc48 --size 48x40", 1, "is YC48"},
        {"run Loamwick --set chroma:n_shift=3 -i c420.y4m", 2,
         "there is a chroma path only with --chroma native"},
        {"run auto --chroma full --set chroma:n_shift=3 -i c420.y4m", 2, "has no chroma path"},
        {"run Loamwick --set cbcr:n_shift=3 -i c420.y4m", 2,
         "no path 'cbcr' (paths: luma, chroma)"},
        {"run Loamwick --chroma native --set chroma:2:n_shift=3 -i c420.y4m", 2,
         "stage 2: the chroma chain has one stage, 1"},
        {"run Loamwick --chroma native --chroma-chain Brackmoor --set chroma:n_shift=99 -i "
         "c420.y4m",
         2, "chroma path: Brackmoor: n_shift=99 is outside"},
        {"run Loamwick --chroma sideways -i c420.y4m", 2, "--chroma takes native or full"},
        {"run Brackmoor --motion sideways -i c420.y4m", 2, "--motion takes auto or off"},
        {"run Loamwick --chroma native --fields on -i c420.y4m", 2, "--fields splits them"},
        {"run Loamwick --chroma native --output-format 444 -i c420.y4m", 2,
         "writes the input's own format"},
    };
    for (const auto& [args, status, message] : cases) {
        Result r = run(args + " -o o.y4m");
        EXPECT_EQ(r.status, status) << args << "\n" << r.err;
        EXPECT_EQ(count_lines(r.err), 1) << args << "\n" << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << args << "\n" << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "o.y4m")) << args;
    }
    // The tuning page refuses the same before it serves (a timeout in case
    // it would serve).
    const std::tuple<std::string, int, std::string> tune_cases[] = {
        {"Loamwick --chroma native -i clip.y4m", 1, "clip.y4m: is 4:4:4"},
        {"Loamwick --set chroma:n_shift=3 -i c420.y4m", 2,
         "there is a chroma path only with --chroma native"},
        {"auto --chroma full --check chroma:threshold_check=1 -i c420.y4m", 2,
         "there is a chroma path only with --chroma native"},
        {"Loamwick --chroma-chain Brackmoor -i c420.y4m", 2, "give --chroma native"},
        {"Loamwick --chroma native --set chroma:2:n_shift=3 -i c420.y4m", 2,
         "the chroma chain has 1 stage"},
        {"Loamwick --chroma native --chroma-chain Brackmoor --set chroma:n_shift=99 -i c420.y4m", 2,
         "chroma path: Brackmoor: n_shift=99 is outside"},
    };
    for (const auto& [args, status, message] : tune_cases) {
        Result r = shell("timeout 20 '" + std::string(BD_YCFILTER) + "' tune " + args);
        EXPECT_EQ(r.status, status) << args << "\n" << r.err;
        EXPECT_EQ(count_lines(r.err), 1) << args << "\n" << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << args << "\n" << r.err;
    }
}
