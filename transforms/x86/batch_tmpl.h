// The level's kernels one by one, for tests and benchmarks (kernels.h): the
// batch twins, which give for each block of an array exactly what the
// scalar single-block function gives, and the lane kernels on a caller's
// buffer of the lane layout. Built in kernels_LEVEL.cpp, a translation unit
// of its own that only the tests and benchmarks link, so that the plug-ins
// carry none of it. Its rows are the level's own block_kernels_LEVEL().
#pragma once

#include "transforms/kernels.h"
#include "transforms/x86/block_filter_x86.h"
#include "transforms/x86/dct_lanes_tmpl.h"
#include "transforms/x86/level_contract.h"
#include "transforms/x86/shrink_lanes_tmpl.h"
#include "transforms/x86/wht_lanes_tmpl.h"

namespace bd {
namespace {
namespace BD_LEVEL {

// The transforms and the shrink one at a time, on groups of which nothing
// is known; the block rows run them fused (shrink_lanes_tmpl.h).
void fdct_lanes(DctLanes& b) {
    fdct_lanes(b, all_within(b.v, 64, kNarrowSampleHalf),
               [&](int k, i32v v) { vstore(b.v[k], v); });
}

void idct_lanes(DctLanes& b) { idct_lanes(b, all_within(b.v, 64, kNarrowCoefHalf)); }

void shrink_dct_lanes(DctLanes& b, const ShrinkPlan& p) {
    u32v reach{};
    with_refine(p, [&](auto r) {
        for (int k = 1; k < 64; ++k)
            vstore(b.v[k], shrink_lanes<decltype(r)::value>(vload<i32v>(b.v[k]), p, k, reach));
    });
}

// dct_plane_lanes where nothing is known of the samples. Checking them costs 64
// additions and ORs, about what the narrow rows save where the 32-bit
// product is one instruction (kMulIsNative): there they are not checked.
void dct_plane_lanes(DctLanes& b, const ShrinkPlan& p) {
    dct_plane_lanes(b, p, !kMulIsNative && all_within(b.v, 64, kNarrowSampleHalf));
}

template <class Block, class Lanes, int kLanes, class Op>
void for_groups(Block* blocks, int n, Op op) {
    Lanes lanes;
    for (int b0 = 0; b0 < n; b0 += kLanes) {
        const int nb = n - b0 < kLanes ? n - b0 : kLanes;
        for (int k = 0; k < 64; ++k) {
            for (int b = 0; b < nb; ++b) lanes.v[k][b] = blocks[b0 + b].v[k];
            for (int b = nb; b < kLanes; ++b) lanes.v[k][b] = 0;
        }
        op(lanes);
        for (int k = 0; k < 64; ++k)
            for (int b = 0; b < nb; ++b) blocks[b0 + b].v[k] = lanes.v[k][b];
    }
}

void fdct_batch(DctBlock* blocks, int n) {
    for_groups<DctBlock, DctLanes, kL>(blocks, n, [](DctLanes& l) { fdct_lanes(l); });
}
void idct_batch(DctBlock* blocks, int n) {
    for_groups<DctBlock, DctLanes, kL>(blocks, n, [](DctLanes& l) { idct_lanes(l); });
}
void wht_batch(WhtBlock* blocks, int n) {
    for_groups<WhtBlock, WhtLanes, kW>(blocks, n, [](WhtLanes& l) { wht_lanes(l); });
}
void shrink_dct_batch(DctBlock* blocks, int n, const int16_t thresholds[64]) {
    PlanScratch scratch;
    const ShrinkPlan& p = plan_for(thresholds, scratch);
    for_groups<DctBlock, DctLanes, kL>(blocks, n, [&](DctLanes& l) { shrink_dct_lanes(l, p); });
}
void shrink_wht_batch(WhtBlock* blocks, int n, const int16_t thresholds[64]) {
    PlanScratch scratch;
    const ShrinkPlan& p = plan_for(thresholds, scratch);
    for_groups<WhtBlock, WhtLanes, kW>(blocks, n, [&](WhtLanes& l) { shrink_wht_lanes(l, p); });
}
void dct_plane_batch(DctBlock* blocks, int n, const int16_t thresholds[64]) {
    PlanScratch scratch;
    const ShrinkPlan& p = plan_for(thresholds, scratch);
    for_groups<DctBlock, DctLanes, kL>(blocks, n, [&](DctLanes& l) { dct_plane_lanes(l, p); });
}
void wht_plane_batch(WhtBlock* blocks, int n, const int16_t thresholds[64]) {
    PlanScratch scratch;
    const ShrinkPlan& p = plan_for(thresholds, scratch);
    for_groups<WhtBlock, WhtLanes, kW>(blocks, n, [&](WhtLanes& l) {
        wht_lanes(l);
        shrink_wht_lanes(l, p);
        wht_lanes(l);
    });
}

// The lane kernels on a caller's buffer of the lane layout (the same
// int32_t or int16_t elements, position-major, suitably aligned).
DctLanes& dct_group(int32_t* g) { return *reinterpret_cast<DctLanes*>(g); }
WhtLanes& wht_group(int16_t* g) { return *reinterpret_cast<WhtLanes*>(g); }

constexpr LaneKernels kLanes = {
    kL,
    kW,
    [](int32_t* g) { fdct_lanes(dct_group(g)); },
    [](int32_t* g) { idct_lanes(dct_group(g)); },
    [](int32_t* g, const int16_t* t) {
        PlanScratch s;
        shrink_dct_lanes(dct_group(g), plan_for(t, s));
    },
    [](int32_t* g, const int16_t* t) {
        PlanScratch s;
        dct_plane_lanes(dct_group(g), plan_for(t, s));
    },
    [](int16_t* g) { wht_lanes(wht_group(g)); },
    [](int16_t* g, const int16_t* t) {
        PlanScratch s;
        shrink_wht_lanes(wht_group(g), plan_for(t, s));
    },
    [](int16_t* g, const int16_t* t) {
        wht_lanes(wht_group(g));
        PlanScratch s;
        shrink_wht_lanes(wht_group(g), plan_for(t, s));
        wht_lanes(wht_group(g));
    },
};

}  // namespace BD_LEVEL
}  // namespace

const TransformKernels& BD_LEVEL_FN(transform_kernels)() {
    using namespace BD_LEVEL;
    static const TransformKernels kAll = {
        fdct_batch,      idct_batch,      wht_batch, shrink_dct_batch,
        shrink_wht_batch, dct_plane_batch, wht_plane_batch, &BD_LEVEL_FN(block_kernels)(),
        &kLanes,         BD_LEVEL_NAME,
    };
    return kAll;
}

}  // namespace bd
