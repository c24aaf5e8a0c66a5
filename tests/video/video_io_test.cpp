// Option parsers, Y4M headers, the YC conversion, the streaming source and
// the hand-off between the reader, writer and filter threads.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "cli/arg_parse.h"
#include "video/clip_io.h"
#include "video/handoff.h"
#include "video/stream_source.h"
#include "video/y4m.h"
#include "video/yc_convert.h"

namespace bd::cli {
using namespace bd::video;
namespace {

// ---- parsers ----

TEST(ArgParse, FrameLists) {
    // Ranges expand inclusively and items keep their order and duplicates, so "0-3,12,11" gives
    // six numbers.
    EXPECT_EQ(parse_frame_list("0-3,12,11"), (std::vector<int>{0, 1, 2, 3, 12, 11}));
    // Spaces around items are allowed, a range with equal ends gives one number, and the repeated
    // 5 stays.
    EXPECT_EQ(parse_frame_list(" 5 , 5,2-2"), (std::vector<int>{5, 5, 2}));
    // Empty items, reversed or open ranges, negatives, hexadecimal, fractions and numbers beyond
    // int must all raise ArgError.
    for (const char* bad : {"", ",", "1,", "1,,2", "a", "3-1", "-1", "1-", "1-2-3", "0x10",
                            "99999999999", "0-100000000000", "1.5"}) {
        EXPECT_THROW(parse_frame_list(bad), ArgError) << "'" << bad << "'";
    }
    // A list that would expand to more than kMaxListLength numbers.
    EXPECT_THROW(parse_frame_list("0-100000000"), ArgError);
}

TEST(ArgParse, RangesAssignmentsSizes) {
    FrameRange r = parse_frame_range("3-7");
    EXPECT_EQ(r.first, 3);
    EXPECT_EQ(r.last, 7);
    // An open end leaves last empty, so "4-" means from frame 4 to the end of the clip.
    r = parse_frame_range("4-");
    EXPECT_EQ(r.first, 4);
    EXPECT_FALSE(r.last);
    // A single number is no range here, unlike in a frame list.
    for (const char* bad : {"", "4", "7-3", "-3", "a-b"})
        EXPECT_THROW(parse_frame_range(bad), ArgError) << bad;

    // The name is the text before '=' and the value an int that may carry a sign.
    Assignment a = parse_assignment("n_shift=-12");
    EXPECT_EQ(a.name, "n_shift");
    EXPECT_EQ(a.value, -12);
    EXPECT_EQ(parse_assignment("x=+3").value, 3);
    // A missing name or value, trailing characters, a value beyond int or a doubled sign are
    // refused.
    for (const char* bad : {"n_shift", "=3", "x=", "x=3a", "x=99999999999", "x=--1"}) {
        EXPECT_THROW(parse_assignment(bad), ArgError) << bad;
    }

    Size s = parse_size("640x360");
    EXPECT_EQ(s.width, 640);
    EXPECT_EQ(s.height, 360);
    // The separator may be 'x' or 'X', and 16384 is the largest side accepted since 16385 is
    // refused.
    EXPECT_EQ(parse_size("16384X1").width, 16384);
    // "0x10" fails as a zero width, not as hexadecimal; a third dimension is refused too.
    for (const char* bad : {"", "640", "640x", "x360", "0x10", "16385x1", "-4x4", "4x4x4"}) {
        EXPECT_THROW(parse_size(bad), ArgError) << bad;
    }
}

// ---- Y4M headers ----

TEST(Y4mHeader, ParsesFormats) {
    struct Case {
        const char* line;
        ChromaLayout chroma;
        int bits;
        bool full;
        bool interlaced;
    };
    // Without a C tag the format is 4:2:0 at 8 bits; It, Ib and Im count as interlaced and Ip does
    // not; unknown X tags and doubled spaces are ignored.
    const Case cases[] = {
        {"YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG", ChromaLayout::k420, 8, false,
         false},
        {"YUV4MPEG2 W64 H48", ChromaLayout::k420, 8, false, false},
        {"YUV4MPEG2 W64 H48 C420mpeg2 It", ChromaLayout::k420, 8, false, true},
        {"YUV4MPEG2 W64 H48 C420paldv", ChromaLayout::k420, 8, false, false},
        {"YUV4MPEG2 W64 H48 C422 XCOLORRANGE=FULL", ChromaLayout::k422, 8, true, false},
        {"YUV4MPEG2 W64 H48 C444 Ib", ChromaLayout::k444, 8, false, true},
        {"YUV4MPEG2 W64 H48 Cmono", ChromaLayout::kMono, 8, false, false},
        {"YUV4MPEG2 W64 H48 C420p10 XCOLORRANGE=LIMITED", ChromaLayout::k420, 10, false, false},
        {"YUV4MPEG2 W64 H48 C422p12", ChromaLayout::k422, 12, false, false},
        {"YUV4MPEG2 W64 H48 C444p16 XFOO=1", ChromaLayout::k444, 16, false, false},
        {"YUV4MPEG2 W64 H48 Cmono16", ChromaLayout::kMono, 16, false, false},
        {"YUV4MPEG2  W1  H16384 C420p9 Im", ChromaLayout::k420, 9, false, true},
    };
    for (const Case& c : cases) {
        Y4mHeader h = parse_y4m_header(c.line, "in");
        EXPECT_EQ(h.format.chroma, c.chroma) << c.line;
        EXPECT_EQ(h.format.bits, c.bits) << c.line;
        EXPECT_EQ(h.format.full_range, c.full) << c.line;
        EXPECT_EQ(h.interlaced, c.interlaced) << c.line;
    }
}

TEST(Y4mHeader, RefusesBadHeaders) {
    const std::pair<const char*, const char*> cases[] = {
        {"YUV4MPEG W64 H48", "not a YUV4MPEG2 stream"},
        {"YUV4MPEG2X W64 H48", "not a YUV4MPEG2 stream"},
        {"YUV4MPEG2 W64", "without width or height"},
        {"YUV4MPEG2 W64 H48 C411", "in: unknown colour space 'C411'"},
        {"YUV4MPEG2 W64 H48 C420p11", "unknown colour space"},
        {"YUV4MPEG2 W64 H48 C444alpha", "unknown colour space"},
        {"YUV4MPEG2 W16385 H48", "width 16385 is outside 1..16384"},
        {"YUV4MPEG2 W64 H99999999999", "height 99999999999 is outside"},
        {"YUV4MPEG2 W0 H48", "outside"},
        {"YUV4MPEG2 Wx H48", "bad width"},
        {"YUV4MPEG2 W64 H48 XCOLORRANGE=ODD", "unknown colour range"},
    };
    // Only FileError is caught: a header that parses adds a failure, and any other exception type
    // escapes and fails the test.
    for (const auto& [line, message] : cases) {
        try {
            parse_y4m_header(line, "in");
            ADD_FAILURE() << line;
        } catch (const FileError& e) {
            // Only a fragment of the message must appear; "in: unknown colour space" shows that
            // the name given as second argument opens the message.
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos)
                << line << " -> " << e.what();
        }
    }
}

TEST(Y4mHeader, WritesBackTheSameTagsAndAdjustsChanges) {
    const std::string line =
        "YUV4MPEG2 W64 H48 F30000:1001 It A128:117 C420jpeg XYSCSS=420JPEG XFOO=bar";
    Y4mHeader h = parse_y4m_header(line, "in");
    // An unchanged format writes the header back word for word, tags in their order and unknown X
    // tags included, followed by a newline.
    EXPECT_EQ(format_y4m_header(h, h.format), line + "\n");

    PictureFormat f = h.format;
    f.bits = 10;
    f.full_range = true;
    // Changing depth and range replaces the C tag with C420p10, drops XYSCSS, keeps XFOO and
    // appends XCOLORRANGE=FULL at the end.
    EXPECT_EQ(format_y4m_header(h, f),
              "YUV4MPEG2 W64 H48 F30000:1001 It A128:117 C420p10 XFOO=bar XCOLORRANGE=FULL\n");

    Y4mHeader bare = parse_y4m_header("YUV4MPEG2 W8 H6", "in");
    // A header that had no C tag gets none back while the format keeps the default 4:2:0 at 8
    // bits.
    EXPECT_EQ(format_y4m_header(bare, bare.format), "YUV4MPEG2 W8 H6\n");
    f = bare.format;
    f.chroma = ChromaLayout::kMono;
    EXPECT_EQ(format_y4m_header(bare, f), "YUV4MPEG2 W8 H6 Cmono\n");
    // A default-constructed header writes the rate and the colour space explicitly, as F25:1 and
    // C420jpeg.
    EXPECT_EQ(format_y4m_header(Y4mHeader{}, bare.format), "YUV4MPEG2 W8 H6 F25:1 C420jpeg\n");
}

TEST(Y4mHeader, OutputColourSpaceNames) {
    // Short names and pixel-format names with a yuv or gray prefix and an le suffix map to the
    // same layouts and depths; a bare layout means 8 bits.
    const std::pair<const char*, ColorSpace> cases[] = {
        {"420p10", {ChromaLayout::k420, 10}},    {"444", {ChromaLayout::k444, 8}},
        {"yuv420p", {ChromaLayout::k420, 8}},    {"yuv422p10le", {ChromaLayout::k422, 10}},
        {"gray16le", {ChromaLayout::kMono, 16}}, {"mono", {ChromaLayout::kMono, 8}},
    };
    for (const auto& [name, cs] : cases) {
        auto got = parse_colorspace_name(name);
        ASSERT_TRUE(got) << name;
        EXPECT_EQ(*got, cs) << name;
    }
    // An unknown colour space gives an empty result here, while parse_output_format raises
    // ArgError for "411".
    EXPECT_FALSE(parse_colorspace_name("rgb24"));
    EXPECT_THROW(parse_output_format("411"), ArgError);
    EXPECT_EQ(parse_output_format("YC48").kind, FileKind::kYc48);
    // A colour space leaves the kind to the output's name; a container names it.
    EXPECT_FALSE(parse_output_format("420p10").kind);
    for (const char* name : {"mkv", "Matroska", "mp4"}) {
        const OutputFormat f = parse_output_format(name);
        EXPECT_EQ(f.kind, FileKind::kMedia) << name;
        // Among the three names only "mp4" has 'p' at index 1, so the others must give "matroska"
        // whatever their case.
        EXPECT_EQ(f.container, name[1] == 'p' ? "mp4" : "matroska") << name;
    }
    EXPECT_THROW(parse_output_format("wav"), ArgError);  // no video in it
}

// ---- sample maps ----

TEST(YcConvert, NominalPoints) {
    for (int bits : {8, 10, 12, 16}) {
        // s scales the 8-bit points: at 10 bits s = 4, so code 64 maps to 0 and code 940 to 4096.
        const int s = 1 << (bits - 8);
        SampleMap luma = SampleMap::luma(bits, false);
        SampleMap chroma = SampleMap::chroma(bits, false);
        EXPECT_EQ(luma.to_yc(16 * s), 0) << bits;
        EXPECT_EQ(luma.to_yc(235 * s), 4096) << bits;
        EXPECT_EQ(chroma.to_yc(16 * s), -2048) << bits;
        EXPECT_EQ(chroma.to_yc(128 * s), 0) << bits;
        EXPECT_EQ(chroma.to_yc(240 * s), 2048) << bits;
        EXPECT_EQ(luma.from_yc(4096), 235 * s) << bits;
        // The largest int16 clamps to the depth's top code: at 10 bits 255 * 4 + 3 = 1023.
        EXPECT_EQ(luma.from_yc(32767), 255 * s + s - 1) << bits;  // clamped to the top code
        EXPECT_EQ(luma.from_yc(-32768), 0) << bits;
        // Full range spreads 0..max_code over 0..4096 instead of 16..235.
        SampleMap full = SampleMap::luma(bits, true);
        EXPECT_EQ(full.to_yc(0), 0) << bits;
        EXPECT_EQ(full.to_yc((1 << bits) - 1), 4096) << bits;
    }
}

// Up to 12 bits every code comes back: the forward map is injective and the
// backward map its left inverse. Checked for every code of every depth.
TEST(YcConvert, ExactUpToTwelveBits) {
    for (int bits : {8, 9, 10, 12}) {
        for (bool full : {false, true}) {
            for (SampleMap m : {SampleMap::luma(bits, full), SampleMap::chroma(bits, full)}) {
                // Each YC value must exceed the one before, which makes the map injective, and
                // from_yc must return the code it came from.
                int previous = INT32_MIN;
                for (int c = 0; c <= m.max_code; ++c) {
                    const int yc = m.to_yc(c);
                    ASSERT_GT(yc, previous) << bits << " bits, code " << c;
                    ASSERT_GE(yc, INT16_MIN);
                    ASSERT_LE(yc, INT16_MAX);
                    ASSERT_EQ(m.from_yc(yc), c) << bits << " bits, full " << full << ", code " << c;
                    previous = yc;
                }
            }
        }
    }
}

// From 13 bits on the map cannot be injective onto 0..4096; it stays
// monotonic, and the backward map lands within one YC step of the code.
TEST(YcConvert, SixteenBitsIsMonotonicAndNearest) {
    for (bool full : {false, true}) {
        for (SampleMap m : {SampleMap::luma(16, full), SampleMap::chroma(16, full)}) {
            int previous = INT32_MIN;
            // A stride of 7 samples the 65536 codes; from_yc of an image value must map back onto
            // that same value.
            for (int c = 0; c <= m.max_code; c += 7) {
                const int yc = m.to_yc(c);
                ASSERT_GE(yc, previous);
                ASSERT_EQ(m.to_yc(m.from_yc(yc)), yc) << c;
                previous = yc;
            }
        }
    }
}

// Every sample is masked to the depth, so no code exceeds max_code; only the first plane_count
// planes are filled.
Picture random_picture(const PictureFormat& f, uint32_t seed) {
    std::mt19937 rng(seed);
    Picture p;
    p.allocate(f);
    for (int plane = 0; plane < f.plane_count(); ++plane) {
        for (uint16_t& v : p.planes[plane]) v = static_cast<uint16_t>(rng() & ((1u << f.bits) - 1));
    }
    return p;
}

struct Layout {
    ChromaLayout chroma;
    int bits;
    bool full;
};
// Depths above 12 bits are included, where the exact round trip needs the original picture.
const Layout kLayouts[] = {
    {ChromaLayout::k420, 8, false},  {ChromaLayout::k420, 8, true},
    {ChromaLayout::k422, 8, false},  {ChromaLayout::k444, 8, true},
    {ChromaLayout::kMono, 8, false}, {ChromaLayout::k420, 9, false},
    {ChromaLayout::k420, 10, false}, {ChromaLayout::k422, 10, true},
    {ChromaLayout::k444, 12, false}, {ChromaLayout::k422, 14, false},
    {ChromaLayout::k444, 16, false}, {ChromaLayout::k420, 16, true},
    {ChromaLayout::kMono, 16, true},
};

// Picture -> YC -> picture gives back every sample, for every layout, depth
// and range, on odd sizes (partial chroma blocks at the edges). Up to 12 bits
// without the original picture; above, with it.
TEST(YcConvert, PictureRoundTripIsExact) {
    for (const Layout& l : kLayouts) {
        // A 9x7 picture leaves partial chroma blocks at the right and bottom edges.
        PictureFormat f{9, 7, l.chroma, l.bits, l.full};
        Picture in = random_picture(f, 42u + l.bits);
        YcConverter convert(f);
        host::Frame yc;
        convert.to_yc(in, yc);
        Picture out;
        convert.from_yc(yc, out, l.bits <= 12 ? nullptr : &in);
        // All three planes are compared even for mono, so its unused planes must also come back as
        // allocate left them.
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(out.planes[p], in.planes[p]) << l.bits << " bits, plane " << p;
        // A frame whose storage was handed on takes the next picture anew.
        host::Frame kept = std::move(yc);
        convert.to_yc(in, yc);
        EXPECT_EQ(yc, kept);
    }
}

// A changed frame is written from the YC values, not from the original;
// at 4:4:4 without the original each sample maps on its own.
TEST(YcConvert, ChangedSamplesFollowTheFilter) {
    const struct {
        ChromaLayout chroma;
        int bits;
        bool with_original;
    } cases[] = {{ChromaLayout::k420, 16, true}, {ChromaLayout::k444, 8, false}};
    for (const auto& c : cases) {
        // A 4x2 picture has 8 luma samples, which is the size the expected luma plane below uses.
        PictureFormat f{4, 2, c.chroma, c.bits, false};
        const int s = 1 << (c.bits - 8);
        Picture in = random_picture(f, 7);
        YcConverter convert(f);
        host::Frame yc;
        convert.to_yc(in, yc);
        // Every luma value becomes 4096 and every Cb value 0, while Cr keeps what to_yc gave.
        for (YcPixel& p : yc.pixels) {
            p.y = 4096;
            p.cb = 0;
        }
        const bool full_chroma = c.chroma == ChromaLayout::k444;
        // At 4:4:4 one Cr value is moved to -2048, the bottom of chroma, which at 8 bits limited
        // range is code 16.
        if (full_chroma) yc.pixels[1].cr = -2048;
        Picture out;
        convert.from_yc(yc, out, c.with_original ? &in : nullptr);
        const size_t chroma = in.planes[1].size();
        // 4096 gives the top luma code 235 * s: 60160 at 16 bits.
        EXPECT_EQ(out.planes[0], PlaneSamples(8, static_cast<uint16_t>(235 * s))) << c.bits;
        EXPECT_EQ(out.planes[1], PlaneSamples(chroma, static_cast<uint16_t>(128 * s)));
        // Cr that was not touched must keep its input codes, from the original at 4:2:0 and by the
        // map alone at 4:4:4.
        PlaneSamples cr = in.planes[2];
        if (full_chroma) cr[1] = 16;
        EXPECT_EQ(out.planes[2], cr);
    }
}

// Codes above the depth's maximum (stray bits in a 10-bit file) map like the
// maximum; an unchanged frame still gives them back.
TEST(YcConvert, StrayCodesAboveTheDepth) {
    PictureFormat f{2, 1, ChromaLayout::k444, 10, false};
    Picture in;
    in.allocate(f);
    // 65535 is far above the 10-bit maximum of 1023.
    in.planes[0] = {1023, 65535};
    in.planes[1] = {2000, 512};
    in.planes[2] = {512, 512};
    YcConverter convert(f);
    host::Frame yc;
    convert.to_yc(in, yc);
    // The stray luma code 65535 must give the same YC value as 1023.
    EXPECT_EQ(yc.pixels[0].y, yc.pixels[1].y);
    // The Cb code 2000, also above the maximum, must map like 1023.
    EXPECT_EQ(yc.pixels[0].cb, SampleMap::chroma(10, false).to_yc(1023));
    Picture out;
    convert.from_yc(yc, out, &in);
    EXPECT_EQ(out.planes, in.planes);
    // Without the original the stray luma sample comes back as the top code 1023.
    convert.from_yc(yc, out);
    EXPECT_EQ(out.planes[0], (PlaneSamples{1023, 1023}));
}

// ---- streaming source ----

class CountingReader : public YcReader {
public:
    // Each read yields a 2x1 frame whose first luma value is its index; it throws FileError when
    // the index reaches fail_at and returns false once frames have been read.
    CountingReader(int frames, int fail_at = -1) : frames_(frames), fail_at_(fail_at) {}
    int width() const override { return 2; }
    int height() const override { return 1; }
    bool read(SourceFrame& out) override {
        // The fault is thrown before the end check and without advancing next_, so frame fail_at
        // is never produced.
        if (next_ == fail_at_) throw FileError("clip", "truncated frame " + std::to_string(next_));
        if (next_ == frames_) return false;
        out.yc = host::Frame(2, 1);
        out.yc.pixels[0].y = static_cast<int16_t>(next_++);
        return true;
    }
    // No count is known ahead, so the source can learn the length only by reading.
    std::optional<int> frames_left() override { return {}; }
    // Public so that tests can see how many frames the source has pulled.
    int next_ = 0;

private:
    int frames_;
    int fail_at_;
};

TEST(StreamFrameSource, ReadsOnDemandAndKeepsAWindow) {
    CountingReader reader(10);
    StreamFrameSource source(reader);
    // frame_count(n) reads until frame n exists: asking for 5 yields 6 frames and leaves the
    // reader at 6.
    EXPECT_EQ(source.frame_count(0), 1);
    EXPECT_EQ(source.frame_count(5), 6);
    EXPECT_EQ(reader.next_, 6);
    EXPECT_EQ(source.frame(3).pixels[0].y, 3);

    source.keep_from(2);
    // The floor kept from 2 limits the release to frames below 2, so frame 2 must still be there.
    source.release_before(4);  // limited by the floor
    EXPECT_EQ(source.frame(2).pixels[0].y, 2);
    source.keep_from(4);
    // Raising the floor to 4 lets the release drop frame 3, and asking for it then throws
    // HostError.
    source.release_before(4);
    EXPECT_THROW(source.frame(3), host::HostError);
    EXPECT_EQ(source.frame(9).pixels[0].y, 9);
    // Frames are read on demand up to the end; a count asked beyond it stops at 10 and marks the
    // source at its end.
    EXPECT_EQ(source.frame_count(100), 10);
    EXPECT_TRUE(source.at_end());
    EXPECT_FALSE(source.error());
    EXPECT_THROW(source.frame(10), host::HostError);
}

TEST(StreamFrameSource, AReadFaultEndsTheStreamAndIsKept) {
    CountingReader reader(10, 4);
    StreamFrameSource source(reader);
    // The fault at frame 4 ends the stream: the count asked for 8 gives the 4 frames read before
    // it.
    EXPECT_EQ(source.frame_count(8), 4);
    ASSERT_TRUE(source.error());
    // The fault is kept as an exception pointer and rethrows as the FileError the reader raised,
    // while earlier frames stay readable.
    EXPECT_THROW(std::rethrow_exception(source.error()), FileError);
    EXPECT_EQ(source.frame(3).pixels[0].y, 3);
}

// ---- hand-off between threads ----

TEST(Handoff, ItemsArriveInOrderThenTheProducersFault) {
    // A depth of 2 lets the producer run at most two items ahead of the consumer.
    Handoff<std::vector<int>> queue(2);
    std::thread producer([&] {
        // wait_for_room returning false ends the producer early; here the consumer never stops it.
        for (int n = 0; n < 500 && queue.wait_for_room(); ++n) {
            std::vector<int> item = queue.spare();  // reused storage: overwrite it all
            item.assign(3, n);
            queue.push(std::move(item));
        }
        // The fault is set before close, yet pop must hand out all 500 items before reporting the
        // end.
        queue.fail(std::make_exception_ptr(std::runtime_error("read fault")));
        queue.close();
    });
    std::vector<int> item;
    int expected = 0;
    while (queue.pop(item)) {
        ASSERT_EQ(item, std::vector<int>(3, expected));
        ++expected;
        // Releasing an item returns its storage, which spare can give back to the producer.
        queue.release(std::move(item));
    }
    producer.join();
    EXPECT_EQ(expected, 500);  // every item before the fault
    // The fault is taken only once; a second take gives an empty pointer.
    EXPECT_TRUE(queue.take_error());
    EXPECT_FALSE(queue.take_error());  // raised once
}

TEST(Handoff, AProducerWaitingForRoomEndsOnStopOrAConsumerFault) {
    for (const bool by_fault : {false, true}) {
        Handoff<int> queue(2);
        int pushed = 0;
        std::thread producer([&] {
            while (queue.wait_for_room()) queue.push(pushed++);
        });
        int first = -1;
        // The popped item is never released, so it keeps counting against the depth of 2.
        ASSERT_TRUE(queue.pop(first));  // taken and never released: in flight
        // Time for the producer to fill what room there is (a correct queue
        // never lets it past the depth, however long it runs).
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (by_fault)
            queue.fail(std::make_exception_ptr(std::runtime_error("write fault")));
        else
            queue.stop();
        producer.join();  // would hang if the wait missed either
        EXPECT_EQ(first, 0);
        // The unreleased item occupies part of the depth, so no more than two pushes can complete
        // before the producer blocks in wait_for_room.
        EXPECT_LE(pushed, 2) << "more in flight than the depth";
        // Only fail leaves an error behind; stop ends the wait without one.
        EXPECT_EQ(static_cast<bool>(queue.error()), by_fault);
    }
}

}  // namespace
}  // namespace bd::cli
