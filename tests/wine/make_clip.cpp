// Writes a small deterministic raw YC48 clip: headerless little-endian int16
// y, cb, cr per pixel, rows packed, frames one after another. The content is
// a textured pattern that moves by a few pixels per frame, plus noise from a
// fixed-seed generator, so that the temporal filters see both motion and
// noise and the block filters see edges at every grid offset.
//
//   make_clip WIDTH HEIGHT FRAMES SEED OUT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// 32-bit xorshift: the same numbers on every platform and compiler.
struct Noise {
    uint32_t state;
    int next(int amplitude) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<int>(state % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
    }
};

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void put16(std::vector<unsigned char>& out, int v) {
    const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
    out.push_back(static_cast<unsigned char>(u & 0xff));
    out.push_back(static_cast<unsigned char>(u >> 8));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: make_clip WIDTH HEIGHT FRAMES SEED OUT\n");
        return 2;
    }
    const int w = std::atoi(argv[1]), h = std::atoi(argv[2]), frames = std::atoi(argv[3]);
    Noise noise{static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)) * 2654435761u + 1u};
    if (w <= 0 || h <= 0 || frames <= 0) {
        std::fprintf(stderr, "make_clip: bad size or frame count\n");
        return 2;
    }
    std::vector<unsigned char> out;
    out.reserve(static_cast<size_t>(w) * h * frames * 6);
    for (int n = 0; n < frames; ++n) {
        // Frame 3 jumps, so that the motion threshold fires somewhere.
        const int dx = 2 * n + (n >= 3 ? 5 : 0), dy = n;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int u = x + dx, v = y + dy;
                // Checker of 5-pixel squares, a diagonal ramp and a bright bar.
                int luma = ((u / 5 + v / 5) & 1) ? 2600 : 1400;
                luma += ((u * 37 + v * 23) % 400);
                if ((u + 2 * v) % 19 < 3) luma = 3900;
                luma += noise.next(120);
                const int cb = ((u / 7) & 1 ? 600 : -500) + 30 * (v % 9) + noise.next(80);
                const int cr = ((v / 6) & 1 ? -700 : 450) - 20 * (u % 11) + noise.next(80);
                put16(out, clamp(luma, 0, 4096));
                put16(out, clamp(cb, -2048, 2048));
                put16(out, clamp(cr, -2048, 2048));
            }
        }
    }
    std::FILE* f = std::fopen(argv[5], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "make_clip: cannot write %s\n", argv[5]);
        return 1;
    }
    return 0;
}
