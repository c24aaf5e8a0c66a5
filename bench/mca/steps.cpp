// The hot loops' bodies of one fast-path level, each between llvm-mca's
// region markers, for bench/mca.sh. Compiled to assembly only, once per
// target and level (-DBD_MCA_AVX2 picks AVX2, else SSE2), with the flags of
// the build it stands for; every step is the kernels' own inline function
// (dct_lanes_tmpl.h, wht_lanes_tmpl.h, shrink_lanes_tmpl.h, rows_tmpl.h),
// so the estimate follows the code the plug-ins run.
//
// Each step runs in a loop as in the kernel, with the markers around its
// body: they clobber memory, so that the step's loads and stores stay
// inside its region, while what the compiler keeps in registers across the
// iterations (the constants, where registers allow) stays outside, as in
// the kernel's loop. The loops are not unrolled, so that each region
// appears once.
#if defined(BD_MCA_AVX2)
#include "transforms/x86/level_avx2.h"
#else
#include "transforms/x86/level_sse2.h"
#endif

#include "transforms/x86/rows_tmpl.h"

#define BD_MCA_STEP(name, ...) extern "C" [[gnu::noinline]] void mca_##name(__VA_ARGS__)
#define BD_MCA_LOOP(name, n, ...)                                 \
    _Pragma("GCC unroll 1") for (int i = 0; i < (n); ++i) {       \
        __asm__ volatile("# LLVM-MCA-BEGIN " #name ::: "memory"); \
        __VA_ARGS__;                                              \
        __asm__ volatile("# LLVM-MCA-END " #name ::: "memory");   \
    }

namespace bd {
namespace {
using namespace BD_LEVEL;
}

// The forward transform's first pass on samples in the narrow range (what
// the plug-ins' images hold), and its second pass, stored as it is (the
// plug-ins shrink on the way out: see shrink_quotient).
BD_MCA_STEP(fdct_rows, DctLanes& b) { BD_MCA_LOOP(fdct_row, 8, fdct_row<true>(b, i)); }
BD_MCA_STEP(fdct_columns, DctLanes& b) {
    BD_MCA_LOOP(fdct_column, 8, fdct_column(b, i, [&](int k, i32v v) { vstore(b.v[k], v); }));
}

// The inverse transform's rows and columns where some lane has AC
// coefficients (noise, texture).
BD_MCA_STEP(idct_rows, const DctLanes& in, DctLanes& out) {
    BD_MCA_LOOP(idct_row, 8, idct_row<true>(in.v, out.v, i));
}
BD_MCA_STEP(idct_columns, const DctLanes& in, DctLanes& out) {
    BD_MCA_LOOP(idct_column, 8, idct_column(in.v, out.v, i));
}

// The shrink of vectors of DCT coefficients whose lanes need the quotient
// (the others cost a compare and a branch).
BD_MCA_STEP(shrink_quotients, DctLanes& b, const ShrinkPlan& p) {
    BD_MCA_LOOP(shrink_quotient, 64, {
        const i32v c = vload<i32v>(b.v[i]);
        const Threshold th = p.at(i);
        vstore(b.v[i], kept_quotient<false>(c, th, kept(c, th)));
    });
}

// The Walsh-Hadamard transform's columns and rows, and its shrink of
// vectors whose lanes need the quotient.
BD_MCA_STEP(wht_columns, WhtLanes& b) { BD_MCA_LOOP(wht_column, 8, wht_column(b, i)); }
BD_MCA_STEP(wht_rows, WhtLanes& b) { BD_MCA_LOOP(wht_row, 8, wht_row(b, i)); }
BD_MCA_STEP(shrink16_quotients, WhtLanes& b, const ShrinkPlan& p) {
    BD_MCA_LOOP(shrink16_quotient, 64, {
        const i16v c = vload<i16v>(b.v[i]);
        const Threshold th = p.at(i);
        const u16v neg = (u16v)(c >> 15);
        const u16v m = ((u16v)c ^ neg) - neg;
        const i16v m1 = (i16v)(m - 1);
        vstore(b.v[i], kept_quotient16<false>(neg, m, m1, kept16(m1, th), th));
    });
}

// The image rows of a group of blocks into the three planes of lanes, and
// back, added to the image with 16-bit wrap-around.
BD_MCA_STEP(gather_rows, const YcPixel* src, ptrdiff_t pitch, DctLanes* planes, u32v* reach) {
    BD_MCA_LOOP(gather_row, 8, gather_dct_row(src + i * pitch, kL, i, planes, *reach));
}
BD_MCA_STEP(put_rows, const DctLanes* planes, YcPixel* dst, ptrdiff_t pitch) {
    BD_MCA_LOOP(put_row, 8, put_dct_row<Store::AddWrap>(planes, kL, i, dst + i * pitch));
}
// The same for a WHT group (twice the blocks in 16-bit lanes).
BD_MCA_STEP(gather_wht_rows, const YcPixel* src, ptrdiff_t pitch, WhtLanes* planes) {
    BD_MCA_LOOP(gather_wht_row, 8, gather_wht_row(src + i * pitch, kL, kL, i, planes));
}
BD_MCA_STEP(put_wht_rows, const WhtLanes* planes, YcPixel* dst, ptrdiff_t pitch) {
    BD_MCA_LOOP(put_wht_row, 8, put_wht_row<Store::AddWrap>(planes, kL, kL, i, dst + i * pitch));
}

}  // namespace bd
