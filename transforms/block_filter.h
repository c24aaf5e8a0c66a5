// The fused block step of both plug-in families: for every 8x8 block of one
// block row, per plane (y, cb, cr): gather from an interleaved YcPixel image,
// forward transform, shrink the 63 AC coefficients, inverse transform, then
// add the block's low 16 bits into a second image (with 16-bit wrap-around,
// or with 16-bit saturation) or store them there.
//
// The scalar versions compose fdct_8x8/idct_8x8 or wht_8x8 with
// shrink_block exactly as written; every fast path (transforms/x86/) gives
// the same output for every input and is checked against them bit for bit
// (tests/transforms/checkasm.cpp; transforms/kernels.h has every level's
// kernels for tests and benchmarks).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/host_abi.h"

namespace bd {

// Per-position thresholds (0..32767) of a block's coefficients, row-major in
// the transform's own output layout. Index 0, the DC, is never read.
struct ShrinkLevels {
    int16_t luma[64];    // for the y block
    int16_t chroma[64];  // for the cb and cr blocks
};

// Processes `count` blocks side by side: block j covers the 8 rows starting
// at src + 8*j (rows src_pitch pixels apart) and lands at dst + 8*j (rows
// dst_pitch pixels apart). For the *_store kernels dst may equal src (with
// the same pitch): each block is read completely before it is written, and
// the blocks do not overlap. count may be 0.
using BlockRowFn = void (*)(const YcPixel* src, ptrdiff_t src_pitch, YcPixel* dst,
                            ptrdiff_t dst_pitch, int count, const ShrinkLevels& levels);

struct BlockKernels {
    BlockRowFn dct_add;      // integer DCT, added with 16-bit wrap-around
    BlockRowFn wht_add;      // Walsh-Hadamard, added with 16-bit wrap-around
    BlockRowFn dct_add_sat;  // integer DCT, added with signed 16-bit saturation
    BlockRowFn wht_add_sat;  // Walsh-Hadamard, added with signed 16-bit saturation
    BlockRowFn wht_store;    // Walsh-Hadamard, stored
    const char* name;        // instruction set level, e.g. "scalar", "avx2"
};

// The scalar reference kernels.
const BlockKernels& block_kernels_scalar();

// The best kernels that both the processor and the current cpu mask allow.
// Selected on the first call; plug-ins call it from filter_proc, before any
// worker runs.
const BlockKernels& block_kernels();

// Instruction set levels, for tests and benchmarks that force a level
// (the plug-ins never call set_cpu_mask).
enum CpuFlag : unsigned {
    kCpuSse2 = 1u << 0,
    kCpuAvx2 = 1u << 1,
    kCpuAvx512 = 1u << 2,  // AVX-512 F, BW, VL
};
unsigned cpu_flags_detected();

// What detection reads of the processor: CPUID leaf 1's ECX and EDX, the
// highest standard leaf, leaf 7's EBX (0 where there is no leaf 7), and
// XCR0, which XGETBV gives only where leaf 1 reports OSXSAVE (0 otherwise:
// without OSXSAVE the instruction faults, and the operating system saves
// no extended state).
struct CpuReport {
    uint32_t leaf1_ecx, leaf1_edx;
    uint32_t max_leaf;
    uint32_t leaf7_ebx;
    uint64_t xcr0;
};
// The levels that both the processor and the operating system allow. AVX2
// needs AVX, OSXSAVE and an XCR0 with the SSE and AVX state (bits 1 and
// 2): a processor that has AVX2 under a system that does not save the
// upper halves of the YMM registers gets SSE2, since its AVX code would
// fault or lose state at every task switch. AVX-512 needs F, BW and VL and
// the opmask and upper ZMM state as well (XCR0 bits 5 to 7).
unsigned cpu_flags_from(const CpuReport& report);
// Limits the levels block_kernels() may pick to `mask` & detected; ~0u
// restores the default. Not thread-safe: call while no filter runs.
void set_cpu_mask(unsigned mask);

}  // namespace bd
