// How a filtered block reaches its destination image, written once for a
// scalar int16_t and for the fast paths' vectors of int16_t, so that the
// scalar block rows and their twins combine the same way: the block's
// values (their low 16 bits) are added with 16-bit wrap-around, added with
// signed 16-bit saturation, or stored.
//
// sat_add is wht_step.h's (a fast path declares its vector overload before
// including this header). Internal header of transforms/; the anonymous
// namespace keeps a private copy per translation unit, so that instances
// compiled with different target flags never merge at link time.
#pragma once

#include "transforms/wht_step.h"

namespace bd {
namespace {

enum class Store { AddWrap, AddSat, Replace };

// The image's value a combined with the block's value v, both int16_t or
// both vectors of int16_t; U is the unsigned twin of their type, in which
// the wrapping addition is defined.
template <Store kStore, class U, class T>
inline T combine(T a, T v) {
    if constexpr (kStore == Store::AddWrap) {
        return (T)((U)a + (U)v);
    } else if constexpr (kStore == Store::AddSat) {
        return sat_add(a, v);
    } else {
        return v;
    }
}

}  // namespace
}  // namespace bd
