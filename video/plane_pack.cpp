/*
 * Packs YC planes into host frames and unpacks them again, and converts picture codes to YC
 * samples through lookup tables. StripLayout::make chooses one or three strips, and window places
 * each strip's rows in the frame. pack_strips and unpack_strips must be given the same layout and
 * maps. PlaneConverter builds its tables once per format and reuses the forward table on the way
 * back, so unchanged codes return exactly.
 */
#include "video/plane_pack.h"

#include <algorithm>

#include "video/yc_convert.h"

namespace bd::video {

namespace {

// Keeps the low 16 bits, so a value outside the int16 range wraps around instead of saturating.
int16_t low16(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

int16_t& channel(YcPixel& p, int k) { return k == 0 ? p.y : k == 1 ? p.cb : p.cr; }
int16_t channel(const YcPixel& p, int k) { return k == 0 ? p.y : k == 1 ? p.cb : p.cr; }

}  // namespace

StripLayout StripLayout::make(int plane_height, int margin) {
    StripLayout l;
    l.plane_height = plane_height;
    // Output rows per strip are a third of the plane, rounded up; 1080 rows give 360.
    const int rows = (plane_height + 2) / 3;
    // A whole number of blocks high: the plug-ins' block rows stop 8 rows
    // short of the bottom of any other height, and the rows below them,
    // up to 15, pass unfiltered.
    const int height = (rows + 2 * margin + 7) / 8 * 8;
    // For 1080 rows and a margin of 8, (360 + 16 + 7) / 8 * 8 = 376, which is below 1080, so three
    // strips. For 20 rows, rows is 7 and the height is 24, which is not below 20, so one strip
    // holds the whole plane.
    if (height < plane_height) {
        l.strips = 3;
        l.rows = rows;
        l.frame_height = height;
    } else {
        l.strips = 1;
        l.rows = plane_height;
        l.frame_height = plane_height;
    }
    return l;
}

int StripLayout::window(int k) const {
    // Interior strips have `margin` rows on each side; the first and last
    // lean on the picture's own edge and take the other side's margin too.
    const int margin = (frame_height - rows) / 2;
    // For 1080 rows the margin is (376 - 360) / 2 = 8. Strip 0 starts at -8, clamped to 0; strip 1
    // at 352; strip 2 at 712, clamped to 1080 - 376 = 704. With one strip, frame_height equals
    // plane_height and every window is 0.
    return std::clamp(k * rows - margin, 0, plane_height - frame_height);
}

void pack_strips(const YcPlane& plane, const StripLayout& layout, const ChannelMaps& maps,
                 host::Frame& out) {
    const int w = plane.width;
    // Reallocates only when the size differs, so a frame reused across calls keeps its storage.
    if (out.width != w || out.height != layout.frame_height ||
        out.pixels.size() != static_cast<size_t>(w) * layout.frame_height)
        out = host::Frame(w, layout.frame_height);
    for (int k = 0; k < 3; ++k) {
        const bool used = k < layout.strips;
        const int first = used ? layout.window(k) : 0;
        const ChannelMap m = maps[static_cast<size_t>(k)];
        for (int r = 0; r < layout.frame_height; ++r) {
            YcPixel* dst = &out.at(0, r);
            // Channels without a strip are set to zero rather than left holding a reused frame's
            // old values.
            if (!used) {
                for (int x = 0; x < w; ++x) channel(dst[x], k) = 0;
                continue;
            }
            const int16_t* src = plane.row(first + r);
            for (int x = 0; x < w; ++x) channel(dst[x], k) = low16(m.to(src[x]));
        }
    }
}

void unpack_strips(const host::Frame& frame, const StripLayout& layout, const ChannelMaps& maps,
                   const YcPlane* original, YcPlane& out) {
    const int w = frame.width;
    out.resize(w, layout.plane_height);
    for (int k = 0; k < layout.strips; ++k) {
        const int first = layout.window(k);
        // Each strip writes only its own output rows, begin to end, read at y - first inside its
        // window. For 1000 rows the strips give 334, 334 and 332 rows.
        const int begin = k * layout.rows;
        const int end = std::min(begin + layout.rows, layout.plane_height);
        const ChannelMap m = maps[static_cast<size_t>(k)];
        const bool exact = m.shift == 0;
        for (int y = begin; y < end; ++y) {
            const YcPixel* src = &frame.at(0, y - first);
            int16_t* dst = out.row(y);
            // With shift 0 the map is exact. Without an original, nothing better than from() is
            // known.
            if (exact || original == nullptr) {
                for (int x = 0; x < w; ++x) dst[x] = low16(m.from(channel(src[x], k)));
                continue;
            }
            const int16_t* orig = original->row(y);
            for (int x = 0; x < w; ++x) {
                const int v = channel(src[x], k);
                // A channel value equal to what packing the original sample gives counts as
                // unchanged, so the original comes back with its lost low bit. Otherwise from()
                // leaves that bit zero.
                dst[x] = v == low16(m.to(orig[x])) ? orig[x] : low16(m.from(v));
            }
        }
    }
}

void pack_chroma(const YcPlane& cb, const YcPlane& cr, host::Frame& out) {
    // The size is taken from cb alone, so cr must have the same number of samples.
    if (out.width != cb.width || out.height != cb.height || out.pixels.size() != cb.samples.size())
        out = host::Frame(cb.width, cb.height);
    const size_t n = cb.samples.size();
    for (size_t i = 0; i < n; ++i) out.pixels[i] = YcPixel{0, cb.samples[i], cr.samples[i]};
}

void unpack_chroma(const host::Frame& frame, YcPlane& cb, YcPlane& cr) {
    cb.resize(frame.width, frame.height);
    cr.resize(frame.width, frame.height);
    const size_t n = frame.pixels.size();
    for (size_t i = 0; i < n; ++i) {
        cb.samples[i] = frame.pixels[i].cb;
        cr.samples[i] = frame.pixels[i].cr;
    }
}

PlaneConverter::PlaneConverter(const PictureFormat& format) {
    const SampleMap maps[2] = {SampleMap::luma(format.bits, format.full_range),
                               SampleMap::chroma(format.bits, format.full_range)};
    // Kind 0 is luma and kind 1 chroma. 65536 entries cover every uint16 code and every int16 YC
    // value, so lookups need no range check.
    for (int kind = 0; kind < 2; ++kind) {
        auto& fwd = forward_[static_cast<size_t>(kind)];
        auto& bwd = backward_[static_cast<size_t>(kind)];
        fwd.resize(65536);
        bwd.resize(65536);
        for (int c = 0; c < 65536; ++c) fwd[static_cast<size_t>(c)] = low16(maps[kind].to_yc(c));
        for (int yc = -32768; yc <= 32767; ++yc)
            bwd[static_cast<size_t>(yc + 32768)] = static_cast<uint16_t>(maps[kind].from_yc(yc));
    }
}

void PlaneConverter::to_yc(const Picture& in, int plane, YcPlane& out) const {
    out.resize(in.format.plane_width(plane), in.format.plane_height(plane));
    const int16_t* fwd = forward_[plane == 0 ? 0 : 1].data();
    const uint16_t* src = in.planes[static_cast<size_t>(plane)].data();
    // Codes index the table directly; any uint16 lies within its 65536 entries.
    for (size_t i = 0; i < out.samples.size(); ++i) out.samples[i] = fwd[src[i]];
}

void PlaneConverter::from_yc(const YcPlane& in, int plane, Picture& out,
                             const Picture* original) const {
    const int kind = plane == 0 ? 0 : 1;
    const int16_t* fwd = forward_[static_cast<size_t>(kind)].data();
    const uint16_t* bwd = backward_[static_cast<size_t>(kind)].data();
    uint16_t* dst = out.planes[static_cast<size_t>(plane)].data();
    const size_t n = in.samples.size();
    // The original is used only when its format equals the output's, so its planes line up with
    // the output sample for sample.
    const uint16_t* orig = original != nullptr && original->format == out.format
                               ? original->planes[static_cast<size_t>(plane)].data()
                               : nullptr;
    const int16_t* src = in.samples.data();
    if (orig == nullptr) {
        for (size_t i = 0; i < n; ++i) dst[i] = bwd[static_cast<size_t>(src[i] + 32768)];
        return;
    }
    // Both candidates loaded and one chosen without a branch: whether a
    // sample kept its value follows the picture, and a mispredicted branch
    // per sample cost more than the conversion.
    for (size_t i = 0; i < n; ++i) {
        const int16_t v = src[i];
        const uint16_t o = orig[i];
        const uint16_t back = bwd[static_cast<size_t>(v + 32768)];
        // keep is 0xFFFF when the original code maps forward to exactly v, which selects o;
        // otherwise it is 0 and the converted value is taken.
        const auto keep = static_cast<uint16_t>(0u - static_cast<unsigned>(fwd[o] == v));
        dst[i] = static_cast<uint16_t>((o & keep) | (back & ~keep));
    }
}

}  // namespace bd::video
