// Times every kernel of transforms/ at every instruction set level on fixed,
// realistic inputs: noise of sigma 5 around smooth ramps, at the scale the
// plug-ins feed (within +-256 for the DCT, 0..512 for the WHT), thresholds
// like the defaults (10..36 for the DCT, 1..50 for the WHT). The
// dct_add_row_noisy rows add edges to the noise.
//
// The counter ns/block is the time per 8x8 block and plane for the batch
// kernels (fdct ... wht_plane on arrays of single blocks; each iteration
// first restores its 64 input blocks, which the `copy` rows time on their
// own), and per block of three planes for the block-row kernels (one row of
// 160 blocks, a 1280-pixel-wide frame), whose ns/plane counter divides that
// by three. The fast paths' batch twins include the conversion of single
// blocks into their lane layout; the `lanes_*` rows time the same kernels
// on inputs already in that layout, which is what the block rows run.
//
//   transforms_bench [--benchmark_filter=REGEX] [...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "transforms/block_filter.h"
#include "transforms/kernels.h"

namespace {

using namespace bd;

constexpr int kBatch = 64;
constexpr int kRowBlocks = 160;

struct Inputs {
    std::vector<DctBlock> dct_samples, dct_raw, dct_coefs;  // raw: not yet shrunk
    std::vector<WhtBlock> wht_samples, wht_raw, wht_coefs;
    int16_t dct_thresholds[64], wht_thresholds[64];
    ShrinkLevels dct_levels, wht_levels;
    std::vector<YcPixel> dct_image, dct_noisy_image, wht_image, accum;
    ptrdiff_t pitch = 8 * kRowBlocks + 16;
};

// A smooth ramp with Gaussian noise, clamped to [lo, hi].
int16_t sample(std::mt19937& g, double base, int i, int j, double lo, double hi) {
    std::normal_distribution<double> noise(0.0, 5.0);
    double v = base + 1.5 * i + 0.8 * j + noise(g);
    v = v < lo ? lo : v > hi ? hi : v;
    return static_cast<int16_t>(v);
}

const Inputs& inputs() {
    static const Inputs in = [] {
        Inputs in;
        std::mt19937 g(12345);
        for (int k = 0; k < 64; ++k) {
            const int f = (k / 8) + (k % 8);  // grows with frequency
            in.dct_thresholds[k] = static_cast<int16_t>(10 + (26 * f) / 14);
            in.wht_thresholds[k] = static_cast<int16_t>(1 + (49 * f) / 14);
        }
        std::memcpy(in.dct_levels.luma, in.dct_thresholds, sizeof in.dct_thresholds);
        std::memcpy(in.dct_levels.chroma, in.dct_thresholds, sizeof in.dct_thresholds);
        std::memcpy(in.wht_levels.luma, in.wht_thresholds, sizeof in.wht_thresholds);
        std::memcpy(in.wht_levels.chroma, in.wht_thresholds, sizeof in.wht_thresholds);

        std::uniform_real_distribution<double> base(-150.0, 150.0), wbase(100.0, 400.0);
        for (int b = 0; b < kBatch; ++b) {
            DctBlock d;
            WhtBlock w;
            const double bd = base(g), bw = wbase(g);
            for (int k = 0; k < 64; ++k) {
                d.v[k] = sample(g, bd, k / 8, k % 8, -256, 256);
                w.v[k] = sample(g, bw, k / 8, k % 8, 0, 512);
            }
            in.dct_samples.push_back(d);
            in.wht_samples.push_back(w);
        }
        in.dct_coefs = in.dct_samples;
        in.wht_coefs = in.wht_samples;
        const TransformKernels& s = transform_kernels_scalar();
        s.fdct(in.dct_coefs.data(), kBatch);
        s.wht(in.wht_coefs.data(), kBatch);
        in.dct_raw = in.dct_coefs;
        in.wht_raw = in.wht_coefs;
        s.shrink_dct(in.dct_coefs.data(), kBatch, in.dct_thresholds);
        s.shrink_wht(in.wht_coefs.data(), kBatch, in.wht_thresholds);

        // Images as the plug-ins hold them: luma 0..512 (WHT) or +-256 (DCT),
        // chroma around zero.
        const size_t n = static_cast<size_t>(8 * in.pitch);
        in.dct_image.resize(n);
        in.wht_image.resize(n);
        in.accum.assign(n, YcPixel{0, 0, 0});
        for (int i = 0; i < 8; ++i)
            for (ptrdiff_t j = 0; j < in.pitch; ++j) {
                const double x = static_cast<double>(j) * 0.2;
                YcPixel& d = in.dct_image[i * in.pitch + j];
                YcPixel& w = in.wht_image[i * in.pitch + j];
                d = {sample(g, x - 120, i, 0, -256, 256), sample(g, 10, i, 0, -256, 256),
                     sample(g, -20, i, 0, -256, 256)};
                w = {sample(g, 100 + x, i, 0, 0, 512), sample(g, 10, i, 0, -512, 512),
                     sample(g, -20, i, 0, -512, 512)};
            }
        // The same with more noise (sigma 15 in all), as in the demo clip: its
        // coefficients straddle the thresholds, so that most coefficient
        // vectors mix values below and above them, as on real frames.
        in.dct_noisy_image = in.dct_image;
        std::normal_distribution<double> more(0.0, 14.0);
        for (YcPixel& d : in.dct_noisy_image) {
            d.y = static_cast<int16_t>(std::clamp<int>(std::lround(d.y + more(g)), -256, 256));
            d.cb = static_cast<int16_t>(std::clamp<int>(std::lround(d.cb + more(g)), -256, 256));
            d.cr = static_cast<int16_t>(std::clamp<int>(std::lround(d.cr + more(g)), -256, 256));
        }
        return in;
    }();
    return in;
}

void per_block(benchmark::State& state, double blocks) {
    state.counters["ns/block"] = benchmark::Counter(
        blocks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <class Block, class Run>
void batch(benchmark::State& state, const std::vector<Block>& pristine, Run run) {
    std::vector<Block> work = pristine;
    for (auto _ : state) {
        std::memcpy(work.data(), pristine.data(), sizeof(Block) * kBatch);
        run(work.data());
        benchmark::DoNotOptimize(work.data());
        benchmark::ClobberMemory();
    }
    per_block(state, kBatch * 1e-9);
}

void row(benchmark::State& state, BlockRowFn fn, const std::vector<YcPixel>& src,
         const ShrinkLevels& levels) {
    const Inputs& in = inputs();
    std::vector<YcPixel> dst = in.accum;
    for (auto _ : state) {
        fn(src.data(), in.pitch, dst.data(), in.pitch, kRowBlocks, levels);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    per_block(state, kRowBlocks * 1e-9);
    state.counters["ns/plane"] =
        benchmark::Counter(kRowBlocks * 3e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}

// The batch inputs in a level's lane layout, for `groups` groups.
template <class Block, class E>
std::vector<E> to_lanes(const std::vector<Block>& blocks, int lanes) {
    const int groups = kBatch / lanes;
    std::vector<E> out(static_cast<size_t>(64 * lanes * groups) + 64);
    for (int g = 0; g < groups; ++g)
        for (int k = 0; k < 64; ++k)
            for (int b = 0; b < lanes; ++b)
                out[(g * 64 + k) * lanes + b] = blocks[g * lanes + b].v[k];
    return out;
}

template <class E, class Run>
void lanes(benchmark::State& state, const std::vector<E>& pristine, int lanes, Run run) {
    const int groups = kBatch / lanes;
    const size_t n = static_cast<size_t>(64 * lanes * groups);
    // 64-byte aligned work area inside an oversized buffer.
    std::vector<E> buf(n + 64);
    E* work = buf.data();
    while (reinterpret_cast<uintptr_t>(work) % 64) ++work;
    for (auto _ : state) {
        std::memcpy(work, pristine.data(), n * sizeof(E));
        for (int g = 0; g < groups; ++g) run(work + static_cast<size_t>(g) * 64 * lanes);
        benchmark::DoNotOptimize(work);
        benchmark::ClobberMemory();
    }
    per_block(state, kBatch * 1e-9);
}

void register_lanes(const TransformKernels& k) {
    const Inputs& in = inputs();
    const LaneKernels* l = k.lanes;
    const std::string s = std::string("/") + k.name;
    const int dl = l->dct_lanes, wl = l->wht_lanes;
    using benchmark::RegisterBenchmark;
    auto samples =
        std::make_shared<std::vector<int32_t>>(to_lanes<DctBlock, int32_t>(in.dct_samples, dl));
    auto raw = std::make_shared<std::vector<int32_t>>(to_lanes<DctBlock, int32_t>(in.dct_raw, dl));
    auto coefs =
        std::make_shared<std::vector<int32_t>>(to_lanes<DctBlock, int32_t>(in.dct_coefs, dl));
    auto wsamples =
        std::make_shared<std::vector<int16_t>>(to_lanes<WhtBlock, int16_t>(in.wht_samples, wl));
    auto wraw = std::make_shared<std::vector<int16_t>>(to_lanes<WhtBlock, int16_t>(in.wht_raw, wl));
    const int16_t* dt = in.dct_thresholds;
    const int16_t* wt = in.wht_thresholds;
    RegisterBenchmark(("lanes_copy_dct" + s).c_str(),
                      [=](benchmark::State& st) { lanes(st, *samples, dl, [](int32_t*) {}); });
    RegisterBenchmark(("lanes_fdct" + s).c_str(), [=](benchmark::State& st) {
        lanes(st, *samples, dl, [l](int32_t* g) { l->fdct(g); });
    });
    RegisterBenchmark(("lanes_idct" + s).c_str(), [=](benchmark::State& st) {
        lanes(st, *coefs, dl, [l](int32_t* g) { l->idct(g); });
    });
    RegisterBenchmark(("lanes_shrink_dct" + s).c_str(), [=](benchmark::State& st) {
        lanes(st, *raw, dl, [l, dt](int32_t* g) { l->shrink_dct(g, dt); });
    });
    RegisterBenchmark(("lanes_dct_plane" + s).c_str(), [=](benchmark::State& st) {
        lanes(st, *samples, dl, [l, dt](int32_t* g) { l->dct_plane(g, dt); });
    });
    RegisterBenchmark(("lanes_wht" + s).c_str(), [=](benchmark::State& st) {
        lanes(st, *wsamples, wl, [l](int16_t* g) { l->wht(g); });
    });
    RegisterBenchmark(("lanes_shrink_wht" + s).c_str(), [=](benchmark::State& st) {
        lanes(st, *wraw, wl, [l, wt](int16_t* g) { l->shrink_wht(g, wt); });
    });
    RegisterBenchmark(("lanes_wht_plane" + s).c_str(), [=](benchmark::State& st) {
        lanes(st, *wsamples, wl, [l, wt](int16_t* g) { l->wht_plane(g, wt); });
    });
}

void register_level(const TransformKernels& k) {
    const Inputs& in = inputs();
    const std::string l = std::string("/") + k.name;
    const TransformKernels* p = &k;
    using benchmark::RegisterBenchmark;
    RegisterBenchmark(("copy_dct" + l).c_str(),
                      [&in](benchmark::State& s) { batch(s, in.dct_samples, [](DctBlock*) {}); });
    RegisterBenchmark(("fdct" + l).c_str(), [&in, p](benchmark::State& s) {
        batch(s, in.dct_samples, [p](DctBlock* b) { p->fdct(b, kBatch); });
    });
    RegisterBenchmark(("idct" + l).c_str(), [&in, p](benchmark::State& s) {
        batch(s, in.dct_coefs, [p](DctBlock* b) { p->idct(b, kBatch); });
    });
    RegisterBenchmark(("shrink_dct" + l).c_str(), [&in, p](benchmark::State& s) {
        batch(s, in.dct_raw,
              [&in, p](DctBlock* b) { p->shrink_dct(b, kBatch, in.dct_thresholds); });
    });
    RegisterBenchmark(("dct_plane" + l).c_str(), [&in, p](benchmark::State& s) {
        batch(s, in.dct_samples,
              [&in, p](DctBlock* b) { p->dct_plane(b, kBatch, in.dct_thresholds); });
    });
    RegisterBenchmark(("dct_add_row" + l).c_str(), [&in, p](benchmark::State& s) {
        row(s, p->rows->dct_add, in.dct_image, in.dct_levels);
    });
    RegisterBenchmark(("dct_add_row_noisy" + l).c_str(), [&in, p](benchmark::State& s) {
        row(s, p->rows->dct_add, in.dct_noisy_image, in.dct_levels);
    });
    RegisterBenchmark(("copy_wht" + l).c_str(),
                      [&in](benchmark::State& s) { batch(s, in.wht_samples, [](WhtBlock*) {}); });
    RegisterBenchmark(("wht" + l).c_str(), [&in, p](benchmark::State& s) {
        batch(s, in.wht_samples, [p](WhtBlock* b) { p->wht(b, kBatch); });
    });
    RegisterBenchmark(("shrink_wht" + l).c_str(), [&in, p](benchmark::State& s) {
        batch(s, in.wht_raw,
              [&in, p](WhtBlock* b) { p->shrink_wht(b, kBatch, in.wht_thresholds); });
    });
    RegisterBenchmark(("wht_plane" + l).c_str(), [&in, p](benchmark::State& s) {
        batch(s, in.wht_samples,
              [&in, p](WhtBlock* b) { p->wht_plane(b, kBatch, in.wht_thresholds); });
    });
    RegisterBenchmark(("wht_add_row" + l).c_str(), [&in, p](benchmark::State& s) {
        row(s, p->rows->wht_add, in.wht_image, in.wht_levels);
    });
    RegisterBenchmark(("wht_store_row" + l).c_str(), [&in, p](benchmark::State& s) {
        row(s, p->rows->wht_store, in.wht_image, in.wht_levels);
    });
}

}  // namespace

int main(int argc, char** argv) {
    register_level(transform_kernels_scalar());
    for (unsigned level : {kCpuSse2, kCpuAvx2, kCpuAvx512})
        if (const TransformKernels* k = transform_kernels_for(level)) {
            register_level(*k);
            register_lanes(*k);
        }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
