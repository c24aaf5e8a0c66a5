// Scalar reference of the fused block step and the run-time selection of
// its fast paths.
#include "transforms/block_filter.h"

#include <algorithm>

#include "transforms/dct.h"
#include "transforms/shrink.h"
#include "transforms/wht.h"

namespace bd {
namespace {

template <class Block>
void gather(const YcPixel* src, ptrdiff_t pitch, Block planes[3]) {
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            const YcPixel& p = src[i * pitch + j];
            planes[0].v[8 * i + j] = p.y;
            planes[1].v[8 * i + j] = p.cb;
            planes[2].v[8 * i + j] = p.cr;
        }
}

// Adds the element's low 16 bits with 16-bit wrap-around.
int16_t add_wrap(int16_t a, int32_t b) {
    return static_cast<int16_t>(static_cast<uint16_t>(a) + static_cast<uint16_t>(b));
}

// Adds the element's low 16 bits with signed 16-bit saturation.
int16_t add_sat(int16_t a, int32_t b) {
    return static_cast<int16_t>(std::clamp(a + static_cast<int16_t>(b), -32768, 32767));
}

enum class Store { AddWrap, AddSat, Replace };

template <Store kStore, class Block>
void put(const Block planes[3], YcPixel* dst, ptrdiff_t pitch) {
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            YcPixel& p = dst[i * pitch + j];
            const int32_t y = planes[0].v[8 * i + j];
            const int32_t cb = planes[1].v[8 * i + j];
            const int32_t cr = planes[2].v[8 * i + j];
            if constexpr (kStore == Store::AddWrap) {
                p = {add_wrap(p.y, y), add_wrap(p.cb, cb), add_wrap(p.cr, cr)};
            } else if constexpr (kStore == Store::AddSat) {
                p = {add_sat(p.y, y), add_sat(p.cb, cb), add_sat(p.cr, cr)};
            } else {
                p = {static_cast<int16_t>(y), static_cast<int16_t>(cb), static_cast<int16_t>(cr)};
            }
        }
}

template <Store kStore>
void dct_scalar(const YcPixel* src, ptrdiff_t src_pitch, YcPixel* dst, ptrdiff_t dst_pitch,
                int count, const ShrinkLevels& levels) {
    for (int b = 0; b < count; ++b) {
        DctBlock planes[3];
        gather(src + 8 * b, src_pitch, planes);
        for (int p = 0; p < 3; ++p) {
            fdct_8x8(planes[p]);
            shrink_block(planes[p], p == 0 ? levels.luma : levels.chroma);
            idct_8x8(planes[p]);
        }
        put<kStore>(planes, dst + 8 * b, dst_pitch);
    }
}

template <Store kStore>
void wht_scalar(const YcPixel* src, ptrdiff_t src_pitch, YcPixel* dst, ptrdiff_t dst_pitch,
                int count, const ShrinkLevels& levels) {
    for (int b = 0; b < count; ++b) {
        WhtBlock planes[3];
        gather(src + 8 * b, src_pitch, planes);
        for (int p = 0; p < 3; ++p) {
            wht_8x8(planes[p]);
            shrink_block(planes[p], p == 0 ? levels.luma : levels.chroma);
            wht_8x8(planes[p]);
        }
        put<kStore>(planes, dst + 8 * b, dst_pitch);
    }
}

constexpr BlockKernels kScalar = {
    dct_scalar<Store::AddWrap>, wht_scalar<Store::AddWrap>, dct_scalar<Store::AddSat>,
    wht_scalar<Store::AddSat>,  wht_scalar<Store::Replace>, "scalar",
};

unsigned g_cpu_mask = ~0u;
const BlockKernels* g_selected = nullptr;

const BlockKernels* select_kernels() {
    // Fast paths register here, climbing the ladder from the floor.
    return &kScalar;
}

}  // namespace

const BlockKernels& block_kernels_scalar() { return kScalar; }

unsigned cpu_flags_detected() { return 0; }

void set_cpu_mask(unsigned mask) {
    g_cpu_mask = mask;
    g_selected = nullptr;
}

const BlockKernels& block_kernels() {
    if (!g_selected) g_selected = select_kernels();
    return *g_selected;
}

}  // namespace bd
