// A planar YUV picture as the video files carry it: one plane of luma and,
// unless the picture is monochrome, two chroma planes at the resolution the
// chroma layout gives. Samples of every bit depth are held in uint16.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/huge_pages.h"

namespace bd::video {

// Frames wider or taller than this are refused before anything is allocated.
inline constexpr int kMaxDimension = 16384;

// A frame size in pixels.
struct Size {
    int width = 0;
    int height = 0;
};

// A frame rate or an aspect ratio, num/den, as Y4M writes them.
struct Ratio {
    int num = 1;
    int den = 1;
};

enum class ChromaLayout { k420, k422, k444, kMono };

struct PictureFormat {
    int width = 0;
    int height = 0;
    ChromaLayout chroma = ChromaLayout::k420;
    int bits = 8;             // 8 .. 16
    bool full_range = false;  // else limited ("studio") range

    int plane_count() const { return chroma == ChromaLayout::kMono ? 1 : 3; }
    // Chroma planes round odd luma sizes up, as the files do.
    int chroma_width() const { return chroma == ChromaLayout::k444 ? width : (width + 1) / 2; }
    int chroma_height() const { return chroma == ChromaLayout::k420 ? (height + 1) / 2 : height; }
    int plane_width(int plane) const { return plane == 0 ? width : chroma_width(); }
    int plane_height(int plane) const { return plane == 0 ? height : chroma_height(); }
    size_t plane_samples(int plane) const {
        return static_cast<size_t>(plane_width(plane)) * plane_height(plane);
    }
    int bytes_per_sample() const { return bits > 8 ? 2 : 1; }
    size_t frame_bytes() const {
        size_t samples = 0;
        for (int p = 0; p < plane_count(); ++p) samples += plane_samples(p);
        return samples * bytes_per_sample();
    }
    friend bool operator==(const PictureFormat&, const PictureFormat&) = default;
};

// A plane's samples: whole-image storage (host/huge_pages.h).
using PlaneSamples = host::ImageVector<uint16_t>;

struct Picture {
    PictureFormat format;
    std::array<PlaneSamples, 3> planes;  // packed rows; unused planes empty

    void allocate(const PictureFormat& f) {
        format = f;
        for (int p = 0; p < 3; ++p)
            planes[p].assign(p < f.plane_count() ? f.plane_samples(p) : 0, 0);
    }
};

}  // namespace bd::video
