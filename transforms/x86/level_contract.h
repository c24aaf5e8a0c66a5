// The contract of an x86 fast-path level, stated once.
//
// A level is a header, level_LEVEL.h, that defines the few operations below
// for its vector width, and two translation units compiled with the
// level's target flags that include it and build the kernel families on
// it:
//   block_filter_LEVEL.cpp  the block rows that the plug-ins run
//                           (rows_tmpl.h)
//   kernels_LEVEL.cpp       every kernel one by one, for tests and
//                           benchmarks only (batch_tmpl.h)
// The kernel families, one file each:
//   dct_lanes_tmpl.h     fdct_8x8 / idct_8x8 on kL blocks at once
//   wht_lanes_tmpl.h     wht_8x8 on kW blocks at once
//   shrink_lanes_tmpl.h  shrink_block on the lanes, with its proofs
//   rows_tmpl.h          the fused block rows (BlockKernels) over the image
//   batch_tmpl.h         batch twins and lane kernels (kernels.h)
//
// Layout: instead of working inside one block (which needs transposes
// between the row and the column pass), each vector lane holds a different
// block. A group of kL blocks (DCT, 32-bit lanes) or kW blocks (WHT, 16-bit
// lanes) is stored position-major, lanes[k][b] = element k of block b, so
// that both 1-D passes are plain vertical operations on whole vectors and
// reuse the scalar steps of dct_step.h and wht_step.h unchanged. Every
// kernel produces exactly the output of its scalar twin, for every input.
//
// ---- What level_LEVEL.h defines
//
// Macros:
//   BD_LEVEL      the level's name as an identifier (sse2, avx2, avx512). Its
//                 kernels live in namespace BD_LEVEL, so that a profile tells
//                 the levels apart, and it names the two accessors that
//                 block_filter_x86.h declares: block_kernels_LEVEL() (the
//                 block rows, for the plug-ins) and transform_kernels_LEVEL()
//                 (every kernel, for tests and benchmarks).
//   BD_VEC_BYTES  the vector width in bytes (16, 32 or 64).
//
// Inside namespace bd { namespace { } } (where dct_step.h, wht_step.h and
// store_step.h find them):
//   u32v, i32v, f32v, i16v   vectors of BD_VEC_BYTES of uint32_t, int32_t,
//                            float, int16_t (GCC vector extensions)
//   bool any_lane(i32v)      whether any bit is set
//   i16v sat_add, sat_sub(i16v, i16v)   signed 16-bit saturation (paddsw)
//   i32v madd16(i32v, i32v)  the sums of the products of the 16-bit halves
//                            (pmaddwd)
//   u32v mul(u32v a, uint32_t k)  a * k modulo 2^32, for k < 2^16
//   bool kMulIsNative        whether mul is one instruction
//   f32v square_root(f32v)   correctly rounded
//   f32v rcp_estimate(f32v)  reciprocal, relative error below 1.5 * 2^-12
//   i32v truncate(f32v)      towards zero; 0x80000000 for NaN and lanes out
//                            of range (cvttps2dq)
//   int32_t kRcpDirectMaxT   the largest threshold that rcp_estimate alone
//                            divides exactly (see ceil_div_minus_one)
//
// Optional, each announced by its macro; without it the default below (or
// a plain loop) serves:
//   BD_HAVE_CLAMP_SAMPLE   u32v clamp_sample(u32v): min(max(v, -256), 255)
//                          (default: 32-bit compare and select)
//   BD_HAVE_LANE_MASKS     a mask register type lane_mask and above(u32v,
//                          u32v) (unsigned >), nonzero(u32v), any(lane_mask),
//                          zero_unless(lane_mask, i32v), select(lane_mask,
//                          u32v a, u32v b) (a where set)
//                          (default: vectors of all-ones and zero lanes)
//   BD_HAVE_SMALL_TABLES   two-register permutes for the shrink's tables of
//                          small coefficients: lookup32, outside_table32,
//                          lookup16, outside_table16, lane_mask16, any16,
//                          between16, select16 (see shrink_lanes_tmpl.h)
//                          (default: the quotient form alone)
//   BD_HAVE_ROW_TRANSPOSE  image rows of a group of blocks (48 bytes of
//                          each block) move as vectors and a transposition,
//                          so that lane b of d[k] is the k-th 32 bits of
//                          block b's row, in one of two ways:
//                          load_row(row, nb, raw[12]) and store_row(row, nb,
//                          raw[12]) move one row of nb <= kL blocks in a
//                          level-specific register order, and
//                          row_to_lanes(raw, d[12]) and lanes_to_row(d, raw)
//                          transpose it; or, with BD_ROW_CHUNK_TRANSPOSE,
//                          load_chunk(row, v) and store_chunk(row, v, x)
//                          move 16-byte chunk v of the row's first four
//                          blocks (chunk v % 3 of block v / 3; the next four
//                          blocks in the upper 128 bits of wider vectors),
//                          and transpose4(a, b, c, d) (4x4 dwords in each
//                          128-bit half) turns chunk s of four blocks into
//                          d[4s .. 4s+3], a chunk at a time (see read_row);
//                          kRowMasked says whether the moves handle nb < kL
//                          (default: plain loops gather and put the pixels)
//
// ---- Adding a level (or a level to another target)
//
// Write level_LEVEL.h as above and its two three-line translation units;
// add its CpuFlag and detection (block_filter.h, block_filter.cpp), declare
// its two accessors in block_filter_x86.h, add its rung to select() in
// block_filter.cpp and to transform_kernels_for() in kernels.cpp, and
// compile the two units with its flags in transforms/CMakeLists.txt
// (block_filter_LEVEL.cpp into bd_transforms, kernels_LEVEL.cpp into
// bd_transform_kernels). An existing level goes to another target (the
// 32-bit build) by the CMake lines alone, once its header compiles there.
// checkasm then checks it against the scalar reference, and the plug-in
// tests run with it.
//
// Everything lives in an anonymous namespace and uses no inline function of
// the standard library, so that no function compiled with a level's target
// flags can be merged at link time into code that runs without them.
#pragma once

#include <cstddef>
#include <cstdint>

#if !defined(BD_LEVEL) || !defined(BD_VEC_BYTES)
#error "a level defines BD_LEVEL and BD_VEC_BYTES before including the kernels"
#endif
#if defined(BD_ROW_CHUNK_TRANSPOSE) && !defined(BD_HAVE_ROW_TRANSPOSE)
#error "BD_ROW_CHUNK_TRANSPOSE is a way of BD_HAVE_ROW_TRANSPOSE"
#endif

// block_kernels -> block_kernels_avx2 (for BD_LEVEL avx2); "avx2".
#define BD_LEVEL_CAT2(a, b) a##_##b
#define BD_LEVEL_CAT(a, b) BD_LEVEL_CAT2(a, b)
#define BD_LEVEL_FN(name) BD_LEVEL_CAT(name, BD_LEVEL)
#define BD_LEVEL_STR2(x) #x
#define BD_LEVEL_STR(x) BD_LEVEL_STR2(x)
#define BD_LEVEL_NAME BD_LEVEL_STR(BD_LEVEL)

// A step of a kernel's loop (one row or column of a pass, one vector of the
// shrink): written as a function of its own, so that bench/mca/steps.cpp
// can estimate it alone, and always inlined into the loop, as if written
// there.
#define BD_STEP [[gnu::always_inline]] inline

namespace bd {
namespace {

// The required operations, checked here so that a level that lacks one
// fails at this line rather than deep inside a kernel.
static_assert(sizeof(u32v) == BD_VEC_BYTES && sizeof(i32v) == BD_VEC_BYTES &&
              sizeof(f32v) == BD_VEC_BYTES && sizeof(i16v) == BD_VEC_BYTES);
static_assert(sizeof(any_lane(i32v{})) == sizeof(bool));
static_assert(sizeof(sat_add(i16v{}, i16v{})) == BD_VEC_BYTES &&
              sizeof(sat_sub(i16v{}, i16v{})) == BD_VEC_BYTES);
static_assert(sizeof(madd16(i32v{}, i32v{})) == BD_VEC_BYTES);
static_assert(sizeof(mul(u32v{}, 1u)) == BD_VEC_BYTES && sizeof(kMulIsNative) == sizeof(bool));
static_assert(sizeof(square_root(f32v{})) == BD_VEC_BYTES &&
              sizeof(rcp_estimate(f32v{})) == BD_VEC_BYTES &&
              sizeof(truncate(f32v{})) == BD_VEC_BYTES);
static_assert(kRcpDirectMaxT > 0);

// ---- What every kernel family shares

constexpr int kL = BD_VEC_BYTES / 4;  // blocks per DCT group
constexpr int kW = BD_VEC_BYTES / 2;  // blocks per WHT group

template <class V, class E>
inline V vload(const E* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
template <class V, class E>
inline void vstore(E* p, V v) {
    __builtin_memcpy(p, &v, sizeof v);
}

struct DctLanes {
    alignas(BD_VEC_BYTES) int32_t v[64][kL];
};
struct WhtLanes {
    alignas(BD_VEC_BYTES) int16_t v[64][kW];
};

typedef uint16_t u16v __attribute__((vector_size(BD_VEC_BYTES)));

inline u32v sar(u32v v, int n) { return (u32v)((i32v)v >> n); }

#ifndef BD_HAVE_LANE_MASKS
// Lane masks as vectors of all-ones and zero lanes. A level with mask
// registers defines its own lane_mask, above, nonzero, any, zero_unless
// and select.
typedef i32v lane_mask;
inline lane_mask above(u32v a, u32v b) { return (i32v)(a > b); }  // unsigned a > b
inline lane_mask nonzero(u32v a) { return (i32v)(a != 0u); }
inline bool any(lane_mask m) { return any_lane(m); }
inline i32v zero_unless(lane_mask m, i32v v) { return v & m; }
inline u32v select(lane_mask m, u32v a, u32v b) { return m ? a : b; }  // m ? a : b per lane
#endif

// ClampTable for -512..511 and the same clamp beyond: min(max(v, -256), 255).
// (A level without 32-bit min and max defines its own clamp_sample.)
#ifndef BD_HAVE_CLAMP_SAMPLE
inline u32v clamp_sample(u32v v) {
    i32v s = (i32v)v;
    const i32v lo = i32v{} - 256, hi = i32v{} + 255;
    s = s < lo ? lo : s;
    s = s > hi ? hi : s;
    return (u32v)s;
}
#endif

}  // namespace
}  // namespace bd
