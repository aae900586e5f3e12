// The rules for single values of the graph, on one float: what a line
// stores, what a feedback value keeps, what an output may be. vectors.h has
// the same rules lane by lane. Builtins only, internal linkage (lines.h
// says why).
#pragma once

namespace velquist_tilde {
namespace {

constexpr float smallest_normal = 1.17549435e-38f;  // 2^-126
constexpr float largest_finite = 3.40282347e+38f;

// What a line stores: a value that is not finite would poison the tank.
inline float storable(float x) { return __builtin_isfinite(x) ? x : 0.0f; }

// What a feedback value keeps: subnormals, NaN and infinities become 0; a
// zero keeps its sign.
inline float flush(float x) {
    const float a = __builtin_fabsf(x);
    if (x == 0.0f) return x;
    return (a >= smallest_normal && a <= largest_finite) ? x : 0.0f;
}

// What an output may be: 1 above 1 and for NaN, -1 below -1.
inline float limit(float v) {
    if (v > 1.0f || __builtin_isnan(v)) v = 1.0f;
    return v < -1.0f ? -1.0f : v;
}

}  // namespace
}  // namespace velquist_tilde
