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

// The lanes where flush(x) != x: subnormal, infinite or NaN.
inline vi needs_flush(vf x) {
    const vf a = (vf)((vi)x & 0x7fffffff);
    return ((a < smallest_normal) & (a != 0.0f)) | ~(a <= largest_finite);
}

}  // namespace
}  // namespace velquist_tilde
