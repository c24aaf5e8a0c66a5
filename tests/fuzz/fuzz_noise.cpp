// The noise estimate (analysis/noise_estimate.h) on arbitrary pictures: any
// size from 1x1, any chroma layout, depth 8 to 16, full or limited range,
// any sample values (also above the depth's maximum), and raw YC48 frames
// with any values; one picture alone and a short clip through the per-scene
// estimate. Every sigma is absent or a finite number >= 0 (absent for the
// chroma of mono), and the scenes tile the clip: consecutive, each measured
// frame inside its scene, in ascending order, the change finite and >= 0.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "analysis/noise_estimate.h"
#include "tests/fuzz/frame_bytes.h"

namespace {

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "fuzz_noise: %s\n", what.c_str());
    std::abort();
}

void check_sigmas(const bd::analysis::PlaneSigmas& s, int planes, const char* where) {
    for (int p = 0; p < 3; ++p) {
        if (!s[p]) continue;
        if (p >= planes) finding(std::string(where) + ": a sigma for a plane the input lacks");
        if (!std::isfinite(*s[p]) || *s[p] < 0)
            finding(std::string(where) + ": sigma " + std::to_string(*s[p]) + " of plane " +
                    std::to_string(p));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace bd;
    test::FrameBytes in(data, size);
    const bool yc48 = in.byte() % 4 == 0;
    const int frames = 1 + in.byte() % 6;
    const bool in_range = in.byte() & 1;
    const video::PictureFormat f = in.format(320);

    analysis::ClipEstimateSettings settings;
    settings.max_per_scene = 2 + in.byte() % 4;
    settings.first_stride = 1 + in.byte() % 3;
    analysis::ClipNoiseEstimator clip(settings);
    for (int n = 0; n < frames; ++n) {
        video::SourceFrame frame;
        if (yc48) {
            in.fill(frame.yc, f.width, f.height);
        } else {
            in.fill(frame.original, f, in_range);
            frame.has_original = true;
            if (n == 0)
                check_sigmas(analysis::estimate_noise(frame.original), f.plane_count(),
                             "estimate_noise");
        }
        clip.push(frame);
    }
    const std::vector<analysis::SceneNoise> scenes = clip.finish();
    int next = 0;
    for (const analysis::SceneNoise& s : scenes) {
        if (s.first != next || s.last < s.first) finding("scenes do not tile the clip");
        next = s.last + 1;
        check_sigmas(s.sigma, yc48 ? 3 : f.plane_count(), "scene");
        if (s.frames.empty()) finding("a scene without a measured frame");
        for (size_t i = 0; i < s.frames.size(); ++i)
            if (s.frames[i] < s.first || s.frames[i] > s.last ||
                (i > 0 && s.frames[i] <= s.frames[i - 1]))
                finding("measured frames outside their scene or out of order");
        if (!std::isfinite(s.change) || s.change < 0) finding("change " + std::to_string(s.change));
        const analysis::SceneMotion& m = s.motion;
        if (m.pairs < 0 || m.pairs > static_cast<int>(s.frames.size()) || !(m.translated >= 0) ||
            m.translated > 1 || !std::isfinite(m.dx) || !std::isfinite(m.dy))
            finding("scene motion out of its bounds");
    }
    if (next != frames) finding("the scenes end at " + std::to_string(next));
    return 0;
}
