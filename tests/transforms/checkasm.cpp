// Checks every fast path of transforms/ against the scalar reference, bit
// for bit, on random and extreme inputs, and the scalar reference against a
// table of known values. A plain program (no test framework) so that the
// 32-bit Windows build runs it under Wine as well.
//
//   checkasm [seed]
//   checkasm --bench [repeats]
//
// On a mismatch it prints the seed, the level, the kernel, the case and the
// first differing position, and exits with 1. --bench times the block-row
// kernels of every level instead (no checks), so that the 32-bit build can
// compare its fast path with its scalar code under Wine.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "transforms/block_filter.h"
#include "transforms/dct.h"
#include "transforms/kernels.h"
#include "transforms/shrink.h"
#include "transforms/wht.h"

namespace {

using namespace bd;

int g_failures = 0;
uint64_t g_seed = 0;

void fail(const char* level, const char* kernel, const std::string& what) {
    if (++g_failures <= 20)
        std::printf("FAIL seed=%" PRIu64 " level=%s kernel=%s: %s\n", g_seed, level, kernel,
                    what.c_str());
}

struct Rng {
    uint64_t s;
    uint64_t next() {  // splitmix64
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    int32_t range(int32_t lo, int32_t hi) {  // inclusive
        return static_cast<int32_t>(lo + static_cast<int64_t>(next() % (uint64_t(hi - lo) + 1)));
    }
    int32_t any32() { return static_cast<int32_t>(static_cast<uint32_t>(next())); }
    bool chance(int one_in) { return next() % one_in == 0; }
};

// ------------------------------------------------------------------ inputs

// Samples for the forward DCT: what the callers feed (within +-256, smooth
// or noisy), its extremes, the ends of the fast paths' narrow range
// (-8192 .. 8191), and full 16-bit and 32-bit values, whose products wrap.
void dct_samples(Rng& r, int kind, DctBlock& b) {
    const int32_t base = r.range(-200, 200), slope = r.range(-12, 12);
    for (int k = 0; k < 64; ++k) {
        const int row = k / 8, col = k % 8;
        int32_t v = 0;
        switch (kind) {
            case 0:
                v = r.range(-256, 256);
                break;
            case 1:
                v = base + slope * (row + col) + r.range(-10, 10);
                break;
            case 2:
                v = (k & 1) ? 256 : -256;
                break;
            case 3:
                v = ((row + col) & 1) ? 255 : -256;
                break;
            case 4:
                v = (row & 1) ? -256 : 255;
                break;
            case 5: {
                const int32_t e[3] = {-256, 255, 256};
                v = e[r.range(0, 2)];
            } break;
            case 6:
                v = r.range(-32768, 32767);
                break;
            case 7:
                v = r.any32();
                break;
            case 8:
                v = r.chance(2) ? 32767 : -32768;
                break;
            case 10:
                v = r.chance(2) ? 8191 : -8192;
                break;
            case 11:  // the ends of the narrow range, a few samples beyond it
                v = r.chance(2) ? 8191 : -8192;
                if (r.chance(16)) v = r.chance(2) ? r.range(8192, 16383) : r.range(-16384, -8193);
                break;
            default:
                v = 0;
                break;
        }
        b.v[k] = v;
    }
    if (kind == 2 && r.chance(2))
        for (int32_t& v : b.v) v = v < 0 ? -256 : 256;
}
constexpr int kDctSampleKinds = 12;
// The kinds whose samples all lie in -8192 .. 8191.
constexpr int kNarrowDctSampleKinds[] = {0, 1, 2, 3, 4, 5, 9, 10};
constexpr int kBeyondNarrowSampleKind = 11;

// Thresholds: the special values 0, 1, 500, 32767, the plug-ins' usual
// 1..50, or anything in range, position by position.
void thresholds(Rng& r, int16_t t[64]) {
    const int mode = r.range(0, 6);
    for (int k = 0; k < 64; ++k) {
        int32_t v = 0;
        switch (mode) {
            case 0:
                v = 0;
                break;
            case 1:
                v = 1;
                break;
            case 2:
                v = 500;
                break;
            case 3:
                v = 32767;
                break;
            case 4:
                v = r.range(1, 50);
                break;
            case 5:
                v = r.range(0, 32767);
                break;
            default: {
                const int32_t e[6] = {0, 1, 36, 500, 2025, 32767};
                v = e[r.range(0, 5)];
            }
        }
        t[k] = static_cast<int16_t>(v);
    }
}

// Coefficients for the inverse DCT: realistic (forward transformed and
// shrunk), sparse so that many rows and columns take the zero-AC shortcut
// (alone or mixed with full lanes), DC only, 16-bit values and their ends,
// and wild 32-bit values that leave the clamp table and wrap x0 << 13.
void dct_coefficients(Rng& r, int kind, DctBlock& b) {
    switch (kind) {
        case 0: {
            dct_samples(r, r.range(0, kDctSampleKinds - 1), b);
            fdct_8x8(b);
            int16_t t[64];
            thresholds(r, t);
            shrink_block(b, t);
        } break;
        case 1:
            for (int32_t& v : b.v) v = r.chance(12) ? r.range(-300, 300) : 0;
            break;
        case 2:
            for (int32_t& v : b.v) v = 0;
            b.v[0] = r.range(-5000, 5000);
            break;
        case 3:
            for (int32_t& v : b.v) v = r.chance(3) ? r.range(-2000, 2000) : 0;
            break;
        case 4:
            for (int32_t& v : b.v) v = r.chance(8) ? r.any32() : 0;
            break;
        case 5:  // rows whose only coefficient is a large x0
            for (int32_t& v : b.v) v = 0;
            for (int row = 0; row < 8; ++row)
                if (r.chance(2))
                    b.v[8 * row] = r.chance(2) ? r.any32() : r.range(-(1 << 20), 1 << 20);
            break;
        case 7:
            for (int32_t& v : b.v)
                v = r.chance(3) ? (r.chance(2) ? 32767 : -32768) : r.range(-32768, 32767);
            break;
        default:
            for (int32_t& v : b.v) v = r.any32();
            break;
    }
}
constexpr int kDctCoefficientKinds = 8;
// The kinds whose coefficients all fit in 16 bits.
constexpr int kNarrowDctCoefficientKinds[] = {1, 2, 3, 7};

template <size_t N>
int pick(Rng& r, const int (&kinds)[N]) {
    return kinds[r.range(0, static_cast<int>(N) - 1)];
}

// The rounds cycle through three mixes of DCT kinds: any kind; only those
// that fit the fast paths' narrow steps, so that whole vectors take them;
// and those with now and then a block just beyond the narrow range, which
// must keep its vector off them.
enum class Mix { Any, Narrow, Edge };
Mix mix_of(int round) { return static_cast<Mix>(round % 3); }
int sample_kind(Rng& r, Mix mix) {
    if (mix == Mix::Any) return r.range(0, kDctSampleKinds - 1);
    if (mix == Mix::Edge && r.chance(8)) return kBeyondNarrowSampleKind;
    return pick(r, kNarrowDctSampleKinds);
}
int coefficient_kind(Rng& r, Mix mix) {
    return mix == Mix::Any ? r.range(0, kDctCoefficientKinds - 1)
                           : pick(r, kNarrowDctCoefficientKinds);
}

// Coefficients for the shrink: around zero, around the threshold's square
// root, at the edge of the non-wrapping squares (|c| near 46341) and
// anywhere in 32 bits. The WHT shrink takes the low 16 bits.
int32_t shrink_input(Rng& r, int kind) {
    switch (kind) {
        case 0:
            return r.range(-40, 40);
        case 1:
            return r.range(-200, 200);
        case 2:
            return r.range(-32768, 32767);
        case 3:
            return (r.chance(2) ? 1 : -1) * r.range(46338, 46342);
        case 4: {
            const int32_t e[6] = {INT32_MIN, INT32_MAX, -65536, 65536, -32768, 32767};
            return e[r.range(0, 5)];
        }
        default:
            return r.any32();
    }
}
constexpr int kShrinkKinds = 6;

// Samples for the WHT: the smoothers' range (0..512, -512..512), the
// temporal difference (+-256), uniform extremes, full 16-bit values and
// patterns whose sums saturate in either pass.
void wht_samples(Rng& r, int kind, WhtBlock& b) {
    for (int k = 0; k < 64; ++k) {
        const int row = k / 8, col = k % 8;
        int32_t v = 0;
        switch (kind) {
            case 0:
                v = r.range(0, 512);
                break;
            case 1:
                v = r.range(-512, 512);
                break;
            case 2:
                v = r.range(-256, 256);
                break;
            case 3:
                v = 512;
                break;
            case 4:
                v = -512;
                break;
            case 5:
                v = r.range(-32768, 32767);
                break;
            case 6: {
                const int32_t e[3] = {-32768, 32767, 0};
                v = e[r.range(0, 2)];
            } break;
            case 7:
                v = (row & 1) ? 10000 : 30000;
                break;
            case 8:
                v = ((row + col) & 1) ? -32768 : 32767;
                break;
            case 9:
                v = r.range(-4096, 4096);
                break;
            default:
                v = 0;
                break;
        }
        b.v[k] = static_cast<int16_t>(v);
    }
}
constexpr int kWhtSampleKinds = 11;

// ------------------------------------------------------------------ comparisons

template <class Block>
bool same_blocks(const char* level, const char* kernel, const char* what,
                 const std::vector<Block>& got, const std::vector<Block>& want) {
    for (size_t b = 0; b < want.size(); ++b)
        for (int k = 0; k < 64; ++k)
            if (got[b].v[k] != want[b].v[k]) {
                char msg[200];
                std::snprintf(msg, sizeof msg,
                              "%s, %zu blocks: block %zu element %d (row %d col %d) got %d want %d",
                              what, want.size(), b, k, k / 8, k % 8, int(got[b].v[k]),
                              int(want[b].v[k]));
                fail(level, kernel, msg);
                return false;
            }
    return true;
}

// Batches of 1..40 blocks, each of a random kind, through the twin and the
// reference; the lanes of one vector thus hold blocks of different kinds.
void check_batches(const TransformKernels& ref, const TransformKernels& k, Rng& r, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        const int n = r.range(1, 40);
        const Mix mix = mix_of(round);
        std::vector<DctBlock> samples(n), coefs(n), shrink_in(n);
        std::vector<WhtBlock> wht_in(n), wht_coefs(n);
        for (int b = 0; b < n; ++b) {
            dct_samples(r, sample_kind(r, mix), samples[b]);
            dct_coefficients(r, coefficient_kind(r, mix), coefs[b]);
            const int kind = r.range(0, kShrinkKinds - 1);
            for (int32_t& v : shrink_in[b].v)
                v = shrink_input(r, r.chance(4) ? r.range(0, kShrinkKinds - 1) : kind);
            wht_samples(r, r.range(0, kWhtSampleKinds - 1), wht_in[b]);
            for (int i = 0; i < 64; ++i)
                wht_coefs[b].v[i] = static_cast<int16_t>(shrink_in[b].v[i]);
        }
        int16_t t[64];
        thresholds(r, t);

        auto run_dct = [&](const char* name, auto member, const std::vector<DctBlock>& in,
                           auto... args) {
            std::vector<DctBlock> want = in, got = in;
            (ref.*member)(want.data(), n, args...);
            (k.*member)(got.data(), n, args...);
            same_blocks(k.name, name, "random batch", got, want);
        };
        auto run_wht = [&](const char* name, auto member, const std::vector<WhtBlock>& in,
                           auto... args) {
            std::vector<WhtBlock> want = in, got = in;
            (ref.*member)(want.data(), n, args...);
            (k.*member)(got.data(), n, args...);
            same_blocks(k.name, name, "random batch", got, want);
        };
        run_dct("fdct", &TransformKernels::fdct, samples);
        run_dct("idct", &TransformKernels::idct, coefs);
        run_dct("idct(samples)", &TransformKernels::idct, samples);
        run_dct("shrink_dct", &TransformKernels::shrink_dct, shrink_in, t);
        run_dct("shrink_dct(coefficients)", &TransformKernels::shrink_dct, coefs, t);
        run_dct("dct_plane", &TransformKernels::dct_plane, samples, t);
        run_wht("wht", &TransformKernels::wht, wht_in);
        run_wht("wht(coefficients)", &TransformKernels::wht, wht_coefs);
        run_wht("shrink_wht", &TransformKernels::shrink_wht, wht_coefs, t);
        run_wht("wht_plane", &TransformKernels::wht_plane, wht_in, t);
    }
}

// One 8-row strip of YcPixels with `pitch` > 8*count, filled block by block
// with a random kind per block and plane.
std::vector<YcPixel> strip(Rng& r, int count, ptrdiff_t pitch, bool wht, Mix mix) {
    std::vector<YcPixel> img(static_cast<size_t>(8 * pitch));
    for (int b = 0; b < count + 1; ++b) {  // one more: the margin right of the blocks
        for (int p = 0; p < 3; ++p) {
            int16_t v[64];
            if (wht) {
                WhtBlock w;
                wht_samples(r, r.range(0, kWhtSampleKinds - 1), w);
                std::memcpy(v, w.v, sizeof v);
            } else {
                DctBlock d;
                int kind = sample_kind(r, mix);
                if (kind == 7) kind = 6;  // images hold 16-bit samples
                dct_samples(r, kind, d);
                for (int i = 0; i < 64; ++i) v[i] = static_cast<int16_t>(d.v[i]);
            }
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8 && 8 * b + j < pitch; ++j) {
                    int16_t* s = &img[i * pitch + 8 * b + j].y;
                    s[p] = v[8 * i + j];
                }
        }
    }
    return img;
}

// Destination strips: small values, values near the 16-bit limits (so that
// the saturating add saturates and the wrapping add wraps), or anything.
std::vector<YcPixel> target(Rng& r, ptrdiff_t pitch) {
    std::vector<YcPixel> img(static_cast<size_t>(8 * pitch));
    const int mode = r.range(0, 2);
    for (YcPixel& p : img)
        for (int16_t* s : {&p.y, &p.cb, &p.cr}) {
            if (mode == 0)
                *s = static_cast<int16_t>(r.range(-2000, 2000));
            else if (mode == 1)
                *s = static_cast<int16_t>(r.chance(2) ? r.range(32500, 32767)
                                                      : r.range(-32768, -32500));
            else
                *s = static_cast<int16_t>(r.range(-32768, 32767));
        }
    return img;
}

bool same_pixels(const char* level, const char* kernel, int count, ptrdiff_t pitch,
                 const std::vector<YcPixel>& got, const std::vector<YcPixel>& want) {
    for (size_t i = 0; i < want.size(); ++i) {
        const int16_t* g = &got[i].y;
        const int16_t* w = &want[i].y;
        for (int p = 0; p < 3; ++p)
            if (g[p] != w[p]) {
                char msg[200];
                std::snprintf(msg, sizeof msg,
                              "count %d pitch %td: row %td pixel %td plane %d got %d want %d",
                              count, pitch, static_cast<ptrdiff_t>(i) / pitch,
                              static_cast<ptrdiff_t>(i) % pitch, p, g[p], w[p]);
                fail(level, kernel, msg);
                return false;
            }
    }
    return true;
}

void check_rows(const BlockKernels& ref, const BlockKernels& k, Rng& r, int rounds) {
    struct Row {
        const char* name;
        BlockRowFn BlockKernels::*fn;
        bool wht;
    };
    const Row rows[] = {
        {"dct_add", &BlockKernels::dct_add, false},
        {"wht_add", &BlockKernels::wht_add, true},
        {"dct_add_sat", &BlockKernels::dct_add_sat, false},
        {"wht_add_sat", &BlockKernels::wht_add_sat, true},
        {"wht_store", &BlockKernels::wht_store, true},
    };
    for (int round = 0; round < rounds; ++round) {
        for (const Row& row : rows) {
            const int count = round < 40 ? round % 20 : r.range(0, 70);
            const ptrdiff_t src_pitch = 8 * count + r.range(1, 21);
            const ptrdiff_t dst_pitch = 8 * count + r.range(1, 21);
            ShrinkLevels lv;
            thresholds(r, lv.luma);
            thresholds(r, lv.chroma);
            const std::vector<YcPixel> src = strip(r, count, src_pitch, row.wht, mix_of(round));
            const std::vector<YcPixel> dst = target(r, dst_pitch);
            std::vector<YcPixel> want = dst, got = dst;
            (ref.*row.fn)(src.data(), src_pitch, want.data(), dst_pitch, count, lv);
            (k.*row.fn)(src.data(), src_pitch, got.data(), dst_pitch, count, lv);
            if (!same_pixels(k.name, row.name, count, dst_pitch, got, want)) continue;
            if (row.fn == &BlockKernels::wht_store) {  // in place, dst == src
                std::vector<YcPixel> want_in = src, got_in = src;
                (ref.*row.fn)(want_in.data(), src_pitch, want_in.data(), src_pitch, count, lv);
                (k.*row.fn)(got_in.data(), src_pitch, got_in.data(), src_pitch, count, lv);
                same_pixels(k.name, "wht_store (in place)", count, src_pitch, got_in, want_in);
            }
        }
    }
}

// ------------------------------------------------------------------ known values

// Checks the known values through one level's batch twins (the scalar level
// included): fn maps the input blocks in place.
void check_examples(const TransformKernels& k) {
    auto dct_case = [&](const char* what, auto fn, std::vector<int32_t> in,
                        std::vector<int32_t> want) {
        DctBlock b;
        for (int i = 0; i < 64; ++i) b.v[i] = in[i];
        fn(b);
        for (int i = 0; i < 64; ++i)
            if (b.v[i] != want[i]) {
                char msg[160];
                std::snprintf(msg, sizeof msg, "%s: element %d got %d want %d", what, i, b.v[i],
                              want[i]);
                fail(k.name, "examples", msg);
                return;
            }
    };
    auto wht_case = [&](const char* what, auto fn, std::vector<int32_t> in,
                        std::vector<int32_t> want) {
        WhtBlock b;
        for (int i = 0; i < 64; ++i) b.v[i] = static_cast<int16_t>(in[i]);
        fn(b);
        for (int i = 0; i < 64; ++i)
            if (b.v[i] != want[i]) {
                char msg[160];
                std::snprintf(msg, sizeof msg, "%s: element %d got %d want %d", what, i, b.v[i],
                              want[i]);
                fail(k.name, "examples", msg);
                return;
            }
    };
    auto fdct = [&](DctBlock& b) { k.fdct(&b, 1); };
    auto idct = [&](DctBlock& b) { k.idct(&b, 1); };
    auto wht = [&](WhtBlock& b) { k.wht(&b, 1); };
    auto wht2 = [&](WhtBlock& b) {
        k.wht(&b, 1);
        k.wht(&b, 1);
    };

    using V = std::vector<int32_t>;
    auto fill = [](int32_t v) { return V(64, v); };
    auto one = [](int at, int32_t v) {
        V b(64, 0);
        b[at] = v;
        return b;
    };
    auto rows_of = [](std::initializer_list<int32_t> row) {
        V b;
        for (int i = 0; i < 8; ++i) b.insert(b.end(), row);
        return b;
    };
    auto cols_of = [](std::initializer_list<int32_t> col) {
        V b;
        for (int32_t v : col) b.insert(b.end(), 8, v);
        return b;
    };

    V ramp, ramp_coefs(64, 0);
    for (int i = 0; i < 64; ++i) ramp.push_back(32 * (i % 8) - 112);
    const int32_t ramp_row0[8] = {0, -583, 0, -61, 0, -18, 0, -5};
    for (int i = 0; i < 8; ++i) ramp_coefs[i] = ramp_row0[i];

    dct_case("zero block forward", fdct, fill(0), fill(0));
    dct_case("zero block inverse", idct, fill(0), fill(0));
    dct_case("constant 100", fdct, fill(100), one(0, 800));
    dct_case("constant 256", fdct, fill(256), one(0, 2048));
    dct_case("constant 256 inverse clamps", idct, one(0, 2048), fill(255));
    dct_case("constant -256 inverse", idct, one(0, -2048), fill(-256));
    dct_case("horizontal ramp", fdct, ramp, ramp_coefs);
    dct_case("horizontal ramp inverse", idct, ramp_coefs, ramp);
    dct_case(
        "DC rounds half up",
        [&](DctBlock& b) {
            k.fdct(&b, 1);
            b = DctBlock{{b.v[0]}};
        },
        one(0, 100), one(0, 13));
    dct_case(
        "negative DC",
        [&](DctBlock& b) {
            k.fdct(&b, 1);
            b = DctBlock{{b.v[0]}};
        },
        one(0, -100), one(0, -12));
    const int32_t dc_only[5][2] = {{7, 1}, {-4, 0}, {-5, -1}, {4000, 255}, {-4000, -256}};
    for (const auto& d : dc_only) dct_case("DC-only inverse", idct, one(0, d[0]), fill(d[1]));
    dct_case("element 1 inverse", idct, one(1, 100), rows_of({17, 15, 10, 3, -3, -10, -15, -17}));
    dct_case("element 8 inverse", idct, one(8, 100), cols_of({17, 15, 10, 3, -3, -10, -15, -17}));

    V col0(64, 0);
    col0[0] = 30000;
    col0[8] = 10000;
    wht_case(
        "wht8_columns saturating pair",
        [](WhtBlock& b) { wht8_columns(b); },  // scalar only: the network itself
        col0,
        [] {
            V w(64, 0);
            for (int r = 0; r < 8; ++r) w[8 * r] = (r & 1) ? 12767 : 32767;
            return w;
        }());
    wht_case("zero block", wht, fill(0), fill(0));
    wht_case("constant 511", wht, fill(511), one(0, 4088));
    wht_case("constant 512 saturates", wht, fill(512), [] {
        V w(64, 0);
        w[0] = 4095;
        w[4] = -1;
        return w;
    }());
    wht_case("constant 512 round trip", wht2, fill(512),
             rows_of({511, 511, 511, 511, 512, 512, 512, 512}));
    wht_case("constant -512", wht, fill(-512), one(0, -4096));
    wht_case("constant -512 round trip", wht2, fill(-512), fill(-512));
    wht_case("single 8", wht, one(0, 8), fill(1));
    wht_case("single -8", wht, one(0, -8), fill(-1));
    wht_case("single 1", wht, one(0, 1), fill(0));
    wht_case("single -1", wht, one(0, -1), fill(-1));
    wht_case("single 1 round trip", wht2, one(0, 1), fill(0));
    wht_case("single -1 round trip", wht2, one(0, -1), one(0, -8));
    wht_case("alternating rows", wht, cols_of({100, -100, 100, -100, 100, -100, 100, -100}),
             one(8, 800));
    wht_case("alternating columns", wht, rows_of({100, -100, 100, -100, 100, -100, 100, -100}),
             one(1, 800));

    // Shrink: (c*c - t)/c truncated where c*c > t, else 0; DC untouched.
    int16_t t[64];
    for (int i = 0; i < 64; ++i) t[i] = 50;
    const int32_t sh[][2] = {{10, 5},  {-10, -5}, {7, 0},     {-7, 0},     {8, 1},
                             {-8, -1}, {0, 0},    {300, 299}, {-300, -299}};
    for (const auto& s : sh) {
        const V in(64, s[0]);
        V want(64, s[1]);
        want[0] = s[0];  // the DC passes unshrunk
        dct_case("shrink, threshold 50", [&](DctBlock& b) { k.shrink_dct(&b, 1, t); }, in, want);
        wht_case("shrink, threshold 50", [&](WhtBlock& b) { k.shrink_wht(&b, 1, t); }, in, want);
    }
}

// The shrink of every coefficient whose square does not wrap (|c| <= 46341)
// against a sweep of thresholds: all of 0..64 (the roots change often
// there), every 257th up to 32767, and those around 1024 and 4096. The vector shrink replaces the
// division by a reciprocal whose error bound is proven only on paper;
// this checks the bound where quotients are near integers.
void check_shrink_sweep(const TransformKernels& k, const char* level) {
    constexpr int32_t kMax = 46341;
    std::vector<DctBlock> dct_in, dct;
    std::vector<WhtBlock> wht_in, wht;
    for (int32_t c = -kMax; c <= kMax;) {
        DctBlock d{};
        WhtBlock w{};
        for (int i = 1; i < 64 && c <= kMax; ++i, ++c) {
            d.v[i] = c;
            w.v[i] = static_cast<int16_t>(c < -32768 ? -32768 : c > 32767 ? 32767 : c);
        }
        dct_in.push_back(d);
        wht_in.push_back(w);
    }
    std::vector<int32_t> thresholds;
    for (int32_t t = 0; t <= 64; ++t) thresholds.push_back(t);
    for (int32_t t = 65 + 192; t < 32767; t += 257) thresholds.push_back(t);
    // Where the fast paths stop trusting the bare reciprocal estimate.
    for (int32_t t = 1008; t <= 1040; ++t) thresholds.push_back(t);
    for (int32_t t = 4080; t <= 4112; ++t) thresholds.push_back(t);
    thresholds.push_back(32767);
    for (int32_t t : thresholds) {
        int16_t tt[64];
        for (int16_t& v : tt) v = static_cast<int16_t>(t);
        dct = dct_in;
        wht = wht_in;
        k.shrink_dct(dct.data(), static_cast<int>(dct.size()), tt);
        k.shrink_wht(wht.data(), static_cast<int>(wht.size()), tt);
        for (size_t b = 0; b < dct.size(); ++b)
            for (int i = 1; i < 64; ++i) {
                const int32_t want = shrink_coefficient(dct_in[b].v[i], t);
                const int32_t want16 = shrink_coefficient(wht_in[b].v[i], t);
                if (dct[b].v[i] != want || wht[b].v[i] != want16) {
                    fail(level, "shrink sweep",
                         "t=" + std::to_string(t) + " c=" + std::to_string(dct_in[b].v[i]));
                    return;
                }
            }
    }
}

// Every threshold 0..32767 with the coefficients around its root, where a
// wrong root (the fast paths take it from a float square root) or a wrong
// rounding of the quotient shows first: +-(r - 1), +-r, +-(r + 1), +-(r + 2)
// with r = floor(sqrt(t)), and the ends of the range the vector form handles.
void check_shrink_roots(const TransformKernels& k, const char* level) {
    for (int32_t t = 0; t <= 32767; ++t) {
        int32_t r = 0;
        while ((r + 1) * (r + 1) <= t) ++r;
        const int32_t around[12] = {r - 1, r, r + 1, r + 2, -(r - 1), -r, -(r + 1), -(r + 2),
                                    46340, -46340, 46341, -46341};
        DctBlock d{}, d_in{};
        WhtBlock w{}, w_in{};
        for (int i = 0; i < 12; ++i) {
            d_in.v[1 + i] = around[i];
            w_in.v[1 + i] = static_cast<int16_t>(std::clamp(around[i], -32768, 32767));
        }
        d = d_in;
        w = w_in;
        int16_t tt[64];
        for (int16_t& v : tt) v = static_cast<int16_t>(t);
        k.shrink_dct(&d, 1, tt);
        k.shrink_wht(&w, 1, tt);
        for (int i = 1; i < 64; ++i)
            if (d.v[i] != shrink_coefficient(d_in.v[i], t) ||
                w.v[i] != shrink_coefficient(w_in.v[i], t)) {
                fail(level, "shrink roots",
                     "t=" + std::to_string(t) + " c=" + std::to_string(d_in.v[i]));
                return;
            }
    }
}

// The levels detection allows for what CPUID and XGETBV report: above all,
// a processor with AVX2 under an operating system that does not save the
// YMM state (OSXSAVE clear, or XCR0 without it) gets SSE2.
void check_cpu_flags() {
    constexpr uint32_t kSse2 = 1u << 26, kOsxsave = 1u << 27, kAvx = 1u << 28;
    constexpr uint32_t kAvx2 = 1u << 5, kAvx512 = (1u << 16) | (1u << 30) | (1u << 31);
    const uint32_t leaf1 = kOsxsave | kAvx;
    const struct {
        const char* what;
        CpuReport report;
        unsigned want;
    } cases[] = {
        {"no SSE2", {leaf1, 0, 13, kAvx2, 0x7}, 0},
        {"SSE2 only", {0, kSse2, 13, 0, 0}, kCpuSse2},
        {"AVX2, system saves YMM", {leaf1, kSse2, 13, kAvx2, 0x7}, kCpuSse2 | kCpuAvx2},
        {"AVX2, no OSXSAVE", {kAvx, kSse2, 13, kAvx2, 0x7}, kCpuSse2},
        {"AVX2, XCR0 without YMM", {leaf1, kSse2, 13, kAvx2, 0x3}, kCpuSse2},
        {"AVX2, XCR0 without SSE", {leaf1, kSse2, 13, kAvx2, 0x5}, kCpuSse2},
        {"AVX2 without AVX", {kOsxsave, kSse2, 13, kAvx2, 0x7}, kCpuSse2},
        {"AVX2 bit, no leaf 7", {leaf1, kSse2, 6, kAvx2, 0x7}, kCpuSse2},
        {"AVX-512, system saves ZMM",
         {leaf1, kSse2, 13, kAvx2 | kAvx512, 0xe7},
         kCpuSse2 | kCpuAvx2 | kCpuAvx512},
        {"AVX-512, XCR0 with YMM only",
         {leaf1, kSse2, 13, kAvx2 | kAvx512, 0x7},
         kCpuSse2 | kCpuAvx2},
        {"AVX-512 F without BW",
         {leaf1, kSse2, 13, kAvx2 | (1u << 16) | (1u << 31), 0xe7},
         kCpuSse2 | kCpuAvx2},
    };
    for (const auto& c : cases) {
        const unsigned got = cpu_flags_from(c.report);
        if (got != c.want) {
            char msg[120];
            std::snprintf(msg, sizeof msg, "%s: flags 0x%x, want 0x%x", c.what, got, c.want);
            fail("detection", "cpu_flags_from", msg);
        }
    }
}

// --bench: every block-row kernel of every level on a 1280-pixel row of
// noisy samples in the plug-ins' range, thresholds like the defaults.
int bench(int repeats) {
    constexpr int kBlocks = 160;
    constexpr ptrdiff_t kPitch = 8 * kBlocks;
    std::vector<YcPixel> src(static_cast<size_t>(8 * kPitch)), dst(src.size());
    Rng r{1};
    for (size_t i = 0; i < src.size(); ++i) {
        const int32_t x = static_cast<int32_t>(i % kPitch) / 8;
        src[i] = {static_cast<int16_t>(x + r.range(-12, 12)),
                  static_cast<int16_t>(r.range(-12, 12)), static_cast<int16_t>(r.range(-12, 12))};
    }
    ShrinkLevels levels;
    for (int k = 0; k < 64; ++k) {
        levels.luma[k] = levels.chroma[k] = static_cast<int16_t>(10 + 2 * ((k / 8) + (k % 8)));
    }
    const struct {
        BlockRowFn BlockKernels::*fn;
        const char* name;
    } kernels[] = {{&BlockKernels::dct_add, "dct_add"},
                   {&BlockKernels::dct_add_sat, "dct_add_sat"},
                   {&BlockKernels::wht_add, "wht_add"},
                   {&BlockKernels::wht_add_sat, "wht_add_sat"},
                   {&BlockKernels::wht_store, "wht_store"}};
    std::vector<const TransformKernels*> all = {&transform_kernels_scalar()};
    for (unsigned level : {kCpuSse2, kCpuAvx2, kCpuAvx512})
        if (const TransformKernels* k = transform_kernels_for(level)) all.push_back(k);
    std::printf("%-12s %-8s %12s %10s\n", "kernel", "level", "ns/block", "vs scalar");
    for (const auto& kernel : kernels) {
        double scalar_ns = 0;
        for (const TransformKernels* k : all) {
            const BlockRowFn fn = (*k->rows).*kernel.fn;
            double best = 1e30;
            for (int rep = 0; rep < repeats; ++rep) {
                const auto t0 = std::chrono::steady_clock::now();
                for (int i = 0; i < 20; ++i)
                    fn(src.data(), kPitch, dst.data(), kPitch, kBlocks, levels);
                const std::chrono::duration<double, std::nano> d =
                    std::chrono::steady_clock::now() - t0;
                best = std::min(best, d.count() / (20.0 * kBlocks));
            }
            if (k == all.front()) scalar_ns = best;
            std::printf("%-12s %-8s %12.1f %9.2fx\n", kernel.name, k->name, best,
                        scalar_ns / best);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--bench") == 0)
        return bench(argc > 2 ? std::atoi(argv[2]) : 15);
    g_seed = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20261212;
    std::printf("checkasm seed=%" PRIu64 " cpu flags=0x%x\n", g_seed, cpu_flags_detected());

    const TransformKernels& ref = transform_kernels_scalar();
    check_examples(ref);
    check_cpu_flags();

    const struct {
        unsigned flag;
        const char* name;
    } levels[] = {{kCpuSse2, "sse2"}, {kCpuAvx2, "avx2"}, {kCpuAvx512, "avx512"}};
    int tested = 0;
    for (const auto& level : levels) {
        const TransformKernels* k = transform_kernels_for(level.flag);
        if (!k) {
            std::printf("  %-7s skipped (not available on this build or processor)\n", level.name);
            continue;
        }
        // A level that hands back the reference proves nothing.
        if (k->fdct == ref.fdct || k->wht == ref.wht || k->shrink_dct == ref.shrink_dct ||
            k->rows->dct_add == ref.rows->dct_add || k->rows->wht_store == ref.rows->wht_store) {
            fail(level.name, "table", "level returns the scalar reference");
            continue;
        }
        const int before = g_failures;
        Rng r{g_seed ^ level.flag};
        check_examples(*k);
        check_batches(ref, *k, r, 600);
        check_rows(*ref.rows, *k->rows, r, 120);
        check_shrink_sweep(*k, level.name);
        check_shrink_roots(*k, level.name);
        ++tested;
        std::printf("  %-7s %s\n", level.name, g_failures == before ? "ok" : "FAILED");
    }

    // The run-time choice: with every level masked off the scalar rows remain,
    // and the default picks the best level detected.
    set_cpu_mask(0);
    if (&block_kernels() != ref.rows)
        fail("scalar", "block_kernels", "mask 0 did not select the scalar kernels");
    set_cpu_mask(~0u);
    std::printf("  selected: %s (%d fast levels tested)\n", block_kernels().name, tested);

    if (g_failures) {
        std::printf("%d failure(s)\n", g_failures);
        return 1;
    }
    return 0;
}
