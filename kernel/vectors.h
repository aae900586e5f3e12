// The vectors of the block stages and the rules of scalar.h lane by lane.
// GCC vector extensions: SSE2 or AVX2 on x86-64, NEON where the target has
// it; the one x86 builtin (the lane mask) has a portable fallback. Builtins
// only, internal linkage (lines.h says why).
//
// Before including: CHUNK_LANES, the lanes of a vector (4 or 8).
#pragma once

#include <cstdint>

#include "scalar.h"

namespace velquist_tilde {
namespace {

constexpr int lanes = CHUNK_LANES;

typedef float vf __attribute__((vector_size(4 * CHUNK_LANES)));
typedef int32_t vi __attribute__((vector_size(4 * CHUNK_LANES)));
typedef uint32_t vu __attribute__((vector_size(4 * CHUNK_LANES)));
typedef float vf_unaligned __attribute__((vector_size(4 * CHUNK_LANES), aligned(4), may_alias));

inline vf load(const float* p) { return *reinterpret_cast<const vf_unaligned*>(p); }
inline void store(float* p, vf v) { *reinterpret_cast<vf_unaligned*>(p) = v; }

// Stores the lanes below `count` (all of them when count >= lanes).
inline void put(float* p, vf v, int count) {
    if (count >= lanes) {
        store(p, v);
        return;
    }
    for (int k = 0; k < count; ++k) p[k] = v[k];
}

inline vf splat(float x) {
    vf v;
    for (int k = 0; k < lanes; ++k) v[k] = x;
    return v;
}
inline vi splat_int(int32_t x) {
    vi v;
    for (int k = 0; k < lanes; ++k) v[k] = x;
    return v;
}
inline vi iota() {
    vi v;
    for (int k = 0; k < lanes; ++k) v[k] = k;
    return v;
}

// Any lane set, for masks of whole lanes (comparison results).
inline bool any(vi m) {
#if defined(__AVX__) && CHUNK_LANES == 8
    return __builtin_ia32_movmskps256((vf)m) != 0;
#elif defined(__SSE__) && CHUNK_LANES == 4
    return __builtin_ia32_movmskps((vf)m) != 0;
#else
    int32_t set = 0;
    for (int k = 0; k < lanes; ++k) set |= m[k];
    return set != 0;
#endif
}

inline vf select(vi m, vf yes, vf no) { return (vf)(((vi)yes & m) | ((vi)no & ~m)); }

inline vi finite_lanes(vf x) { return ((vi)x & 0x7fffffff) < 0x7f800000; }

inline vf storable(vf x) { return (vf)((vi)x & finite_lanes(x)); }

inline bool all_finite(vf x) { return !any(~finite_lanes(x)); }

// By comparisons and bit selects: min and max instructions would return a
// zero for a subnormal value when denormals are treated as zero.
inline vf limit(vf v) {
    v = select((v > 1.0f) | (v != v), splat(1.0f), v);
    return select(v < -1.0f, splat(-1.0f), v);
}

// Whether flush(x) may differ from x for one of the values watched: a
// subnormal value, an infinity or a NaN. Where the vectors have integer
// minimum and maximum (AVX2, NEON), on the magnitude bits m of each value:
// m - 1 taken unsigned is below 2^23 - 1 exactly for a subnormal (a zero
// wraps round to the top), and m lies above the largest finite float's
// bits exactly for an infinity or a NaN, so one running minimum and one
// maximum answer both. Where denormals are read as zero, flush leaves a
// subnormal as it is, and this form still counts it: that only sends the
// chunk the exact slow way. Elsewhere, by comparisons on the magnitudes.
#if (defined(__AVX2__) && CHUNK_LANES == 8) || defined(__ARM_NEON)
struct FlushWatch {
    vu low;   // least m - 1, unsigned
    vi high;  // greatest m
};
inline FlushWatch flush_watch() { return {(vu)splat_int(-1), splat_int(0)}; }
inline void watch(FlushWatch& w, vf x) {
    const vi m = (vi)x & 0x7fffffff;
    const vu below = (vu)(m - 1);
    w.low = w.low < below ? w.low : below;
    w.high = w.high > m ? w.high : m;
}
inline bool may_need_flush(const FlushWatch& w) { return any((vi)(w.low < 0x7fffffu)) || any(w.high > 0x7f7fffff); }
#else
struct FlushWatch {
    vi bad;  // the lanes where a value needs it
};
inline FlushWatch flush_watch() { return {splat_int(0)}; }
inline void watch(FlushWatch& w, vf x) {
    const vf a = (vf)((vi)x & 0x7fffffff);
    w.bad |= ((a < smallest_normal) & (a != 0.0f)) | ~(a <= largest_finite);
}
inline bool may_need_flush(const FlushWatch& w) { return any(w.bad); }
#endif

}  // namespace
}  // namespace velquist_tilde
