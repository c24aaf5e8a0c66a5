// The 1-D steps of the integer DCT pair, written once for a scalar uint32_t
// and for the fast paths' vectors of uint32_t (each lane one block), so that
// both compute the same expression in the same order.
//
// Every operation is +, -, * or << on unsigned 32-bit values: the wrap
// modulo 2^32 is part of the definition and is defined behaviour this way.
// Callers convert to int32 only for the arithmetic descaling shifts.
//
// Internal header of transforms/; the anonymous namespace keeps a private
// copy per translation unit, so that instances compiled with different
// target flags never merge at link time.
#pragma once

#include <cstdint>

namespace bd {
namespace {

using u32 = uint32_t;

// ⌊f * 8192⌋ of the factorisation's factors, cK = cos(K*pi/16). Truncated,
// not rounded: six of them lie one below the rounded value.
constexpr u32 FIX_0_298 = 2446;   // sqrt2 * (-c1 + c3 + c5 - c7)
constexpr u32 FIX_0_390 = 3196;   // sqrt2 * (c3 - c5)
constexpr u32 FIX_0_541 = 4433;   // sqrt2 * c6
constexpr u32 FIX_0_765 = 6269;   // sqrt2 * (c2 - c6)       (rounded: 6270)
constexpr u32 FIX_0_899 = 7372;   // sqrt2 * (c3 - c7)       (rounded: 7373)
constexpr u32 FIX_1_175 = 9632;   // sqrt2 * c3              (rounded: 9633)
constexpr u32 FIX_1_501 = 12298;  // sqrt2 * (c1 + c3 - c5 - c7) (rounded: 12299)
constexpr u32 FIX_1_847 = 15136;  // sqrt2 * (c2 + c6)       (rounded: 15137)
constexpr u32 FIX_1_961 = 16069;  // sqrt2 * (c3 + c5)
constexpr u32 FIX_2_053 = 16819;  // sqrt2 * (c1 + c3 - c5 + c7)
constexpr u32 FIX_2_562 = 20995;  // sqrt2 * (c1 + c3)
constexpr u32 FIX_3_072 = 25171;  // sqrt2 * (c1 + c3 + c5 - c7) (rounded: 25172)

// The product modulo 2^32 by a multiplier below 2^16. A fast path declares
// its vector overload before including this header. The two negative
// multipliers are written as 0 - mul(x, K), which modulo 2^32 is the
// product by their two's complement.
constexpr u32 mul(u32 x, u32 k) { return x * k; }

// The unscaled sums of one forward step: even E0, E4 and the odd and
// rotated S1, S2, S3, S5, S6, S7 (s[0] and s[4] unused).
//
// A pass that rounds its outputs passes the rounding constants as biases:
// even_bias enters E0 and E4, odd_bias every S, each through one shared
// sum (t10, and z1e, z1, z2), which saves an addition per output.
template <class T>
struct ForwardSums {
    T e0, e4, s[8];
};

template <class T>
constexpr ForwardSums<T> forward_step(const T x[8], T even_bias = T{}, T odd_bias = T{}) {
    const T t0 = x[0] + x[7], t7 = x[0] - x[7];
    const T t1 = x[1] + x[6], t6 = x[1] - x[6];
    const T t2 = x[2] + x[5], t5 = x[2] - x[5];
    const T t3 = x[3] + x[4], t4 = x[3] - x[4];

    ForwardSums<T> r;
    r.s[0] = r.s[4] = T{};
    const T t10 = t0 + t3 + even_bias, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
    r.e0 = t10 + t11;
    r.e4 = t10 - t11;
    const T z1e = mul(t12 + t13, FIX_0_541) + odd_bias;
    r.s[2] = z1e + mul(t13, FIX_0_765);
    r.s[6] = z1e - mul(t12, FIX_1_847);

    T z1 = t4 + t7, z2 = t5 + t6, z3 = t4 + t6, z4 = t5 + t7;
    const T z5 = mul(z3 + z4, FIX_1_175);
    z3 = z5 - mul(z3, FIX_1_961);
    z4 = z5 - mul(z4, FIX_0_390);
    z1 = odd_bias - mul(z1, FIX_0_899);
    z2 = odd_bias - mul(z2, FIX_2_562);
    r.s[7] = mul(t4, FIX_0_298) + z1 + z3;
    r.s[5] = mul(t5, FIX_2_053) + z2 + z4;
    r.s[3] = mul(t6, FIX_3_072) + z2 + z3;
    r.s[1] = mul(t7, FIX_1_501) + z1 + z4;
    return r;
}

// One inverse step; R[k] are the eight output sums in output order. The
// bias (a pass's rounding constant) enters every R[k] through e0 and e1.
template <class T>
constexpr void inverse_step(const T x[8], T R[8], T bias = T{}) {
    const T z1e = mul(x[2] + x[6], FIX_0_541);
    const T e2 = z1e - mul(x[6], FIX_1_847);
    const T e3 = z1e + mul(x[2], FIX_0_765);
    const T e0 = ((x[0] + x[4]) << 13) + bias;
    const T e1 = ((x[0] - x[4]) << 13) + bias;
    const T t10 = e0 + e3, t13 = e0 - e3, t11 = e1 + e2, t12 = e1 - e2;

    const T o0 = x[7], o1 = x[5], o2 = x[3], o3 = x[1];
    T z1 = o0 + o3, z2 = o1 + o2, z3 = o0 + o2, z4 = o1 + o3;
    const T z5 = mul(z3 + z4, FIX_1_175);
    z3 = z5 - mul(z3, FIX_1_961);
    z4 = z5 - mul(z4, FIX_0_390);
    z1 = 0u - mul(z1, FIX_0_899);
    z2 = 0u - mul(z2, FIX_2_562);
    const T q0 = mul(o0, FIX_0_298) + z1 + z3;
    const T q1 = mul(o1, FIX_2_053) + z2 + z4;
    const T q2 = mul(o2, FIX_3_072) + z2 + z3;
    const T q3 = mul(o3, FIX_1_501) + z1 + z4;

    R[0] = t10 + q3;
    R[1] = t11 + q2;
    R[2] = t12 + q1;
    R[3] = t13 + q0;
    R[4] = t13 - q0;
    R[5] = t12 - q1;
    R[6] = t11 - q2;
    R[7] = t10 - q3;
}

}  // namespace
}  // namespace bd
