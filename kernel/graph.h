// The reverb graph's formulas, written once over a number type T: float for
// one sample at a time (perform.cpp), a vector of floats for a group of
// samples of a run (run_stages.h; vectors.h has the vector forms of the
// rules of scalar.h). The lines and their roles are in lines.h; taps and
// feeds go by role.
//
// Every product, sum and difference is rounded on its own, in the grouping
// written here: the build forbids contraction into fused multiply-adds and
// any reordering. So the grouping of each expression is part of the output's
// bit pattern: a form equal in real numbers (b * (x - y') for b * x - b * y',
// one helper for all the all-passes) gives other bits, and the record of the
// output (tests/record/) fails. Beside each filter and all-pass stands its
// difference equation (products written *) and the line
// Grouping as written: it is the output's bit pattern.
// Builtins only, internal linkage (lines.h says why); the formulas are
// forced inline, so that the taps and feeds of a sample stay in registers.
#pragma once

#include "lines.h"
#include "scalar.h"
#include "state.h"
#include "vectors.h"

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
// Grouping as written: it is the output's bit pattern.
template <class T>
__attribute__((always_inline)) inline T predelay_feed(T in1, T in2) {
    return (in1 + in2) * 1.303f;
}

// The three one-sample recursions: the bandwidth filter behind the
// predelay, and each half's damping filter behind its first long delay
// (their equations at filters(), below). One sample's outputs, or the
// previous ones (y'), which the record keeps flushed.
template <class T>
struct Filters {
    T filtered;  // the bandwidth filter; kept in m_history_1
    T damped_b;  // half B's damping filter, behind b_long_1; m_history_2
    T damped_a;  // half A's, behind a_long_1; m_history_3
};

inline Filters<float> previous_filters(const State& s) { return {s.m_history_1, s.m_history_2, s.m_history_3}; }

inline void keep_filters(State& s, const Filters<float>& f) {
    s.m_history_1 = f.filtered;
    s.m_history_2 = f.damped_b;
    s.m_history_3 = f.damped_a;
}

inline Filters<float> flushed(const Filters<float>& f) {
    return {flush(f.filtered), flush(f.damped_b), flush(f.damped_a)};
}

// The bandwidth filter, x the predelay's tap:
//   y[n] = b * x[n] - b * y[n-1]        two products, then the difference
// Each damping filter, x its first long delay's tap:
//   y[n] = (y[n-1] + x[n]) * d          half B (b_long_1)
//   y[n] = (x[n] + y[n-1]) * d          half A (a_long_1)
// Grouping as written: it is the output's bit pattern.
template <class T>
__attribute__((always_inline)) inline Filters<T> filters(T predelayed, T b_long, T a_long, const Filters<T>& previous,
                                                         const Params<T>& p) {
    return {p.bandwidth * predelayed - p.bandwidth * previous.filtered, (previous.damped_b + b_long) * p.damp,
            (a_long + previous.damped_a) * p.damp};
}

// Each modulated line passes on the tap of the fixed line before it: the
// two are one delay path.
template <class T, class Tap>
__attribute__((always_inline)) inline void pass_through(const Tap& tap, T* feed) {
    feed[b_modulated] = tap(b_allpass_1);
    feed[a_modulated] = tap(a_allpass_1);
}

// Everything of a sample after its reads and its recursions: the
// diffusers, the two junctions, the outputs and the feeds of every line.
// tap(line) is the value read from that line; the runs read it where it is
// first used, which keeps few values live at a time. g is diff, the gain
// of every all-pass.
template <class T, class Tap>
__attribute__((always_inline)) inline void graph(const Tap& tap, const Filters<T>& f, T in1, T in2, const Params<T>& p,
                                                 T* feed, T* out1, T* out2) {
    const T g = p.diff;
    // The input diffusers, all-passes of gain g over a line of D samples,
    // v the line's feed, x the input, y the output:
    //   v[n] = x[n] - g * v[n-D]            y[n] = v[n-D] + g * v[n]
    // y of each is x of the next, but only the first x (the filtered
    // signal) is ever formed: each later feed is (the tap before - g *
    // its own tap) + g * the feed before.
    // Grouping as written: it is the output's bit pattern.
    feed[diffuser_1] = f.filtered - g * tap(diffuser_1);
    feed[diffuser_2] = (tap(diffuser_1) - g * tap(diffuser_2)) + g * feed[diffuser_1];
    feed[diffuser_3] = (tap(diffuser_2) - g * tap(diffuser_3)) + g * feed[diffuser_2];
    feed[diffuser_4] = (tap(diffuser_3) - g * tap(diffuser_4)) + g * feed[diffuser_3];
    const T diffused = tap(diffuser_4) + g * feed[diffuser_4];

    // Each half begins where the diffused signal meets the end of the other.
    // Grouping as written: it is the output's bit pattern.
    const T tank_a = diffused + p.decay * tap(b_long_2);
    const T tank_b = diffused + p.decay * tap(a_long_2);

    // The outputs: limit((offset + in) + wet * (tank - in)), not a crossfade
    // of two products.
    // Grouping as written: it is the output's bit pattern.
    *out1 = limit((p.mix_offset + in1) + p.wet * (tank_a - in1));
    *out2 = limit((p.mix_offset + in2) + p.wet * (tank_b - in2));

    // Each half's second all-pass, as the diffusers, its input the damping
    // filter's output times decay, its output the second long delay's feed:
    //   v[n] = decay * x[n] - g * v[n-D]    y[n] = v[n-D] + g * v[n]
    // Grouping as written: it is the output's bit pattern.
    feed[b_allpass_2] = p.decay * f.damped_b - g * tap(b_allpass_2);
    feed[b_long_2] = tap(b_allpass_2) + g * feed[b_allpass_2];
    feed[a_allpass_2] = p.decay * f.damped_a - g * tap(a_allpass_2);
    feed[a_long_2] = tap(a_allpass_2) + g * feed[a_allpass_2];

    // Each half's modulated all-pass, the other way round: its fixed line
    // and its modulated line are one delay path, w the modulated line's tap
    // (w[n] = v[n-D-1] past a reset's first sample, D the fixed line's),
    // x the junction, y the first long delay's feed:
    //   v[n] = x[n] + g * w[n]              y[n] = w[n] - g * v[n]
    // Grouping as written: it is the output's bit pattern.
    feed[b_allpass_1] = tank_b + g * tap(b_modulated);
    feed[b_long_1] = tap(b_modulated) - g * feed[b_allpass_1];
    feed[a_allpass_1] = tank_a + g * tap(a_modulated);
    feed[a_long_1] = tap(a_modulated) - g * feed[a_allpass_1];

    pass_through(tap, feed);
    feed[predelay] = predelay_feed(in1, in2);
}

}  // namespace
}  // namespace velquist_tilde
