// A small deterministic clip for the comparisons of the builds: a textured
// pattern that moves by a few pixels per frame, plus noise from a fixed-seed
// generator, so that the temporal filters see both motion and noise and the
// block filters see edges at every grid offset. The same samples on every
// platform and compiler (integer arithmetic only).
#pragma once

#include <cstdint>
#include <vector>

#include "common/host_abi.h"

namespace bd::test {

// 32-bit xorshift.
struct ClipNoise {
    uint32_t state;
    int next(int amplitude) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<int>(state % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
    }
};

// Frame after frame, rows packed: w * h pixels per frame.
inline std::vector<std::vector<YcPixel>> test_clip(int w, int h, int frames, uint32_t seed) {
    const auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; };
    ClipNoise noise{seed * 2654435761u + 1u};
    std::vector<std::vector<YcPixel>> clip;
    for (int n = 0; n < frames; ++n) {
        std::vector<YcPixel> frame;
        frame.reserve(static_cast<size_t>(w) * h);
        // Frame 3 jumps, so that the motion threshold fires somewhere.
        const int dx = 2 * n + (n >= 3 ? 5 : 0), dy = n;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int u = x + dx, v = y + dy;
                // Checker of 5-pixel squares, a diagonal ramp and a bright bar.
                int luma = ((u / 5 + v / 5) & 1) ? 2600 : 1400;
                luma += ((u * 37 + v * 23) % 400);
                if ((u + 2 * v) % 19 < 3) luma = 3900;
                luma += noise.next(120);
                const int cb = ((u / 7) & 1 ? 600 : -500) + 30 * (v % 9) + noise.next(80);
                const int cr = ((v / 6) & 1 ? -700 : 450) - 20 * (u % 11) + noise.next(80);
                frame.push_back({static_cast<int16_t>(clamp(luma, 0, 4096)),
                                 static_cast<int16_t>(clamp(cb, -2048, 2048)),
                                 static_cast<int16_t>(clamp(cr, -2048, 2048))});
            }
        clip.push_back(std::move(frame));
    }
    return clip;
}

}  // namespace bd::test
