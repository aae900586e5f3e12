// The vectors of the runs, L floats wide (4 or 8), and the rules of
// scalar.h lane by lane. GCC vector extensions: SSE2 or AVX2 on x86-64,
// NEON where the target has it, single VFP operations on armv7 without
// NEON; the one x86 builtin (the lane mask) has a portable fallback.
// Builtins only, internal linkage (lines.h says why). A unit instantiates
// only the widths it is built for (runs_baseline.cpp, runs_avx2.cpp).
#pragma once

#include <cstdint>

#include "scalar.h"

namespace velquist_tilde {
namespace {

template <int L>
struct Lanes {
    static_assert(L == 4 || L == 8, "vectors of four or eight floats");
    typedef float vf __attribute__((vector_size(4 * L)));
    typedef int32_t vi __attribute__((vector_size(4 * L)));
    typedef uint32_t vu __attribute__((vector_size(4 * L)));
    typedef float unaligned __attribute__((vector_size(4 * L), aligned(4), may_alias));
};
template <int L>
using vf = typename Lanes<L>::vf;
template <int L>
using vi = typename Lanes<L>::vi;
template <int L>
using vu = typename Lanes<L>::vu;

// The lanes of a float vector of the runs. Other types have none, so the
// vector forms below never stand in for the float ones of scalar.h.
template <class V>
struct LanesOf {};
template <>
struct LanesOf<vf<4>> {
    static constexpr int count = 4;
};
template <>
struct LanesOf<vf<8>> {
    static constexpr int count = 8;
};

template <int L>
inline vf<L> load(const float* p) {
    return *reinterpret_cast<const typename Lanes<L>::unaligned*>(p);
}
template <class V, int L = LanesOf<V>::count>
inline void store(float* p, V v) {
    *reinterpret_cast<typename Lanes<L>::unaligned*>(p) = v;
}

// Stores the lanes below `count` (all of them when count >= L).
template <class V, int L = LanesOf<V>::count>
inline void put(float* p, V v, int count) {
    if (count >= L) {
        store(p, v);
        return;
    }
    for (int k = 0; k < count; ++k) p[k] = v[k];
}

template <int L>
inline vf<L> splat(float x) {
    vf<L> v;
    for (int k = 0; k < L; ++k) v[k] = x;
    return v;
}
template <int L>
inline vi<L> splat_int(int32_t x) {
    vi<L> v;
    for (int k = 0; k < L; ++k) v[k] = x;
    return v;
}
template <int L>
inline vi<L> iota() {
    vi<L> v;
    for (int k = 0; k < L; ++k) v[k] = k;
    return v;
}

// Any lane set, for masks of whole lanes (comparison results).
template <int L>
inline bool any(vi<L> m) {
#if defined(__AVX__)
    if constexpr (L == 8) return __builtin_ia32_movmskps256((vf<L>)m) != 0;
#endif
#if defined(__SSE__)
    if constexpr (L == 4) return __builtin_ia32_movmskps((vf<L>)m) != 0;
#endif
    int32_t set = 0;
    for (int k = 0; k < L; ++k) set |= m[k];
    return set != 0;
}

template <int L>
inline vf<L> select(vi<L> m, vf<L> yes, vf<L> no) {
    return (vf<L>)(((vi<L>)yes & m) | ((vi<L>)no & ~m));
}

template <class V, int L = LanesOf<V>::count>
inline vi<L> finite_lanes(V x) {
    return ((vi<L>)x & 0x7fffffff) < 0x7f800000;
}

template <class V, int L = LanesOf<V>::count>
inline V storable(V x) {
    return (V)((vi<L>)x & finite_lanes(x));
}

template <class V, int L = LanesOf<V>::count>
inline bool all_finite(V x) {
    return !any<L>(~finite_lanes(x));
}

// By comparisons and bit selects: min and max instructions would return a
// zero for a subnormal value when denormals are treated as zero.
template <class V, int L = LanesOf<V>::count>
inline V limit(V v) {
    v = select<L>((v > 1.0f) | (v != v), splat<L>(1.0f), v);
    return select<L>(v < -1.0f, splat<L>(-1.0f), v);
}

// Whether flush(x) may differ from x for one of the values watched: a
// subnormal value, an infinity or a NaN. Where the vectors have integer
// minimum and maximum (AVX2, NEON), on the magnitude bits m of each value:
// m - 1 taken unsigned is below 2^23 - 1 exactly for a subnormal (a zero
// wraps round to the top), and m lies above the largest finite float's
// bits exactly for an infinity or a NaN, so one running minimum and one
// maximum answer both. Where denormals are read as zero, flush leaves a
// subnormal as it is, and this form still counts it: that only sends the
// run the exact slow way. Elsewhere, by comparisons on the magnitudes.
#if defined(__ARM_NEON)
template <int L>
constexpr bool has_integer_min_max = true;
#elif defined(__AVX2__)
template <int L>
constexpr bool has_integer_min_max = L == 8;
#else
template <int L>
constexpr bool has_integer_min_max = false;
#endif

template <int L, bool = has_integer_min_max<L>>
struct FlushWatch {
    vu<L> low;   // least m - 1, unsigned
    vi<L> high;  // greatest m
};
template <int L>
struct FlushWatch<L, false> {
    vi<L> bad;  // the lanes where a value needs it
};

template <int L>
inline FlushWatch<L> flush_watch() {
    if constexpr (has_integer_min_max<L>)
        return {(vu<L>)splat_int<L>(-1), splat_int<L>(0)};
    else
        return {splat_int<L>(0)};
}

template <int L>
inline void watch(FlushWatch<L>& w, vf<L> x) {
    if constexpr (has_integer_min_max<L>) {
        const vi<L> m = (vi<L>)x & 0x7fffffff;
        const vu<L> below = (vu<L>)(m - 1);
        w.low = w.low < below ? w.low : below;
        w.high = w.high > m ? w.high : m;
    } else {
        const vf<L> a = (vf<L>)((vi<L>)x & 0x7fffffff);
        w.bad |= ((a < smallest_normal) & (a != 0.0f)) | ~(a <= largest_finite);
    }
}

template <int L>
inline bool may_need_flush(const FlushWatch<L>& w) {
    if constexpr (has_integer_min_max<L>)
        return any<L>((vi<L>)(w.low < 0x7fffffu)) || any<L>(w.high > 0x7f7fffff);
    else
        return any<L>(w.bad);
}

}  // namespace
}  // namespace velquist_tilde
