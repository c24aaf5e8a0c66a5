// The conversion's row kernels: every x86 level against the scalar
// reference bit for bit (checkasm style: random, zero, extreme and
// alternating samples, widths around the vector sizes), and the converter's
// raw frames, whole and in bands, against the tables of every code.
#include "video/yc_rows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "transforms/block_filter.h"
#include "video/yc_convert.h"

namespace {

using namespace bd;
using namespace bd::video;

// A CPU feature flag and the name the matching kernel table must report.
struct Level {
    unsigned flag;
    const char* name;
};
constexpr Level kLevels[] = {{kCpuSse2, "sse2"}, {kCpuAvx2, "avx2"}, {kCpuAvx512, "avx512"}};

// The levels this build and processor run; the others are named once.
std::vector<const YcRowKernels*> fast_levels() {
    std::vector<const YcRowKernels*> out;
    for (const Level& l : kLevels) {
        // A null table means the level is unavailable in this build or on this processor.
        const YcRowKernels* k = yc_row_kernels_for(l.flag);
        if (k == nullptr) {
            std::printf("yc rows: level %s skipped (not in this build or processor)\n", l.name);
            continue;
        }
        // A level that fell back to the reference would prove nothing.
        EXPECT_NE(k, &yc_row_kernels_scalar()) << l.name;
        // The table's own name must match the level it was asked for.
        EXPECT_STREQ(k->name, l.name);
        out.push_back(k);
    }
    return out;
}

// Both maps must yield forward constants; a failure is recorded but the partly filled maps are
// still returned.
RowMaps maps_for(int bits, bool full) {
    const SampleMap luma = SampleMap::luma(bits, full), chroma = SampleMap::chroma(bits, full);
    RowMaps m;
    if (!forward_constants(luma.offset, luma.span, luma.max_code, m.luma) ||
        !forward_constants(chroma.offset, chroma.span, chroma.max_code, m.chroma))
        ADD_FAILURE() << "no forward constants at " << bits << " bits";
    return m;
}

// Samples of `bytes` bytes each: kinds of input that drive the arithmetic to
// its edges. Words include codes above any depth's maximum.
enum class Fill { kRandom, kZero, kMax, kAlternate };
constexpr Fill kFills[] = {Fill::kRandom, Fill::kZero, Fill::kMax, Fill::kAlternate};

// Each sample takes one byte, or two when wide; kAlternate flips per sample, so in wide mode both
// bytes of a word share 0x00 or 0xff.
std::vector<unsigned char> samples(size_t n, bool wide, Fill fill, std::mt19937& rng) {
    std::vector<unsigned char> out(n * (wide ? 2 : 1));
    for (size_t i = 0; i < out.size(); ++i) {
        switch (fill) {
            case Fill::kRandom:
                out[i] = static_cast<unsigned char>(rng());
                break;
            case Fill::kZero:
                break;
            case Fill::kMax:
                out[i] = 0xff;
                break;
            case Fill::kAlternate:
                out[i] = ((i / (wide ? 2 : 1)) & 1) ? 0xff : 0;
                break;
        }
    }
    return out;
}

// YC values over all of int16 (the kernels must clamp whatever a filter
// left), or at its extremes.
std::vector<YcPixel> pixels(size_t n, Fill fill, std::mt19937& rng) {
    // Each pixel's three channels are drawn in order y, cb, cr from the same fill.
    std::vector<YcPixel> out(n);
    for (size_t i = 0; i < n; ++i) {
        auto v = [&](int k) -> int16_t {
            switch (fill) {
                case Fill::kRandom:
                    // Half in the nominal range, half anywhere.
                    return static_cast<int16_t>(rng() & 1 ? static_cast<int>(rng() % 6600) - 2300
                                                          : static_cast<int>(rng() & 0xffff));
                case Fill::kZero:
                    return 0;
                case Fill::kMax:
                    return INT16_MAX;
                case Fill::kAlternate:
                    // Adding the channel index makes y and cb differ within one pixel, and each
                    // alternates from pixel to pixel.
                    return ((i + static_cast<size_t>(k)) & 1) ? INT16_MAX : INT16_MIN;
            }
            return 0;
        };
        out[i] = YcPixel{v(0), v(1), v(2)};
    }
    return out;
}

// Widths on both sides of 8, 16, 32 and 64, so each vector main loop and its tail are exercised.
constexpr int kWidths[] = {1, 2, 3, 7, 8, 9, 16, 17, 31, 32, 33, 63, 64, 66, 130};
constexpr RowChroma kChromas[] = {RowChroma::k420, RowChroma::k422, RowChroma::k444,
                                  RowChroma::kMono};
const char* chroma_name(RowChroma c) {
    return c == RowChroma::k420 ? "420" : c == RowChroma::k422 ? "422" : c == RowChroma::k444 ? "444" : "mono";
}

struct Depth {
    int bits;
    bool full;
};
// Depths go only to 12 bits, those that always have forward constants.
constexpr Depth kDepths[] = {{8, false}, {8, true}, {10, false}, {10, true}, {12, false}};

TEST(YcRows, EveryLevelMatchesTheScalarKernels) {
    const std::vector<const YcRowKernels*> levels = fast_levels();
    const YcRowKernels& ref = yc_row_kernels_scalar();
    // The seed is random on each run and written into every failure message, so a failing case can
    // be replayed.
    const uint32_t seed = std::random_device{}();
    std::mt19937 rng(seed);
    for (const Depth& d : kDepths) {
        const RowMaps m = maps_for(d.bits, d.full);
        const bool wide = d.bits > 8;
        const int bytes = wide ? 2 : 1;
        for (RowChroma chroma : kChromas) {
            const int c = static_cast<int>(chroma);
            for (int width : kWidths) {
                // Every layout but 4:4:4 gets half the width rounded up for chroma, so width 7
                // gives 4.
                const int cw = chroma == RowChroma::k444 ? width : (width + 1) / 2;
                for (Fill fill : kFills) {
                    const std::string where = std::string("seed ") + std::to_string(seed) + ", " +
                                              std::to_string(d.bits) + " bits" +
                                              (d.full ? " full" : "") + ", " +
                                              chroma_name(chroma) + ", width " +
                                              std::to_string(width) + ", fill " +
                                              std::to_string(static_cast<int>(fill));
                    const auto y = samples(width, wide, fill, rng);
                    const auto cb = samples(cw, wide, fill, rng);
                    const auto cr = samples(cw, wide, fill, rng);
                    std::vector<YcPixel> want(width), got(width);
                    // Kernels are indexed by sample width and layout; the scalar output is the
                    // expected one.
                    ref.to_yc[wide][c](m, y.data(), cb.data(), cr.data(), want.data(), width);

                    const auto top = pixels(width, fill, rng), bottom = pixels(width, fill, rng);
                    // Only 4:2:0 gives the backward kernel a top and a bottom row; other layouts
                    // pass the top row twice.
                    const bool two = chroma == RowChroma::k420;
                    auto run_back = [&](const YcRowKernels& k, std::vector<unsigned char>& out) {
                        // Luma rows, then cb and cr; one buffer so that a
                        // stray write shows as a difference.
                        out.assign(static_cast<size_t>(2 * width + 2 * cw) * bytes, 0xa5);
                        unsigned char* yt = out.data();
                        // Outside 4:2:0 both luma pointers share the first slot, so the second
                        // must stay 0xa5 in every kernel's output.
                        unsigned char* yb = two ? yt + width * bytes : yt;
                        unsigned char* ocb = out.data() + 2 * width * bytes;
                        k.from_yc[wide][c](m, top.data(), two ? bottom.data() : top.data(), width,
                                           yt, yb, ocb, ocb + cw * bytes);
                    };
                    std::vector<unsigned char> back_want, back_got;
                    run_back(ref, back_want);
                    for (const YcRowKernels* k : levels) {
                        // got is preset to 1, 2, 3 so that a pixel the kernel skips shows as a
                        // difference.
                        std::fill(got.begin(), got.end(), YcPixel{1, 2, 3});
                        k->to_yc[wide][c](m, y.data(), cb.data(), cr.data(), got.data(), width);
                        for (int x = 0; x < width; ++x) {
                            ASSERT_TRUE(std::memcmp(&got[x], &want[x], sizeof(YcPixel)) == 0)
                                << k->name << " to_yc, " << where << ": first difference at x "
                                << x;
                        }
                        run_back(*k, back_got);
                        for (size_t i = 0; i < back_want.size(); ++i) {
                            ASSERT_EQ(back_got[i], back_want[i])
                                << k->name << " from_yc, " << where << ": first difference at byte "
                                << i;
                        }
                    }
                }
            }
        }
    }
}

// The scalar kernels reproduce SampleMap for every code of the depths that
// have forward constants (all up to 12 bits), and backward for every YC
// value at every depth, 16 bits included.
TEST(YcRows, ScalarKernelsAreTheSampleMaps) {
    const YcRowKernels& ref = yc_row_kernels_scalar();
    // 14 and 16 bits are included: there only the backward kernels are checked.
    for (int bits : {8, 9, 10, 12, 14, 16}) {
        for (bool full : {false, true}) {
            const SampleMap luma = SampleMap::luma(bits, full);
            const SampleMap chroma = SampleMap::chroma(bits, full);
            RowMaps m;
            // forward_constants may fail above 12 bits, which is allowed; up to 12 they are
            // required.
            const bool forward = forward_constants(luma.offset, luma.span, luma.max_code, m.luma) &&
                                 forward_constants(chroma.offset, chroma.span, chroma.max_code,
                                                   m.chroma);
            if (bits <= 12) {
                ASSERT_TRUE(forward) << bits;
            }
            // Without forward constants the backward fields are filled from the SampleMap itself,
            // span narrowed to int32.
            if (!forward) {
                for (auto [k, map] : {std::pair{&m.luma, luma}, std::pair{&m.chroma, chroma}}) {
                    k->span = static_cast<int32_t>(map.span);
                    k->offset = map.offset;
                    k->max_code = map.max_code;
                }
            }
            const bool wide = bits > 8;
            // Every code, and codes above the maximum, as a 4:4:4 row.
            if (forward) {
                // Every value of the sample width, 256 or 65536, so wide depths also feed codes
                // above max_code.
                const int n = wide ? 65536 : 256;
                std::vector<uint16_t> codes(static_cast<size_t>(n));
                for (int i = 0; i < n; ++i) codes[static_cast<size_t>(i)] = static_cast<uint16_t>(i);
                std::vector<unsigned char> raw(static_cast<size_t>(n) * (wide ? 2 : 1));
                for (int i = 0; i < n; ++i) {
                    if (wide) {
                        // Two-byte samples are stored low byte first.
                        raw[2 * i] = static_cast<unsigned char>(i & 0xff);
                        raw[2 * i + 1] = static_cast<unsigned char>(i >> 8);
                    } else {
                        raw[i] = static_cast<unsigned char>(i);
                    }
                }
                std::vector<YcPixel> out(static_cast<size_t>(n));
                // One buffer serves as y, cb and cr in a 4:4:4 row, so pixel i carries code i in
                // each channel.
                ref.to_yc[wide][static_cast<int>(RowChroma::k444)](m, raw.data(), raw.data(),
                                                                   raw.data(), out.data(), n);
                for (int i = 0; i < n; ++i) {
                    ASSERT_EQ(out[i].y, luma.to_yc(i)) << bits << " bits, code " << i;
                    ASSERT_EQ(out[i].cb, chroma.to_yc(i)) << bits << " bits, code " << i;
                }
            }
            // Index v holds the int16 value v - 32768, covering the whole range.
            std::vector<YcPixel> yc(65536);
            for (int v = 0; v < 65536; ++v) {
                const auto s = static_cast<int16_t>(v - 32768);
                yc[static_cast<size_t>(v)] = YcPixel{s, s, s};
            }
            std::vector<unsigned char> y(65536 * 2), cb(65536 * 2), cr(65536 * 2);
            // The two-byte kernel is used at every depth, its output read back as low-byte-first
            // words.
            ref.from_yc[1][static_cast<int>(RowChroma::k444)](m, yc.data(), yc.data(), 65536,
                                                              y.data(), y.data(), cb.data(),
                                                              cr.data());
            // Every value is checked at wide depths, every third at 8 bits.
            for (int v = 0; v < 65536; v += wide ? 1 : 3) {
                const int got_y = y[2 * v] | (y[2 * v + 1] << 8);
                const int got_c = cb[2 * v] | (cb[2 * v + 1] << 8);
                ASSERT_EQ(got_y, luma.from_yc(v - 32768)) << bits << " bits, yc " << v - 32768;
                ASSERT_EQ(got_c, chroma.from_yc(v - 32768)) << bits << " bits, yc " << v - 32768;
            }
        }
    }
}

struct Layout {
    ChromaLayout chroma;
    int bits;
    bool full;
};
// Depths above 12 bits are included, but the raw round trip below is checked only up to 12.
const Layout kLayouts[] = {
    {ChromaLayout::k420, 8, false}, {ChromaLayout::k422, 8, true},  {ChromaLayout::k444, 8, false},
    {ChromaLayout::kMono, 8, false}, {ChromaLayout::k420, 10, false}, {ChromaLayout::k444, 12, true},
    {ChromaLayout::k420, 16, false}, {ChromaLayout::k422, 14, true},
};

// Raw frames through the best kernels, in bands of any allowed height, give
// what the tables give through pictures; and raw -> YC -> raw gives every
// byte back up to 12 bits.
TEST(YcRows, RawFramesInBandsMatchTheTables) {
    std::mt19937 rng(5);
    for (const Layout& l : kLayouts) {
        for (auto [w, h] : {std::pair{37, 23}, std::pair{64, 18}, std::pair{1, 5}}) {
            const PictureFormat f{w, h, l.chroma, l.bits, l.full};
            const std::string where = std::to_string(l.bits) + " bits, layout " +
                                      std::to_string(static_cast<int>(l.chroma)) + ", " +
                                      std::to_string(w) + "x" + std::to_string(h);
            // The second converter, built with a null second argument, gives the expected results
            // that the first must match.
            const YcConverter fast(f), tables(f, nullptr);
            std::vector<unsigned char> raw(f.frame_bytes());
            // Codes of the depth, so that the round trip holds.
            for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<unsigned char>(rng());
            if (l.bits > 8)
                for (size_t i = 1; i < raw.size(); i += 2)
                    raw[i] &= static_cast<unsigned char>((1u << (l.bits - 8)) - 1);
            Picture picture;
            tables.unpack_raw(raw.data(), picture);
            host::Frame want, got;
            tables.to_yc(picture, want);
            // The frame is sized once, before any band writes into it.
            fast.prepare(got);
            for (int y0 = 0; y0 < h;) {
                // Each band is 1 to 3 row steps tall, clipped to h: with a row step of 2 and h =
                // 23 the last band is cut short.
                const int y1 = std::min(h, y0 + fast.row_step() * static_cast<int>(1 + rng() % 3));
                fast.raw_to_yc(raw.data(), got, y0, y1);
                y0 = y1;
            }
            ASSERT_EQ(got, want) << where;

            // A filtered frame: values anywhere, written back in bands.
            for (YcPixel& p : got.pixels) p.y = static_cast<int16_t>(p.y + rng() % 41 - 20);
            // The first pixel takes both int16 extremes, so the kernels must clamp as the tables
            // do.
            got.pixels[0] = YcPixel{INT16_MIN, INT16_MAX, INT16_MIN};
            Picture back;
            tables.from_yc(got, back);
            std::vector<unsigned char> want_raw(f.frame_bytes()), got_raw(f.frame_bytes(), 0);
            // The expected raw frame is the planes laid end to end, each sample low byte first
            // above 8 bits.
            size_t at = 0;
            for (int p = 0; p < f.plane_count(); ++p)
                for (uint16_t s : back.planes[static_cast<size_t>(p)]) {
                    want_raw[at++] = static_cast<unsigned char>(s & 0xff);
                    if (l.bits > 8) want_raw[at++] = static_cast<unsigned char>(s >> 8);
                }
            for (int y0 = 0; y0 < h;) {
                const int y1 = std::min(h, y0 + fast.row_step() * static_cast<int>(1 + rng() % 3));
                fast.yc_to_raw(got, got_raw.data(), y0, y1);
                y0 = y1;
            }
            ASSERT_EQ(got_raw, want_raw) << where;
            // The converters' picture paths agree too.
            Picture via_kernels;
            fast.from_yc(got, via_kernels);
            ASSERT_EQ(via_kernels.planes, back.planes) << where;

            if (l.bits <= 12) {
                // The whole-frame calls without row bounds must give back every byte of the input.
                fast.raw_to_yc(raw.data(), got);
                fast.yc_to_raw(got, got_raw.data());
                ASSERT_EQ(got_raw, raw) << where;
            }
        }
    }
}

// Bands of one frame on threads of their own, as the host's pool converts
// them: the same frame and the same bytes as one thread gives (and, under
// ThreadSanitizer, no band touches another's memory).
TEST(YcRows, BandsOnThreadsGiveTheWholeFrame) {
    for (ChromaLayout chroma : {ChromaLayout::k420, ChromaLayout::k444}) {
        const PictureFormat f{70, 45, chroma, 8, false};
        const YcConverter convert(f);
        std::mt19937 rng(11);
        std::vector<unsigned char> raw(f.frame_bytes());
        for (unsigned char& b : raw) b = static_cast<unsigned char>(rng());
        constexpr int kThreads = 3;
        const int step = convert.row_step();
        // For 45 rows over 3 threads, rows = 15, rounded up to a whole number of row steps: 16
        // when the step is 2, leaving the last thread rows 32..44.
        const int rows = (f.height + kThreads - 1) / kThreads;
        const int band = (rows + step - 1) / step * step;
        auto run = [&](auto&& work) {
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&, t] {
                    // min clips each band to the picture, so a band that starts at or past the
                    // height is empty.
                    work(std::min(f.height, t * band), std::min(f.height, (t + 1) * band));
                });
            for (std::thread& th : threads) th.join();
        };
        host::Frame whole, banded;
        convert.raw_to_yc(raw.data(), whole);
        // The frame is sized on this thread, before the bands write into it concurrently.
        convert.prepare(banded);
        run([&](int y0, int y1) { convert.raw_to_yc(raw.data(), banded, y0, y1); });
        EXPECT_EQ(banded, whole) << static_cast<int>(chroma);

        // Cr moves by -4..4 so that the backward conversion has changed values to write.
        for (YcPixel& p : whole.pixels) p.cr = static_cast<int16_t>(p.cr + rng() % 9 - 4);
        std::vector<unsigned char> want(raw.size()), got(raw.size());
        convert.yc_to_raw(whole, want.data());
        run([&](int y0, int y1) { convert.yc_to_raw(whole, got.data(), y0, y1); });
        EXPECT_EQ(got, want) << static_cast<int>(chroma);
    }
}

}  // namespace
