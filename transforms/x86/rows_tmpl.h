// The fused block rows on the lanes (level_contract.h): the BlockKernels
// that block_kernels() hands the plug-ins, exactly what the scalar rows of
// block_filter.cpp give. A group of blocks is gathered from the image into
// three planes of lanes (by whole image rows and a transposition where the
// level has one, BD_HAVE_ROW_TRANSPOSE), transformed, shrunk and
// transformed back (dct_lanes_tmpl.h, shrink_lanes_tmpl.h, wht_lanes_tmpl.h),
// then combined with the destination as store_step.h says.
#pragma once

#include "common/host_abi.h"
#include "transforms/block_filter.h"
#include "transforms/store_step.h"
#include "transforms/x86/dct_lanes_tmpl.h"
#include "transforms/x86/level_contract.h"
#include "transforms/x86/shrink_lanes_tmpl.h"
#include "transforms/x86/wht_lanes_tmpl.h"

namespace bd {
namespace {
namespace BD_LEVEL {

// Which lane holds block b of a group. DCT groups keep blocks in lane order.
// WHT groups pair them up so that the two 32-bit halves of a group load
// together: 16-bit lane 2l holds block l, lane 2l + 1 holds block kL + l.
struct DctLaneMap {
    static int lane(int b) { return b; }
};
struct WhtLaneMap {
    static int lane(int b) { return b < kL ? 2 * b : 2 * (b - kL) + 1; }
};

// Deinterleaves nb blocks of 8x8 YcPixels into three planes of lanes;
// unused lanes are zeroed.
template <class Lanes, int kLanes, class Map>
void gather_scalar(const YcPixel* src, ptrdiff_t pitch, int nb, Lanes planes[3]) {
    if (nb < kLanes)
        for (int p = 0; p < 3; ++p) __builtin_memset(planes[p].v, 0, sizeof planes[p].v);
    for (int b = 0; b < nb; ++b) {
        const int l = Map::lane(b);
        for (int i = 0; i < 8; ++i) {
            const YcPixel* row = src + i * pitch + 8 * b;
            for (int j = 0; j < 8; ++j) {
                planes[0].v[8 * i + j][l] = row[j].y;
                planes[1].v[8 * i + j][l] = row[j].cb;
                planes[2].v[8 * i + j][l] = row[j].cr;
            }
        }
    }
}

#ifdef BD_ROW_CHUNK_TRANSPOSE
// The levels whose rows load as 16-byte chunks (raw[3b + s]: chunk s of
// block b, see load_row) transpose them with transpose4, a 4x4
// transposition of dwords in each 128-bit half, which is its own inverse.
inline void row_to_lanes(const i32v raw[12], i32v d[12]) {
    for (int s = 0; s < 3; ++s) {
        d[4 * s] = raw[s];
        d[4 * s + 1] = raw[3 + s];
        d[4 * s + 2] = raw[6 + s];
        d[4 * s + 3] = raw[9 + s];
        transpose4(d[4 * s], d[4 * s + 1], d[4 * s + 2], d[4 * s + 3]);
    }
}
inline void lanes_to_row(const i32v d[12], i32v raw[12]) {
    for (int s = 0; s < 3; ++s) {
        raw[s] = d[4 * s];
        raw[3 + s] = d[4 * s + 1];
        raw[6 + s] = d[4 * s + 2];
        raw[9 + s] = d[4 * s + 3];
        transpose4(raw[s], raw[3 + s], raw[6 + s], raw[9 + s]);
    }
}
#endif

#if defined(BD_HAVE_ROW_TRANSPOSE)
// Whole image rows of the group's blocks, loaded and transposed into the
// lane layout by row_to_lanes: lane b of d[k] holds the k-th 32 bits of
// block b's row, that is its elements 2k (low half) and 2k + 1 (high half)
// of y, cb, cr, y, ...; element e is pixel e / 3, plane e % 3.
// Returns whether every sample lies in [-8192, 8191], checked on the rows
// as loaded: each 16-bit sample plus 8192 stays below 2^14.
bool gather_dct(const YcPixel* src, ptrdiff_t pitch, int nb, DctLanes planes[3]) {
    if (!kRowMasked && nb < kL) {
        gather_scalar<DctLanes, kL, DctLaneMap>(src, pitch, nb, planes);
        return samples_narrow(planes);
    }
    u32v reach{};
    for (int i = 0; i < 8; ++i) {
        i32v raw[12], d[12];
        load_row(src + i * pitch, nb, raw);
        for (int v = 0; v < 12; ++v)
            reach |= (u32v)((u16v)raw[v] + static_cast<uint16_t>(kNarrowSampleHalf));
        row_to_lanes(raw, d);
        for (int k = 0; k < 12; ++k) {
            const int e = 2 * k;
            vstore(planes[e % 3].v[8 * i + e / 3], (i32v)((u32v)d[k] << 16) >> 16);
            vstore(planes[(e + 1) % 3].v[8 * i + (e + 1) / 3], d[k] >> 16);
        }
    }
    return !any(nonzero(reach & 0xc000c000u));
}

// Blocks 0 .. kL-1 (a) fill the low, blocks kL .. 2kL-1 (b) the high
// 16 bits of each 32-bit lane pair (WhtLaneMap).
void gather_wht(const YcPixel* src, ptrdiff_t pitch, int nb, WhtLanes planes[3]) {
    if (!kRowMasked && nb < kW) return gather_scalar<WhtLanes, kW, WhtLaneMap>(src, pitch, nb, planes);
    const int na = nb < kL ? nb : kL, nbb = nb - na;
    const u32v low = u32v{} + 0xffffu, high = u32v{} + 0xffff0000u;
    for (int i = 0; i < 8; ++i) {
        i32v raw[12], a[12], b[12] = {};
        load_row(src + i * pitch, na, raw);
        row_to_lanes(raw, a);
        if (nbb > 0) {
            load_row(src + i * pitch + 8 * kL, nbb, raw);
            row_to_lanes(raw, b);
        }
        for (int k = 0; k < 12; ++k) {
            const int e = 2 * k;
            const u32v ak = (u32v)a[k], bk = (u32v)b[k];
            vstore(planes[e % 3].v[8 * i + e / 3], (ak & low) | (bk << 16));
            vstore(planes[(e + 1) % 3].v[8 * i + (e + 1) / 3], (ak >> 16) | (bk & high));
        }
    }
}
#else
bool gather_dct(const YcPixel* src, ptrdiff_t pitch, int nb, DctLanes planes[3]) {
    gather_scalar<DctLanes, kL, DctLaneMap>(src, pitch, nb, planes);
    return samples_narrow(planes);
}
void gather_wht(const YcPixel* src, ptrdiff_t pitch, int nb, WhtLanes planes[3]) {
    gather_scalar<WhtLanes, kW, WhtLaneMap>(src, pitch, nb, planes);
}
#endif

template <Store kStore, class Map, class Lanes>
void put_scalar(const Lanes planes[3], int nb, YcPixel* dst, ptrdiff_t pitch) {
    for (int b = 0; b < nb; ++b) {
        const int l = Map::lane(b);
        for (int i = 0; i < 8; ++i) {
            YcPixel* row = dst + i * pitch + 8 * b;
            for (int j = 0; j < 8; ++j) {
                YcPixel& p = row[j];
                p.y = combine<kStore, uint16_t>(p.y, static_cast<int16_t>(planes[0].v[8 * i + j][l]));
                p.cb = combine<kStore, uint16_t>(p.cb, static_cast<int16_t>(planes[1].v[8 * i + j][l]));
                p.cr = combine<kStore, uint16_t>(p.cr, static_cast<int16_t>(planes[2].v[8 * i + j][l]));
            }
        }
    }
}

#if defined(BD_HAVE_ROW_TRANSPOSE)
// The way back of gather_dct and gather_wht: lane layout to rows with
// lanes_to_row, combined with the image's rows 16 bits at a time
// (store_step.h).
template <Store kStore>
inline void put_row(YcPixel* row, int nb, const i32v d[12]) {
    i32v raw[12];
    lanes_to_row(d, raw);
    if constexpr (kStore != Store::Replace) {
        i32v old[12];
        load_row(row, nb, old);
        for (int v = 0; v < 12; ++v) raw[v] = (i32v)combine<kStore, u16v>((i16v)old[v], (i16v)raw[v]);
    }
    store_row(row, nb, raw);
}

template <Store kStore>
void put_dct(const DctLanes planes[3], int nb, YcPixel* dst, ptrdiff_t pitch) {
    if (!kRowMasked && nb < kL) return put_scalar<kStore, DctLaneMap>(planes, nb, dst, pitch);
    const u32v low = u32v{} + 0xffffu;
    for (int i = 0; i < 8; ++i) {
        i32v d[12];
        for (int k = 0; k < 12; ++k) {
            const int e = 2 * k;
            const u32v lo = vload<u32v>(planes[e % 3].v[8 * i + e / 3]);
            const u32v hi = vload<u32v>(planes[(e + 1) % 3].v[8 * i + (e + 1) / 3]);
            d[k] = (i32v)((lo & low) | (hi << 16));
        }
        put_row<kStore>(dst + i * pitch, nb, d);
    }
}

template <Store kStore>
void put_wht(const WhtLanes planes[3], int nb, YcPixel* dst, ptrdiff_t pitch) {
    if (!kRowMasked && nb < kW) return put_scalar<kStore, WhtLaneMap>(planes, nb, dst, pitch);
    const int na = nb < kL ? nb : kL, nbb = nb - na;
    const u32v low = u32v{} + 0xffffu, high = u32v{} + 0xffff0000u;
    for (int i = 0; i < 8; ++i) {
        i32v a[12], b[12];
        for (int k = 0; k < 12; ++k) {
            const int e = 2 * k;
            const u32v lo = vload<u32v>(planes[e % 3].v[8 * i + e / 3]);
            const u32v hi = vload<u32v>(planes[(e + 1) % 3].v[8 * i + (e + 1) / 3]);
            a[k] = (i32v)((lo & low) | (hi << 16));
            b[k] = (i32v)((lo >> 16) | (hi & high));
        }
        put_row<kStore>(dst + i * pitch, na, a);
        if (nbb > 0) put_row<kStore>(dst + i * pitch + 8 * kL, nbb, b);
    }
}
#else
template <Store kStore>
void put_dct(const DctLanes planes[3], int nb, YcPixel* dst, ptrdiff_t pitch) {
    put_scalar<kStore, DctLaneMap>(planes, nb, dst, pitch);
}
template <Store kStore>
void put_wht(const WhtLanes planes[3], int nb, YcPixel* dst, ptrdiff_t pitch) {
    put_scalar<kStore, WhtLaneMap>(planes, nb, dst, pitch);
}
#endif

template <Store kStore>
void dct_rows(const YcPixel* src, ptrdiff_t src_pitch, YcPixel* dst, ptrdiff_t dst_pitch, int count,
              const ShrinkLevels& levels) {
    PlanScratch scratch[2];
    const ShrinkPlan& luma = plan_for(levels.luma, scratch[0]);
    const ShrinkPlan& chroma = plan_for(levels.chroma, scratch[1]);
    DctLanes planes[3];
    for (int b0 = 0; b0 < count; b0 += kL) {
        const int nb = count - b0 < kL ? count - b0 : kL;
        const bool narrow = gather_dct(src + 8 * b0, src_pitch, nb, planes);
        for (int p = 0; p < 3; ++p) dct_plane_lanes(planes[p], p == 0 ? luma : chroma, narrow);
        put_dct<kStore>(planes, nb, dst + 8 * b0, dst_pitch);
    }
}

template <Store kStore>
void wht_rows(const YcPixel* src, ptrdiff_t src_pitch, YcPixel* dst, ptrdiff_t dst_pitch, int count,
              const ShrinkLevels& levels) {
    PlanScratch scratch[2];
    const ShrinkPlan& luma = plan_for(levels.luma, scratch[0]);
    const ShrinkPlan& chroma = plan_for(levels.chroma, scratch[1]);
    WhtLanes planes[3];
    for (int b0 = 0; b0 < count; b0 += kW) {
        const int nb = count - b0 < kW ? count - b0 : kW;
        gather_wht(src + 8 * b0, src_pitch, nb, planes);
        for (int p = 0; p < 3; ++p) {
            wht_lanes(planes[p]);
            shrink_wht_lanes(planes[p], p == 0 ? luma : chroma);
            wht_lanes(planes[p]);
        }
        put_wht<kStore>(planes, nb, dst + 8 * b0, dst_pitch);
    }
}

constexpr BlockKernels kRows = {
    dct_rows<Store::AddWrap>, wht_rows<Store::AddWrap>, dct_rows<Store::AddSat>,
    wht_rows<Store::AddSat>,  wht_rows<Store::Replace>, BD_LEVEL_NAME,
};

}  // namespace BD_LEVEL
}  // namespace

const BlockKernels& BD_LEVEL_FN(block_kernels)() { return BD_LEVEL::kRows; }

}  // namespace bd
