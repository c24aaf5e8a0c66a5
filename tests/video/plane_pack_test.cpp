// Planes packed into YC frames for the native-chroma paths: every sample
// comes back, at every chroma layout and at sizes that do not divide.
#include "video/plane_pack.h"

#include <gtest/gtest.h>

#include <random>

#include "video/yc_convert.h"

namespace {

using namespace bd::video;

YcPlane random_plane(int w, int h, int lo, int hi, std::mt19937& rng) {
    YcPlane p;
    p.resize(w, h);
    std::uniform_int_distribution<int> d(lo, hi);
    for (int16_t& s : p.samples) s = static_cast<int16_t>(d(rng));
    return p;
}

// For each height the layout either keeps one strip whose frame is the whole picture, or splits
// the picture into strips whose frame windows are shorter than the picture; the heights include 1,
// multiples of 8, their neighbours and 1080.
TEST(PlanePack, StripsCoverEveryRowOnceWithMarginsAtTheSeams) {
    for (int h : {1, 9, 17, 40, 41, 42, 48, 49, 272, 1080}) {
        const StripLayout l = StripLayout::make(h, kStripMargin);
        EXPECT_LE(l.frame_height, h);
        // A single strip needs no seams, so its frame must cover every row of the picture.
        if (l.strips == 1) {
            EXPECT_EQ(l.frame_height, h);
            continue;
        }
        EXPECT_LT(l.frame_height, h) << h;
        for (int k = 0; k < l.strips; ++k) {
            // window(k) is the first picture row of strip k's frame, and the strip owns output
            // rows begin..end; end is clipped to h so that the last strip may own fewer than rows
            // rows.
            const int first = l.window(k), begin = k * l.rows;
            const int end = std::min(begin + l.rows, h);
            EXPECT_GE(first, 0);
            // The whole window of frame_height rows must lie inside the picture, whichever strip
            // it belongs to.
            EXPECT_LE(first + l.frame_height, h);
            // Output rows keep the margin from a window edge that is no
            // picture edge.
            if (first > 0) {
                EXPECT_GE(begin - first, kStripMargin) << h << " strip " << k;
            }
            if (first + l.frame_height < h) {
                EXPECT_GE(first + l.frame_height - end, kStripMargin) << h << " strip " << k;
            }
        }
        // The rows per strip must be too few for two strips yet enough for three: at h = 1080 this
        // allows only 360 to 539 rows.
        EXPECT_EQ(2 * l.rows < h && 3 * l.rows >= h, true) << h;
        EXPECT_EQ(l.frame_height % 8, 0) << h;  // whole blocks: no row left unfiltered
    }
}

TEST(PlanePack, PackingAndUnpackingAreExact) {
    std::mt19937 rng(24);
    // Three channel maps, the first default-constructed; each is run on every size below, and
    // m[1].shift decides later which rows must come back exact without the original.
    const ChannelMaps maps[] = {
        {},                                                  // chroma-like identity
        {ChannelMap{}, ChannelMap{0, 8}, ChannelMap{0, 8}},  // Loamwick, temporal
        {ChannelMap{}, ChannelMap{1, 0}, ChannelMap{1, 0}},  // Nettlecombe
    };
    // Sizes include 1x1 and widths and heights that are no multiple of 8, so strips end part-way
    // through a block.
    for (auto [w, h] : {std::pair{17, 9}, {48, 40}, {33, 61}, {1, 1}, {64, 100}}) {
        // Samples run from -2400 to 4500, past the 0..4096 that nominal luma maps to, so packing
        // must keep values outside that range.
        const YcPlane plane = random_plane(w, h, -2400, 4500, rng);
        for (const ChannelMaps& m : maps) {
            const StripLayout l = StripLayout::make(h, kStripMargin);
            bd::host::Frame f;
            pack_strips(plane, l, m, f);
            ASSERT_EQ(f.width, w);
            ASSERT_EQ(f.height, l.frame_height);
            YcPlane back;
            // With the original plane passed in, every sample must come back unchanged, whatever
            // the map.
            unpack_strips(f, l, m, &plane, back);
            EXPECT_EQ(back.samples, plane.samples) << w << "x" << h << " shift " << m[1].shift;
            // Without the original, a map that drops a bit gives the even
            // neighbour; one that drops none is exact by itself.
            unpack_strips(f, l, m, nullptr, back);
            for (int y = 0; y < h; ++y) {
                // Rows of strip 0 must be exact; later rows with a nonzero shift lose their lowest
                // bit, so 4499 comes back as 4498 and -2399 as -2400.
                const int mask = y >= l.rows && m[1].shift ? ~1 : ~0;  // y carries strip 0
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(back.row(y)[x], plane.row(y)[x] & mask) << x << "," << y;
            }
        }
        // Cb and Cr whole in their channels, y zero.
        const YcPlane cb = random_plane(w, h, -2048, 2048, rng),
                      cr = random_plane(w, h, -2048, 2048, rng);
        bd::host::Frame f;
        // Chroma packing uses no strip layout; Cb and Cr share each frame pixel and the luma
        // channel stays zero.
        pack_chroma(cb, cr, f);
        for (const auto& p : f.pixels) {
            ASSERT_EQ(p.y, 0);
        }
        YcPlane b2, r2;
        unpack_chroma(f, b2, r2);
        EXPECT_EQ(b2.samples, cb.samples);
        EXPECT_EQ(r2.samples, cr.samples);
    }
}

// Per-plane conversion, strip packing of luma and chroma packing of Cb and Cr must together
// rebuild the input picture at 4:2:0 and 4:2:2 and at 8, 10 and 16 bits.
TEST(PlanePack, PicturesComeBackByteForByteAtEveryLayoutAndDepth) {
    std::mt19937 rng(7);
    for (ChromaLayout layout : {ChromaLayout::k420, ChromaLayout::k422}) {
        for (int bits : {8, 10, 16}) {
            PictureFormat f;
            f.width = 17;
            f.height = 9;
            f.chroma = layout;
            f.bits = bits;
            Picture in;
            in.allocate(f);
            // Every code of the depth, and above its maximum.
            for (auto& plane : in.planes)
                for (uint16_t& s : plane) s = static_cast<uint16_t>(rng() & 0xffff) >> (16 - bits);
            // The first Cb sample is set to the depth's top code, 1023 at 10 bits and 65535 at 16,
            // so the maximum is always covered.
            in.planes[1][0] = static_cast<uint16_t>((1u << bits) - 1);
            // One converter serves every plane; the plane index chooses its map and its size,
            // which must match plane_width and plane_height.
            const PlaneConverter convert(f);
            Picture out;
            out.allocate(f);
            YcPlane planes[3];
            for (int p = 0; p < 3; ++p) {
                convert.to_yc(in, p, planes[p]);
                EXPECT_EQ(planes[p].width, f.plane_width(p));
                EXPECT_EQ(planes[p].height, f.plane_height(p));
            }
            const StripLayout l = StripLayout::make(f.height, kStripMargin);
            bd::host::Frame luma, chroma;
            pack_strips(planes[0], l, {ChannelMap{}, ChannelMap{0, 8}, ChannelMap{0, 8}}, luma);
            pack_chroma(planes[1], planes[2], chroma);
            YcPlane back[3];
            // Luma is unpacked without the original plane; exactness is checked only after
            // from_yc, which receives the input picture.
            unpack_strips(luma, l, {ChannelMap{}, ChannelMap{0, 8}, ChannelMap{0, 8}}, nullptr,
                          back[0]);
            unpack_chroma(chroma, back[1], back[2]);
            for (int p = 0; p < 3; ++p) convert.from_yc(back[p], p, out, &in);
            EXPECT_EQ(out.planes, in.planes) << bits << " bits";
        }
    }
}

}  // namespace
