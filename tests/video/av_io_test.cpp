// Video files through FFmpeg's libraries: decoded frames against the same
// frames through a Y4M pipe from the ffmpeg program, and seeking against
// reading in order. The clips are made by ffmpeg in the test's folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "video/av_reader.h"
#include "video/byte_io.h"
#include "video/clip_io.h"
#include "video/seekable_clip.h"

namespace {

namespace fs = std::filesystem;
using namespace bd::video;

class VideoFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ =
            fs::path(BD_TEST_WORKDIR) / (std::string(info->test_suite_name()) + "." + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    // Runs ffmpeg quietly in the test's folder.
    void ffmpeg(const std::string& args) {
        const std::string line = "cd '" + dir_.string() + "' && ffmpeg -v error -y " + args;
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

struct Read {
    std::vector<SourceFrame> frames;
    std::optional<int> announced;  // frames_left() before the first read
};

Read read_all(const std::string& path) {
    InputStream in = InputStream::open(path);
    std::unique_ptr<YcReader> reader = open_reader(in, std::nullopt, std::nullopt);
    Read r;
    r.announced = reader->frames_left();
    SourceFrame f;
    while (reader->read(f)) r.frames.push_back(f);
    return r;
}

bool same_yc(const bd::host::Frame& a, const bd::host::Frame& b) {
    return a.width == b.width && a.height == b.height &&
           std::equal(a.pixels.begin(), a.pixels.end(), b.pixels.begin(), b.pixels.end(),
                      [](const auto& p, const auto& q) {
                          return p.y == q.y && p.cb == q.cb && p.cr == q.cr;
                      });
}

// Each frame decoded in the process equals the frame that ffmpeg writes
// into a Y4M pipe, as pictures and after the conversion to YC. The clips
// are H.264 with B-frames in MP4 (reordered, with an edit list), noisy so
// that every code occurs.
TEST_F(VideoFiles, FramesEqualThoseOfAY4mPipe) {
    for (const std::string pix : {"yuv420p", "yuv420p10le", "yuv422p", "yuv422p10le"}) {
        SCOPED_TRACE(pix);
        ffmpeg(
            "-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 7 -vf noise=alls=30:allf=t "
            "-pix_fmt " +
            pix + " -c:v libx264 -crf 20 -bf 2 -g 4 clip.mp4");
        ffmpeg("-i clip.mp4 -f yuv4mpegpipe -strict -1 clip.y4m");
        const Read lib = read_all(path("clip.mp4"));
        const Read pipe = read_all(path("clip.y4m"));
        ASSERT_EQ(lib.frames.size(), 7u);
        ASSERT_EQ(pipe.frames.size(), 7u);
        EXPECT_EQ(lib.announced, 7);
        for (size_t n = 0; n < 7; ++n) {
            const SourceFrame& a = lib.frames[n];
            const SourceFrame& b = pipe.frames[n];
            ASSERT_TRUE(a.has_original && b.has_original);
            EXPECT_EQ(a.original.format, b.original.format) << n;
            EXPECT_EQ(a.original.planes, b.original.planes) << n;
            EXPECT_TRUE(same_yc(a.yc, b.yc)) << n;
            EXPECT_EQ(a.time.number, static_cast<int>(n));
            EXPECT_TRUE(a.time.known());
        }
    }
}

// Any frame reached by seeking (or by passing over frames) equals the same
// frame read in order, with its time, in MP4 and Matroska, with short GOPs
// and B-frames; a seekable clip (the tuning page's) reads any frame alike.
TEST_F(VideoFiles, SeekingGivesTheFramesReadInOrder) {
    ffmpeg(
        "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 23 -vf noise=alls=20:allf=t "
        "-c:v libx264 -bf 3 -g 6 -keyint_min 6 clip.mp4");
    ffmpeg("-i clip.mp4 -c copy clip.mkv");
    std::mt19937 rng(7);
    for (const std::string name : {"clip.mp4", "clip.mkv"}) {
        SCOPED_TRACE(name);
        std::vector<Picture> pictures;
        std::vector<FrameTime> times;
        {
            InputStream in = InputStream::open(path(name));
            std::unique_ptr<MediaDecoder> media = open_media_decoder(in);
            ASSERT_EQ(media->input().frames, 23);
            Picture p;
            FrameTime t;
            while (media->read(p, t)) {
                pictures.push_back(p);
                times.push_back(t);
            }
        }
        ASSERT_EQ(pictures.size(), 23u);
        for (size_t n = 1; n < times.size(); ++n) EXPECT_GT(times[n].pts, times[n - 1].pts);

        InputStream in = InputStream::open(path(name));
        std::unique_ptr<MediaDecoder> media = open_media_decoder(in);
        std::vector<int> order(23);
        for (int n = 0; n < 23; ++n) order[static_cast<size_t>(n)] = n;
        std::shuffle(order.begin(), order.end(), rng);
        for (int n : order) {
            media->seek(n);
            Picture p;
            FrameTime t;
            ASSERT_TRUE(media->read(p, t)) << n;
            EXPECT_EQ(p.planes, pictures[static_cast<size_t>(n)].planes) << n;
            EXPECT_EQ(t.pts, times[static_cast<size_t>(n)].pts) << n;
            EXPECT_EQ(media->frames_left(), 22 - n);
        }
        // Passing over frames from the start: near ones decoded, far ones sought.
        for (int count : {1, 5, 13, 22, 30}) {
            InputStream again = InputStream::open(path(name));
            std::unique_ptr<MediaDecoder> m = open_media_decoder(again);
            Picture first;
            FrameTime t;
            ASSERT_TRUE(m->read(first, t));
            EXPECT_EQ(m->skip(count), std::min(count, 22)) << count;
            Picture p;
            if (count < 22) {
                ASSERT_TRUE(m->read(p, t)) << count;
                EXPECT_EQ(p.planes, pictures[static_cast<size_t>(count) + 1].planes) << count;
            } else {
                EXPECT_FALSE(m->read(p, t)) << count;
            }
        }
        SeekableClip clip(path(name), std::nullopt, std::nullopt);
        ASSERT_EQ(clip.frames(), 23);
        for (int n : {17, 3, 4, 22, 0}) {
            SourceFrame f;
            clip.read(n, f);
            EXPECT_EQ(f.original.planes, pictures[static_cast<size_t>(n)].planes) << n;
        }
    }
}

}  // namespace
