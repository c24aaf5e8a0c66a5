// Planes at their own resolution carried in YC frames, for filtering luma
// and chroma each through a chain of its own (`ycfilter run --chroma
// native`). The plug-ins see nothing but YC frames, and a YC frame costs its
// three channels whatever they hold, so each path fills all three where that
// pays:
//
// - The luma plane is cut into three horizontal strips, one per channel, each
//   with at least `margin` rows of its neighbours above and below, in a frame
//   about a third of the picture's height, a multiple of 8 rows. A block of a
//   shifted grid lies within 7 rows of any pixel it covers, and in a frame of
//   whole blocks a grid leaves at most 8 rows uncovered at the top and the
//   bottom (which the plug-ins pass unfiltered), so with a margin of 8 every
//   output row is filtered by blocks of real picture rows; the picture's own
//   top and bottom edges are treated as in a whole frame.
//   Each output row is taken from the one strip whose own rows hold it.
// - Cb and Cr go whole into the cb and cr channels of a frame of the chroma
//   planes' size; its y channel holds zeros.
//
// The cb and cr channels of a luma frame carry luma through a ChannelMap
// chosen for the plug-ins' treatment of those channels (see run_paths), so
// that a strip there is filtered as the same rows would be in the y channel.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "host/session.h"
#include "video/picture.h"

namespace bd::video {

// One plane of YC samples (luma 0..4096, chroma -2048..2048 nominal), rows
// packed.
struct YcPlane {
    int width = 0;
    int height = 0;
    host::ImageVector<int16_t> samples;

    void resize(int w, int h) {
        width = w;
        height = h;
        samples.resize(static_cast<size_t>(w) * h);
    }
    int16_t* row(int y) { return samples.data() + static_cast<size_t>(y) * width; }
    const int16_t* row(int y) const { return samples.data() + static_cast<size_t>(y) * width; }
};

// How a channel carries a plane's samples: v = (s >> shift) - offset, and
// back s = (v + offset) << shift. With shift 0 the pair is exact; with shift
// 1 the low bit is lost, and an unpacking that has the original plane gives
// an unchanged sample back exactly (see unpack_strips).
struct ChannelMap {
    int shift = 0;
    int offset = 0;
    int to(int s) const { return (s >> shift) - offset; }
    int from(int v) const { return static_cast<int>(static_cast<unsigned>(v + offset) << shift); }
    friend bool operator==(const ChannelMap&, const ChannelMap&) = default;
};
using ChannelMaps = std::array<ChannelMap, 3>;

// The rows of a plane in `strips` strips (1 or 3), each in a channel of a
// frame of `frame_height` rows.
struct StripLayout {
    int plane_height = 0;
    int strips = 1;
    int rows = 0;          // output rows per strip (the last may have fewer)
    int frame_height = 0;  // rows of the frame that carries them
    // The plane row at the top of channel k's window.
    int window(int k) const;
    // Three strips where that makes the frame lower than the plane, else one.
    static StripLayout make(int plane_height, int margin);
};

inline constexpr int kStripMargin = 8;

// The plane into the frame (resized to plane.width x layout.frame_height);
// channels without a strip are zero.
void pack_strips(const YcPlane& plane, const StripLayout& layout, const ChannelMaps& maps,
                 host::Frame& out);
// The frame's strips back into `out` (resized to the plane's size). Where
// `original` is given and a sample is what packing that original gives, the
// original sample comes back.
void unpack_strips(const host::Frame& frame, const StripLayout& layout, const ChannelMaps& maps,
                   const YcPlane* original, YcPlane& out);

// Cb and Cr (of one size) into a frame of that size: y 0, cb, cr.
void pack_chroma(const YcPlane& cb, const YcPlane& cr, host::Frame& out);
void unpack_chroma(const host::Frame& frame, YcPlane& cb, YcPlane& cr);

// A picture's planes as YC planes at their own resolution, and back, with
// the sample maps of yc_convert.h. Back, a sample that equals the forward map
// of the original's code keeps that code, so an unchanged plane comes back
// byte for byte at any depth.
class PlaneConverter {
public:
    explicit PlaneConverter(const PictureFormat& format);
    void to_yc(const Picture& in, int plane, YcPlane& out) const;
    // `out` must be allocated to the format; `original` may be null.
    void from_yc(const YcPlane& in, int plane, Picture& out, const Picture* original) const;

private:
    std::array<std::vector<int16_t>, 2> forward_;    // luma, chroma; by uint16 code
    std::array<std::vector<uint16_t>, 2> backward_;  // by yc + 32768
};

}  // namespace bd::video
