// The scene-cut detector (analysis/scene_cut.h) on arbitrary frames and
// settings: YC frames of any size that may change from frame to frame, and
// pictures of any layout, depth and sample values through the detector that
// reads them. push() says true exactly for the frames it lists as cuts;
// frame 0 is never one, a change of size always is; the difference it
// measured is finite and >= 0.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/scene_cut.h"
#include "tests/fuzz/frame_bytes.h"

namespace {

[[noreturn]] void finding(const std::string& what, int n) {
    std::fprintf(stderr, "fuzz_cuts: frame %d: %s\n", n, what.c_str());
    std::abort();
}

template <typename Detector>
void check_push(Detector& d, bool cut, int n, bool resized) {
    if (cut != (d.cuts().count(n) == 1)) finding("push() and cuts() disagree", n);
    if (n == 0 && cut) finding("frame 0 is a cut", n);
    if (n > 0 && resized && !cut) finding("a change of size is no cut", n);
    if (!std::isfinite(d.last_difference()) || d.last_difference() < 0)
        finding("difference " + std::to_string(d.last_difference()), n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace bd;
    test::FrameBytes in(data, size);
    analysis::CutSettings settings;
    settings.threshold_abs = in.byte() / 4.0;
    settings.factor = in.byte() / 32.0;
    settings.window = 1 + in.byte() % 16;
    const int frames = 1 + in.byte() % 12;

    if (in.byte() & 1) {
        analysis::SceneCutDetector detector(settings);
        int width = 0, height = 0;
        host::Frame frame;
        for (int n = 0; n < frames; ++n) {
            // Mostly the size before; now and then another.
            const bool resize = n == 0 || in.byte() < 48;
            const int w = resize ? in.dimension(300) : width;
            const int h = resize ? in.dimension(300) : height;
            // Often the frame before with a few samples changed, so that
            // runs of alike frames give the median something to follow.
            if (resize || in.byte() >= 128) {
                in.fill(frame, w, h);
            } else {
                for (size_t i = in.byte(); i < frame.pixels.size(); i += 1 + in.byte())
                    frame.pixels[i].y = static_cast<int16_t>(in.word());
            }
            const bool cut = detector.push(frame);
            check_push(detector, cut, n, w != width || h != height);
            width = w;
            height = h;
        }
    } else {
        analysis::SourceCutDetector detector(settings);
        const video::PictureFormat f = in.format(300);
        const bool in_range = in.byte() & 1;
        video::SourceFrame frame;
        frame.has_original = true;
        for (int n = 0; n < frames; ++n) {
            if (n == 0 || in.byte() >= 128) {
                in.fill(frame.original, f, in_range);
            } else {
                bd::video::PlaneSamples& luma = frame.original.planes[0];
                for (size_t i = in.byte(); i < luma.size(); i += 1 + in.byte()) luma[i] = in.word();
            }
            const bool cut = detector.push(frame);
            check_push(detector, cut, n, false);
        }
    }
    return 0;
}
