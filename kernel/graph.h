// The reverb graph's formulas, written once over a number type T: float for
// one sample at a time (perform.cpp), a vector of floats for a group of
// samples in the block stages (chunk_stages.h, which includes vectors.h
// first, so that the vector forms of limit are found here). The lines and
// their roles are in lines.h; taps and feeds go by its rows.
//
// Every product, sum and difference is rounded on its own, in the grouping
// written here: the build forbids contraction into fused multiply-adds and
// any reordering. Builtins only, internal linkage (lines.h says why); the
// formulas are forced inline, so that the taps and feeds of a sample stay
// in registers.
#pragma once

#include "lines.h"
#include "scalar.h"
#include "state.h"

namespace velquist_tilde {
namespace {

// The block's parameters, as stored (already clamped), and its output
// offset.
template <class T>
struct Params {
    T bandwidth, damp, decay, diff, wet, mix_offset;
};

// Added to both outputs: 0 at wet 0 and 1, largest (0.353535) at 0.5.
inline float mix_offset_of(float wet) { return (0.5f - __builtin_fabsf(wet - 0.5f)) * 0.70707f; }

inline Params<float> params_of(const State& s) {
    return {s.m_bandwidth, s.m_damp, s.m_decay, s.m_diff, s.m_wet, mix_offset_of(s.m_wet)};
}

// ---- the oscillator (440 Hz) -------------------------------------------

inline float phase_increment(float inv_samplerate) { return inv_samplerate * 440.0f; }

// The phase kept in [0, 1): the sum of phase and increment brought back
// into the range, and a restart at 0 when the increment is not finite.
// floorf gives what truncation minus one gives for negative values, without
// an integer conversion that could overflow.
inline float wrapped_phase(float p) {
    if (!(p >= 0.0f && p < 1.0f)) {
        p = p - __builtin_floorf(p);
        if (p >= 1.0f) p = p - 1.0f;
    }
    return p;
}

inline float next_phase(float phase, float increment) {
    if (!__builtin_isfinite(increment)) return 0.0f;
    return wrapped_phase(phase + increment);
}

// (1 - cos(pi x phase)) / 2, in the grouping of its definition: v = 1 -
// phase in double precision, then cos((1 - v) x pi) in single.
inline float modulation_of(float phase) {
    const float v = static_cast<float>(1.0 - static_cast<double>(phase));
    return (__builtin_cosf((1.0f - v) * 3.1415927f) - 1.0f) * -0.5f;
}

// ---- one sample ---------------------------------------------------------

// What the predelay line is fed.
template <class T>
__attribute__((always_inline)) inline T predelay_feed(T in1, T in2) {
    return (in1 + in2) * 1.303f;
}

// The three one-sample recursions: the bandwidth filter y = b x (x - y')
// behind the predelay, and the damping filters y = d x (x + y') behind the
// long delays; h1 to h3 are their previous outputs (m_history_1 to 3).
template <class T>
struct Filters {
    T filtered, damped_16, damped_18;
};

template <class T>
__attribute__((always_inline)) inline Filters<T> filters(T tap_17, T tap_16, T tap_18, T h1, T h2, T h3, const Params<T>& p) {
    return {p.bandwidth * tap_17 - p.bandwidth * h1, (h2 + tap_16) * p.damp, (tap_18 + h3) * p.damp};
}

// Each modulated line passes on the tap of the fixed line before it: the
// two are one delay path.
template <class T, class Tap>
__attribute__((always_inline)) inline void pass_through(const Tap& tap, T* feed) {
    feed[line_5] = tap(line_12);
    feed[line_6] = tap(line_14);
}

// Everything of a sample after its reads and its recursions: the
// diffusers, the two junctions, the outputs and the feeds of every line.
// tap(row) is the value read from that line; the block stages read it where
// it is first used, which keeps few values live at a time. The all-passes
// of the input and the tank's second ones feed their line with
// input - g x tap and pass on tap + g x feed; the modulated all-passes the
// other way round.
template <class T, class Tap>
__attribute__((always_inline)) inline void graph(const Tap& tap, const Filters<T>& f, T in1, T in2, const Params<T>& p,
                                                 T* feed, T* out1, T* out2) {
    const T g = p.diff;
    feed[line_11] = f.filtered - g * tap(line_11);
    feed[line_10] = (tap(line_11) - g * tap(line_10)) + g * feed[line_11];
    feed[line_9] = (tap(line_10) - g * tap(line_9)) + g * feed[line_10];
    feed[line_8] = (tap(line_9) - g * tap(line_8)) + g * feed[line_9];
    const T diffused = tap(line_8) + g * feed[line_8];

    // Each half begins where the diffused signal meets the end of the other.
    const T tank_a = diffused + p.decay * tap(line_15);
    const T tank_b = diffused + p.decay * tap(line_13);

    *out1 = limit((p.mix_offset + in1) + p.wet * (tank_a - in1));
    *out2 = limit((p.mix_offset + in2) + p.wet * (tank_b - in2));

    feed[line_7] = p.decay * f.damped_16 - g * tap(line_7);
    feed[line_15] = tap(line_7) + g * feed[line_7];
    feed[line_4] = p.decay * f.damped_18 - g * tap(line_4);
    feed[line_13] = tap(line_4) + g * feed[line_4];

    feed[line_12] = tank_b + g * tap(line_5);
    feed[line_16] = tap(line_5) - g * feed[line_12];
    feed[line_14] = tank_a + g * tap(line_6);
    feed[line_18] = tap(line_6) - g * feed[line_14];

    pass_through(tap, feed);
    feed[line_17] = predelay_feed(in1, in2);
}

}  // namespace
}  // namespace velquist_tilde
