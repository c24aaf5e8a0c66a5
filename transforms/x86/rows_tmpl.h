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

#if defined(BD_HAVE_ROW_TRANSPOSE)
// Image rows of the group's blocks, loaded and transposed into the lane
// layout: lane b of d[k] holds the k-th 32 bits of block b's row, that is
// its elements 2k (low half) and 2k + 1 (high half) of y, cb, cr, y, ...;
// element e is pixel e / 3, plane e % 3. A row's twelve d[k] come in
// kRowParts parts of kPartLanes: read_part(row, nb, part, d) gives
// d[part * kPartLanes ...] of a row of nb blocks, write_part transposes
// them back and combines them with the image's row 16 bits at a time
// (store_step.h).
//
// The levels that load 16-byte chunks (BD_ROW_CHUNK_TRANSPOSE) take a row
// a chunk at a time: chunk s of four blocks (in each 128-bit half) is one
// 4x4 transposition (transpose4, its own inverse) away from d[4s .. 4s+3].
// Four vectors are live per part instead of twelve, or eight instead of 24
// for the two halves of a WHT group, which the 8 vector registers of
// 32-bit code hold without spilling.
#ifdef BD_ROW_CHUNK_TRANSPOSE
constexpr int kRowParts = 3, kPartLanes = 4;
BD_STEP void read_part(const YcPixel* row, int, int s, i32v d[4]) {
    for (int b = 0; b < 4; ++b) d[b] = load_chunk(row, 3 * b + s);
    transpose4(d[0], d[1], d[2], d[3]);
}
template <Store kStore>
BD_STEP void write_part(YcPixel* row, int, int s, i32v d[4]) {
    transpose4(d[0], d[1], d[2], d[3]);
    for (int b = 0; b < 4; ++b) {
        const int v = 3 * b + s;
        if constexpr (kStore != Store::Replace)
            d[b] = (i32v)combine<kStore, u16v>((i16v)load_chunk(row, v), (i16v)d[b]);
        store_chunk(row, v, d[b]);
    }
}
#else
constexpr int kRowParts = 1, kPartLanes = 12;
BD_STEP void read_part(const YcPixel* row, int nb, int, i32v d[12]) {
    i32v raw[12];
    load_row(row, nb, raw);
    row_to_lanes(raw, d);
}
template <Store kStore>
BD_STEP void write_part(YcPixel* row, int nb, int, i32v d[12]) {
    i32v raw[12];
    lanes_to_row(d, raw);
    if constexpr (kStore != Store::Replace) {
        i32v old[12];
        load_row(row, nb, old);
        for (int v = 0; v < 12; ++v)
            raw[v] = (i32v)combine<kStore, u16v>((i16v)old[v], (i16v)raw[v]);
    }
    store_row(row, nb, raw);
}
#endif

// Row i of a DCT group (`row`: its first pixel) into the planes. ORs each
// sample + 8192 into `reach`, whose bits 14 and 15 then say whether some
// sample lies outside [-8192, 8191] (a transposition moves whole dwords, so
// the lanes hold the row's samples; unused lanes hold zeros).
BD_STEP void gather_dct_row(const YcPixel* row, int nb, int i, DctLanes planes[3], u32v& reach) {
    for (int part = 0; part < kRowParts; ++part) {
        i32v d[kPartLanes];
        read_part(row, nb, part, d);
        for (int j = 0; j < kPartLanes; ++j) {
            const int e = 2 * (kPartLanes * part + j);
            reach |= (u32v)((u16v)d[j] + static_cast<uint16_t>(kNarrowSampleHalf));
            vstore(planes[e % 3].v[8 * i + e / 3], (i32v)((u32v)d[j] << 16) >> 16);
            vstore(planes[(e + 1) % 3].v[8 * i + (e + 1) / 3], d[j] >> 16);
        }
    }
}

// Returns whether every sample lies in [-8192, 8191].
bool gather_dct(const YcPixel* src, ptrdiff_t pitch, int nb, DctLanes planes[3]) {
    if (!kRowMasked && nb < kL) {
        gather_scalar<DctLanes, kL, DctLaneMap>(src, pitch, nb, planes);
        return samples_narrow(planes);
    }
    u32v reach{};
    for (int i = 0; i < 8; ++i) gather_dct_row(src + i * pitch, nb, i, planes, reach);
    return !any(nonzero(reach & 0xc000c000u));
}

// Row i of a WHT group: blocks 0 .. kL-1 (na of them; a) fill the low,
// blocks kL .. 2kL-1 (nbb; b) the high 16 bits of each 32-bit lane pair
// (WhtLaneMap).
BD_STEP void gather_wht_row(const YcPixel* row, int na, int nbb, int i, WhtLanes planes[3]) {
    for (int part = 0; part < kRowParts; ++part) {
        i32v a[kPartLanes], b[kPartLanes] = {};
        read_part(row, na, part, a);
        if (nbb > 0) read_part(row + 8 * kL, nbb, part, b);
        for (int j = 0; j < kPartLanes; ++j) {
            const int e = 2 * (kPartLanes * part + j);
            const u32v aj = (u32v)a[j], bj = (u32v)b[j];
            vstore(planes[e % 3].v[8 * i + e / 3], (aj & 0xffffu) | (bj << 16));
            vstore(planes[(e + 1) % 3].v[8 * i + (e + 1) / 3], (aj >> 16) | (bj & 0xffff0000u));
        }
    }
}

void gather_wht(const YcPixel* src, ptrdiff_t pitch, int nb, WhtLanes planes[3]) {
    if (!kRowMasked && nb < kW)
        return gather_scalar<WhtLanes, kW, WhtLaneMap>(src, pitch, nb, planes);
    const int na = nb < kL ? nb : kL, nbb = nb - na;
    for (int i = 0; i < 8; ++i) gather_wht_row(src + i * pitch, na, nbb, i, planes);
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
// The way back of gather_dct_row and gather_wht_row: row i of the planes
// into the group's blocks (`row`: its first pixel).
template <Store kStore>
BD_STEP void put_dct_row(const DctLanes planes[3], int nb, int i, YcPixel* row) {
    for (int part = 0; part < kRowParts; ++part) {
        i32v d[kPartLanes];
        for (int j = 0; j < kPartLanes; ++j) {
            const int e = 2 * (kPartLanes * part + j);
            const u32v lo = vload<u32v>(planes[e % 3].v[8 * i + e / 3]);
            const u32v hi = vload<u32v>(planes[(e + 1) % 3].v[8 * i + (e + 1) / 3]);
            d[j] = (i32v)((lo & 0xffffu) | (hi << 16));
        }
        write_part<kStore>(row, nb, part, d);
    }
}
template <Store kStore>
BD_STEP void put_wht_row(const WhtLanes planes[3], int na, int nbb, int i, YcPixel* row) {
    for (int part = 0; part < kRowParts; ++part) {
        i32v a[kPartLanes], b[kPartLanes];
        for (int j = 0; j < kPartLanes; ++j) {
            const int e = 2 * (kPartLanes * part + j);
            const u32v lo = vload<u32v>(planes[e % 3].v[8 * i + e / 3]);
            const u32v hi = vload<u32v>(planes[(e + 1) % 3].v[8 * i + (e + 1) / 3]);
            a[j] = (i32v)((lo & 0xffffu) | (hi << 16));
            b[j] = (i32v)((lo >> 16) | (hi & 0xffff0000u));
        }
        write_part<kStore>(row, na, part, a);
        if (nbb > 0) write_part<kStore>(row + 8 * kL, nbb, part, b);
    }
}

template <Store kStore>
void put_dct(const DctLanes planes[3], int nb, YcPixel* dst, ptrdiff_t pitch) {
    if (!kRowMasked && nb < kL) return put_scalar<kStore, DctLaneMap>(planes, nb, dst, pitch);
    for (int i = 0; i < 8; ++i) put_dct_row<kStore>(planes, nb, i, dst + i * pitch);
}

template <Store kStore>
void put_wht(const WhtLanes planes[3], int nb, YcPixel* dst, ptrdiff_t pitch) {
    if (!kRowMasked && nb < kW) return put_scalar<kStore, WhtLaneMap>(planes, nb, dst, pitch);
    const int na = nb < kL ? nb : kL, nbb = nb - na;
    for (int i = 0; i < 8; ++i) put_wht_row<kStore>(planes, na, nbb, i, dst + i * pitch);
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
