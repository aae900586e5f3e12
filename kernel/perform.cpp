// The plate reverberator, one sample at a time. Every float operation is
// rounded on its own, in the grouping written here: the build forbids
// contraction into fused multiply-adds and any fast-math reordering.
#include <cmath>

#include "_ext.h"
#include "chunk.h"
#include "state.h"

namespace velquist_tilde {

namespace {

constexpr float smallest_normal = 1.17549435e-38f;  // 2^-126

// Stored feedback values: subnormals, NaN and infinities become 0.
inline float flush(float x) {
    float a = std::fabs(x);
    if (x == 0.0f) return x;
    return (a >= smallest_normal && a <= 3.40282347e+38f) ? x : 0.0f;
}

inline float limit(float v) {
    if (v > 1.0f || std::isnan(v)) v = 1.0f;
    return v < -1.0f ? -1.0f : v;
}

// The phase kept in [0, 1). floorf gives what truncation minus one for
// negative values gives, without an integer conversion that could overflow.
inline float advance_phase(float phase, float increment) {
    if (!std::isfinite(increment)) return 0.0f;
    float p = phase + increment;
    if (!(p >= 0.0f && p < 1.0f)) {
        p = p - std::floor(p);
        if (p >= 1.0f) p = p - 1.0f;
    }
    return p;
}

inline float modulation_of(float phase) {
    float v = static_cast<float>(1.0 - static_cast<double>(phase));
    return (std::cos((1.0f - v) * 3.1415927f) - 1.0f) * -0.5f;
}

void process_sample(State* s, float in1, float in2, float mix_offset, float increment, float* out1,
                    float* out2) {
    s->m_phase = advance_phase(s->m_phase, increment);
    const float modulation = modulation_of(s->m_phase);

    const float tap_17 = delay_read_interpolated(&s->m_delay_17, s->m_predelay);
    const float tap_11 = delay_read_truncated(&s->m_delay_11, 141.5f);
    const float tap_10 = delay_read_truncated(&s->m_delay_10, 106.5f);
    const float tap_9 = delay_read_truncated(&s->m_delay_9, 378.5f);
    const float tap_8 = delay_read_truncated(&s->m_delay_8, 276.5f);
    const float tap_14 = delay_read_truncated(&s->m_delay_14, 671.5f);
    const float tap_6 = delay_read_interpolated(&s->m_delay_6, modulation);
    const float tap_18 = delay_read_truncated(&s->m_delay_18, 4452.5f);
    const float tap_4 = delay_read_truncated(&s->m_delay_4, 1799.5f);
    const float tap_13 = delay_read_truncated(&s->m_delay_13, 3719.5f);
    const float tap_12 = delay_read_truncated(&s->m_delay_12, 907.5f);
    const float tap_5 = delay_read_interpolated(&s->m_delay_5, modulation);
    const float tap_16 = delay_read_truncated(&s->m_delay_16, 4216.5f);
    const float tap_7 = delay_read_truncated(&s->m_delay_7, 2655.5f);
    const float tap_15 = delay_read_truncated(&s->m_delay_15, 3162.5f);

    const float bw = s->m_bandwidth;
    const float g = s->m_diff;
    const float decay = s->m_decay;
    const float damp = s->m_damp;
    const float wet = s->m_wet;

    const float input_filtered = bw * tap_17 - bw * s->m_history_1;

    const float feed_11 = input_filtered - g * tap_11;
    const float feed_10 = (tap_11 - g * tap_10) + g * feed_11;
    const float feed_9 = (tap_10 - g * tap_9) + g * feed_10;
    const float feed_8 = (tap_9 - g * tap_8) + g * feed_9;
    const float diffused = tap_8 + g * feed_8;

    const float tank_a = diffused + decay * tap_15;
    const float tank_b = diffused + decay * tap_13;

    *out1 = limit((mix_offset + in1) + wet * (tank_a - in1));
    *out2 = limit((mix_offset + in2) + wet * (tank_b - in2));

    const float damped_16 = (s->m_history_2 + tap_16) * damp;
    const float feed_7 = decay * damped_16 - g * tap_7;
    const float feed_15 = tap_7 + g * feed_7;
    const float damped_18 = (tap_18 + s->m_history_3) * damp;
    const float feed_4 = decay * damped_18 - g * tap_4;
    const float feed_13 = tap_4 + g * feed_4;

    const float feed_12 = tank_b + g * tap_5;
    const float feed_16 = tap_5 - g * feed_12;
    const float feed_14 = tank_a + g * tap_6;
    const float feed_18 = tap_6 - g * feed_14;

    const float feed_5 = tap_12;
    const float feed_6 = tap_14;
    const float feed_17 = (in1 + in2) * 1.303f;

    delay_write(&s->m_delay_4, feed_4);
    delay_write(&s->m_delay_5, feed_5);
    delay_write(&s->m_delay_6, feed_6);
    delay_write(&s->m_delay_7, feed_7);
    delay_write(&s->m_delay_8, feed_8);
    delay_write(&s->m_delay_9, feed_9);
    delay_write(&s->m_delay_10, feed_10);
    delay_write(&s->m_delay_11, feed_11);
    delay_write(&s->m_delay_12, feed_12);
    delay_write(&s->m_delay_13, feed_13);
    delay_write(&s->m_delay_14, feed_14);
    delay_write(&s->m_delay_15, feed_15);
    delay_write(&s->m_delay_16, feed_16);
    delay_write(&s->m_delay_17, feed_17);
    delay_write(&s->m_delay_18, feed_18);

    s->m_history_1 = flush(input_filtered);
    s->m_history_2 = flush(damped_16);
    s->m_history_3 = flush(damped_18);
}

void advance_lines(State* s) {
    Delay* lines[] = {&s->m_delay_4,  &s->m_delay_5,  &s->m_delay_6,  &s->m_delay_7,  &s->m_delay_8,
                      &s->m_delay_9,  &s->m_delay_10, &s->m_delay_11, &s->m_delay_12, &s->m_delay_13,
                      &s->m_delay_14, &s->m_delay_15, &s->m_delay_16, &s->m_delay_17, &s->m_delay_18};
    for (Delay* line : lines) delay_advance(line);
}

// A line whose head has not moved since a reset reads with lower bound 0
// and needs the oscillator: such a sample goes one at a time.
bool any_line_fresh(const State* s) {
    const Delay* lines[] = {&s->m_delay_4,  &s->m_delay_5,  &s->m_delay_6,  &s->m_delay_7,  &s->m_delay_8,
                            &s->m_delay_9,  &s->m_delay_10, &s->m_delay_11, &s->m_delay_12, &s->m_delay_13,
                            &s->m_delay_14, &s->m_delay_15, &s->m_delay_16, &s->m_delay_17, &s->m_delay_18};
    for (const Delay* line : lines)
        if (line->reader == line->writer) return true;
    return false;
}

void one_sample(State* s, const float* in1, const float* in2, float* out1, float* out2, long i,
                float mix_offset, float increment) {
    float o1, o2;
    process_sample(s, in1[i], in2[i], mix_offset, increment, &o1, &o2);
    out1[i] = o1;
    out2[i] = o2;
    advance_lines(s);
}

}  // namespace

namespace kiv_exported {

int perform(CommonState* state, float** ins, long /*numins*/, float** outs, long /*numouts*/, long n) {
    State* s = as_state(state);
    s->vectorsize = static_cast<int32_t>(n);
    if (s->error_code != 0) return s->error_code;
    if (!ins[0] || !ins[1] || !outs[0] || !outs[1]) {
        s->error_code = kiv_kernel_status_missing_vector;
        return s->error_code;
    }
    s->inv_samplerate = 1.0f / s->samplerate;
    const float mix_offset = (0.5f - std::fabs(s->m_wet - 0.5f)) * 0.70707f;
    const float increment = s->inv_samplerate * 440.0f;
    const float* in1 = ins[0];
    const float* in2 = ins[1];
    float* out1 = outs[0];
    float* out2 = outs[1];
    // Chunks of up to chunk_max samples where the lines allow them
    // (chunk.cpp says why the result is the same), else one sample at a
    // time. The plan refuses lines on their first sample after a reset:
    // that sample goes alone, and the plan is made again. Blocks of a few
    // samples are cheaper one at a time than planned.
    long i = 0;
    ChunkPlan plan;
    bool chunks = n >= 4 && chunk_plan(s, mix_offset, increment, &plan);
    if (!chunks && n >= 5 && any_line_fresh(s)) {
        one_sample(s, in1, in2, out1, out2, i++, mix_offset, increment);
        chunks = chunk_plan(s, mix_offset, increment, &plan);
    }
    if (chunks) {
        for (; i < n; i += chunk_max) {
            const int len = n - i < chunk_max ? static_cast<int>(n - i) : chunk_max;
            chunk_process(s, plan, in1 + i, in2 + i, out1 + i, out2 + i, len);
        }
    }
    for (; i < n; ++i) one_sample(s, in1, in2, out1, out2, i, mix_offset, increment);
    return 0;
}

}  // namespace kiv_exported
}  // namespace velquist_tilde
