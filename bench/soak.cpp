// Soak run: each plug-in over many 1280x720 frames in the order an editor's
// user produces (runs of consecutive frames broken by random seeks and
// repeats), twice with the same order. Reports the resident memory at the
// start and end of each run and whether the two runs gave the same output
// bytes. Not part of the test suite; a long run takes tens of minutes.
//
//   bd_soak [--frames N] [--plugin NAME] [--threads T] [--seed S]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/session.h"
#include "tests/fuzz/plugin_list.h"

namespace {

using bd::YcPixel;
using bd::host::Frame;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// Distinct pictures behind the clip's frame numbers (frame n shows picture
// n mod kPictures), so that a clip of 10 000 frames needs no 55 GB.
constexpr int kPictures = 12;

// A clip of `count` frames made of a few pictures: a gradient that moves a
// little from picture to picture plus noise, all in the host's nominal range.
class SyntheticSource : public bd::host::FrameSource {
public:
    SyntheticSource(int count, uint32_t seed) : count_(count) {
        std::mt19937 rng(seed);
        for (int k = 0; k < kPictures; ++k) {
            Frame f(kWidth, kHeight);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    int noise = static_cast<int>(rng() % 129) - 64;
                    int luma = ((x + 3 * k) * 3 + y * 2) % 3600 + 200 + noise;
                    f.at(x, y) = {static_cast<int16_t>(luma),
                                  static_cast<int16_t>((x - 640) * 2 + noise / 2),
                                  static_cast<int16_t>((y - 360) * 4 - noise / 2)};
                }
            pictures_.push_back(std::move(f));
        }
    }
    int width() const override { return kWidth; }
    int height() const override { return kHeight; }
    int frame_count(int) override { return count_; }
    const Frame& frame(int n) override { return pictures_[static_cast<size_t>(n % kPictures)]; }

private:
    int count_;
    std::vector<Frame> pictures_;
};

// N frame numbers: runs of 1..60 consecutive frames, each run starting at a
// random frame, now and then a repeat of the last frame.
std::vector<int> seek_order(int frames, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int> order;
    int n = 0;
    while (static_cast<int>(order.size()) < frames) {
        int run = 1 + static_cast<int>(rng() % 60);
        for (int i = 0; i < run && n < frames && static_cast<int>(order.size()) < frames; ++i)
            order.push_back(n++);
        if (rng() % 8 == 0 && !order.empty()) order.push_back(order.back());
        n = static_cast<int>(rng() % static_cast<uint32_t>(frames));
    }
    order.resize(static_cast<size_t>(frames));
    return order;
}

uint64_t hash_frame(const Frame& f) {
    // FNV-1a over the samples.
    uint64_t h = 1469598103934665603ull;
    for (const YcPixel& p : f.pixels)
        for (int16_t s : {p.y, p.cb, p.cr}) {
            h = (h ^ static_cast<uint16_t>(s)) * 1099511628211ull;
        }
    return h;
}

double resident_mb() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    long size = 0, resident = 0;
    int got = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    if (got != 2) return -1;
    return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

struct RunResult {
    std::vector<uint64_t> hashes;
    double seconds = 0;
    double rss_start = 0, rss_end = 0;
};

RunResult run_once(const bd::test::LinkedPlugin& lp, SyntheticSource& source,
                   const std::vector<int>& order, int threads) {
    RunResult r;
    r.rss_start = resident_mb();
    auto plugin = bd::host::Plugin::from_table(lp.table(), lp.name);
    bd::host::Session session(*plugin, threads);
    session.set_source(source);
    auto t0 = std::chrono::steady_clock::now();
    for (int n : order) r.hashes.push_back(hash_frame(session.process(n)));
    session.finish();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.rss_end = resident_mb();
    return r;
}

int usage() {
    std::fprintf(stderr, "usage: bd_soak [--frames N] [--plugin NAME] [--threads T] [--seed S]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 10000, threads = 0;
    uint32_t seed = 1;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        if (a == "--frames") frames = std::atoi(argv[++i]);
        else if (a == "--threads") threads = std::atoi(argv[++i]);
        else if (a == "--seed") seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--plugin") only = argv[++i];
        else return usage();
    }
    if (frames < 1) return usage();

    SyntheticSource source(frames, seed);
    const std::vector<int> order = seek_order(frames, seed);
    std::printf("%d calls of 1280x720 per run, seed %u; resident memory %.1f MB before any run\n",
                frames, seed, resident_mb());
    int failures = 0;
    bool any = false;
    for (const auto& lp : bd::test::linked_plugins()) {
        if (!only.empty() && only != lp.name) continue;
        any = true;
        try {
            RunResult a = run_once(lp, source, order, threads);
            RunResult b = run_once(lp, source, order, threads);
            int differing = 0, first = -1;
            for (size_t i = 0; i < a.hashes.size(); ++i)
                if (a.hashes[i] != b.hashes[i]) {
                    if (first < 0) first = static_cast<int>(i);
                    ++differing;
                }
            std::printf("%-18s %7.1f frames/s  rss %.1f -> %.1f MB (run 1), %.1f -> %.1f MB (run 2)  "
                        "%s\n",
                        lp.name, frames / a.seconds, a.rss_start, a.rss_end, b.rss_start, b.rss_end,
                        differing == 0 ? "runs identical" : "RUNS DIFFER");
            if (differing) {
                std::printf("  %d of %d outputs differ, first at call %d (frame %d)\n", differing,
                            frames, first, order[static_cast<size_t>(first)]);
                ++failures;
            }
        } catch (const std::exception& e) {
            std::printf("%-18s FAILED: %s\n", lp.name, e.what());
            ++failures;
        }
    }
    if (!any) {
        std::fprintf(stderr, "bd_soak: no plug-in named '%s'\n", only.c_str());
        return 2;
    }
    return failures ? 1 : 0;
}
