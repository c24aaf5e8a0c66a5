// Frames per second of the conversion between Y4M frames and YC frames on
// one thread, each direction, against a plain memory copy of the same bytes
// in the same run:
//   memcpy raw   the frame's file bytes copied (what reading costs at least)
//   memcpy yc    the YC frame's bytes copied (what writing the frame costs)
//   tables       the conversion through tables of every code, by way of a
//                picture of uint16 samples, as it was done before the row
//                kernels (reader: bytes -> picture -> YC; writer: YC ->
//                picture -> bytes)
//   LEVEL        the row kernels from and to the raw bytes, fused
//   read+LEVEL   a Y4M file (in the temporary folder, so in the page cache)
//                read and converted frame by frame, against reading alone
// Times are the thread's processor time (the machine may be shared). Every
// figure is the best of --repeats runs over --frames frames, taken
// round a ring of --ring distinct frames: 8 (the default) do not fit in the
// caches, so the figures are memory's; 1 keeps one frame's buffers, as the
// reader reuses its bytes and a frame's storage comes back to it, and gives
// the arithmetic's.
//
//   convert_bench [--frames N] [--repeats R] [--ring K]
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "transforms/block_filter.h"
#include "video/byte_io.h"
#include "video/y4m.h"
#include "video/yc_convert.h"

namespace {

using namespace bd;
using namespace bd::video;

int g_frames = 300;
int g_repeats = 3;
int kRing = 8;  // --ring

// The thread's own processor time: the machine may be shared, and a
// one-thread figure should not count the time others held the core.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double best_fps(const std::function<void(int)>& one_frame) {
    double best = 0;
    for (int r = 0; r < g_repeats; ++r) {
        const double t0 = thread_seconds();
        for (int i = 0; i < g_frames; ++i) one_frame(i % kRing);
        best = std::max(best, g_frames / (thread_seconds() - t0));
    }
    return best;
}

// Each figure against both copies: the file's bytes and the YC frame's.
double g_copy_raw = 1, g_copy_yc = 1;
void line(const char* what, double fps, double /*unused*/ = 0) {
    std::printf("  %-22s %8.0f fps  %5.2fx memcpy raw  %5.2fx memcpy yc\n", what, fps,
                fps / g_copy_raw, fps / g_copy_yc);
}

// A picture with some structure and noise, so that no value repeats for long.
std::vector<unsigned char> raw_frame(const PictureFormat& f, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> raw(f.frame_bytes());
    const int max_code = (1 << f.bits) - 1;
    for (size_t i = 0; i < raw.size() / f.bytes_per_sample(); ++i) {
        const int v = std::clamp(static_cast<int>((i * 7) % (max_code + 1)) +
                                     static_cast<int>(rng() % 64) - 32,
                                 0, max_code);
        if (f.bits > 8) {
            raw[2 * i] = static_cast<unsigned char>(v & 0xff);
            raw[2 * i + 1] = static_cast<unsigned char>(v >> 8);
        } else {
            raw[i] = static_cast<unsigned char>(v);
        }
    }
    return raw;
}

void bench_format(const char* name, const PictureFormat& f) {
    std::printf("%s: %dx%d, %zu bytes a frame, %zu bytes of YC\n", name, f.width, f.height,
                f.frame_bytes(), static_cast<size_t>(f.width) * f.height * sizeof(YcPixel));
    std::vector<std::vector<unsigned char>> raw(kRing), raw_out(kRing);
    std::vector<host::Frame> yc(kRing);
    std::vector<Picture> pictures(kRing);
    const YcConverter tables(f, nullptr);
    for (int i = 0; i < kRing; ++i) {
        raw[i] = raw_frame(f, static_cast<uint32_t>(i));
        raw_out[i].resize(raw[i].size());
        tables.raw_to_yc(raw[i].data(), yc[i]);
    }
    std::vector<host::Frame> yc_out = yc;
    const size_t yc_bytes = yc[0].pixels.size() * sizeof(YcPixel);

    const double copy_raw = best_fps([&](int i) {
        std::memcpy(raw_out[i].data(), raw[i].data(), raw[i].size());
    });
    const double copy_yc = best_fps([&](int i) {
        std::memcpy(yc_out[i].pixels.data(), yc[i].pixels.data(), yc_bytes);
    });
    g_copy_raw = copy_raw;
    g_copy_yc = copy_yc;
    std::printf(" reader (Y4M bytes -> YC frame)\n");
    line("memcpy raw", copy_raw, copy_raw);
    line("memcpy yc", copy_yc, copy_raw);
    line("tables", best_fps([&](int i) {
             tables.unpack_raw(raw[i].data(), pictures[i]);
             tables.to_yc(pictures[i], yc_out[i]);
         }),
         copy_raw);
    struct Named {
        const char* name;
        const YcRowKernels* kernels;
    };
    std::vector<Named> levels{{"scalar", &yc_row_kernels_scalar()}};
    for (auto [flag, level] : {std::pair{kCpuSse2, "sse2"}, std::pair{kCpuAvx2, "avx2"},
                               std::pair{kCpuAvx512, "avx512"}}) {
        if (const YcRowKernels* k = yc_row_kernels_for(flag)) levels.push_back({level, k});
    }
    for (const Named& l : levels) {
        const YcConverter convert(f, l.kernels);
        line(l.name, best_fps([&](int i) { convert.raw_to_yc(raw[i].data(), yc_out[i]); }),
             copy_raw);
    }

    std::printf(" writer (YC frame -> Y4M bytes)\n");
    line("memcpy raw", copy_raw, copy_raw);
    line("memcpy yc", copy_yc, copy_raw);
    line("tables", best_fps([&](int i) {
             tables.from_yc(yc[i], pictures[i]);
             unsigned char* dst = raw_out[i].data();
             for (int p = 0; p < f.plane_count(); ++p) {
                 const std::vector<uint16_t>& plane = pictures[i].planes[p];
                 if (f.bits > 8) {
                     for (uint16_t s : plane) {
                         *dst++ = static_cast<unsigned char>(s & 0xff);
                         *dst++ = static_cast<unsigned char>(s >> 8);
                     }
                 } else {
                     for (uint16_t s : plane) *dst++ = static_cast<unsigned char>(s);
                 }
             }
         }),
         copy_raw);
    for (const Named& l : levels) {
        const YcConverter convert(f, l.kernels);
        line(l.name, best_fps([&](int i) { convert.yc_to_raw(yc[i], raw_out[i].data()); }),
             copy_raw);
    }

    // Through a file: the reader's own loop, fused, against reading alone.
    const std::string path =
        (std::filesystem::temp_directory_path() / "bd_convert_bench.y4m").string();
    {
        OutputStream out = OutputStream::open(path);
        Y4mHeader header;
        Y4mWriter writer(out, header, f);
        for (int i = 0; i < g_frames; ++i) writer.write_raw(raw[i % kRing].data());
        out.commit();
    }
    auto through_file = [&](const YcConverter* convert) {
        double best = 0;
        std::vector<unsigned char> bytes;
        host::Frame frame;
        for (int r = 0; r < g_repeats; ++r) {
            InputStream in = InputStream::open(path);
            Y4mReader reader(in);
            const double t0 = thread_seconds();
            int n = 0;
            while (reader.read_raw(bytes)) {
                if (convert != nullptr) convert->raw_to_yc(bytes.data(), frame);
                ++n;
            }
            best = std::max(best, n / (thread_seconds() - t0));
        }
        return best;
    };
    std::printf(" reading a file\n");
    const double read_only = through_file(nullptr);
    line("read", read_only, copy_raw);
    const YcConverter best_kernels(f);
    const std::string fused = std::string("read+") + yc_row_kernels().name;
    line(fused.c_str(), through_file(&best_kernels), copy_raw);
    std::filesystem::remove(path);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--frames") == 0) g_frames = std::max(kRing, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--repeats") == 0) g_repeats = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--ring") == 0) kRing = std::max(1, std::atoi(argv[i + 1]));
    }
    std::printf("one thread; best of %d runs of %d frames, a ring of %d\n", g_repeats, g_frames,
                kRing);
    bench_format("720p 4:2:0 8-bit", {1280, 720, ChromaLayout::k420, 8, false});
    bench_format("720p 4:2:0 10-bit", {1280, 720, ChromaLayout::k420, 10, false});
    bench_format("720p 4:4:4 8-bit", {1280, 720, ChromaLayout::k444, 8, false});
    bench_format("1080p 4:2:0 8-bit", {1920, 1080, ChromaLayout::k420, 8, false});
    return 0;
}
