// Every step follows the graph's rules literally: all fifteen reads at the
// heads as they stand at the start of the sample, the formulas in their
// written grouping (each operation rounded on its own; the build forbids
// contraction), then all writes, the flushed feedback values, the two
// outputs and the head advances. Nothing here is meant to be fast.
#include "reference_perform.h"

#include <cmath>
#include <cstdint>

namespace reference {

using velquist_tilde::Delay;
using velquist_tilde::State;

namespace {

// Lower bound 0 only while the head has not moved since a reset.
float clamp_delay(const Delay& line, float d) {
    float lo = (line.reader == line.writer) ? 0.0f : 1.0f;
    float c = (d < lo) ? lo : d;
    float top = static_cast<float>(line.maxdelay);
    if (c > top) c = top;
    return c;
}

float position(const Delay& line, float d) {
    float base = static_cast<float>(line.size + line.reader);
    return base - clamp_delay(line, d);
}

// A line without memory reads silence.
float read_truncated(const Delay& line, float d) {
    if (line.memory == nullptr) return 0.0f;
    float p = position(line, d);
    int64_t i = static_cast<int64_t>(p);
    return line.memory[i & line.wrap];
}

float read_interpolated(const Delay& line, float d) {
    if (line.memory == nullptr) return 0.0f;
    float p = position(line, d);
    int64_t i = static_cast<int64_t>(p);
    float f = p - static_cast<float>(i);
    float older = line.memory[i & line.wrap];
    float newer = line.memory[(i + 1) & line.wrap];
    float diff = newer - older;
    float step = diff * f;
    return older + step;
}

// Values that are not finite are stored as 0; a line without memory keeps
// only its heads.
void write(Delay& line, float x) {
    if (line.memory != nullptr) {
        bool finite = std::isfinite(x);
        line.memory[line.reader] = finite ? x : 0.0f;
    }
    line.writer = line.reader;
}

void advance(Delay& line) {
    if (line.reader + 1 >= line.size)
        line.reader = 0;
    else
        line.reader = line.reader + 1;
}

// Zero stays as it is (with its sign); subnormals, NaN and infinities go
// to 0.
float flush(float x) {
    if (x == 0.0f) return x;
    float a = std::fabs(x);
    if (a >= 1.17549435e-38f && a <= 3.40282347e+38f) return x;
    return 0.0f;
}

float limit(float v) {
    float r = v;
    if (r > 1.0f || std::isnan(r)) r = 1.0f;
    if (r < -1.0f) r = -1.0f;
    return r;
}

// The oscillator restarts at 0 when its increment is not finite; wrapping
// uses floorf, which equals truncation minus one for negative values.
float next_phase(float stored, float inv_samplerate) {
    float increment = inv_samplerate * 440.0f;
    if (!std::isfinite(increment)) return 0.0f;
    float phase = stored + increment;
    if (!(phase >= 0.0f && phase < 1.0f)) {
        float k = floorf(phase);
        phase = phase - k;
        if (phase >= 1.0f) phase = phase - 1.0f;
    }
    return phase;
}

float modulation_for(float phase) {
    double v_wide = 1.0 - static_cast<double>(phase);
    float v = static_cast<float>(v_wide);
    float angle = (1.0f - v) * 3.1415927f;
    return (cosf(angle) - 1.0f) * -0.5f;
}

void one_sample(State* s, float in1, float in2, float mix_offset, float* out1, float* out2) {
    float phase = next_phase(s->m_phase, s->inv_samplerate);
    s->m_phase = phase;
    float modulation = modulation_for(phase);

    float tap_17 = read_interpolated(s->m_delay_17, s->m_predelay);
    float tap_11 = read_truncated(s->m_delay_11, 141.5f);
    float tap_10 = read_truncated(s->m_delay_10, 106.5f);
    float tap_9 = read_truncated(s->m_delay_9, 378.5f);
    float tap_8 = read_truncated(s->m_delay_8, 276.5f);
    float tap_14 = read_truncated(s->m_delay_14, 671.5f);
    float tap_6 = read_interpolated(s->m_delay_6, modulation);
    float tap_18 = read_truncated(s->m_delay_18, 4452.5f);
    float tap_4 = read_truncated(s->m_delay_4, 1799.5f);
    float tap_13 = read_truncated(s->m_delay_13, 3719.5f);
    float tap_12 = read_truncated(s->m_delay_12, 907.5f);
    float tap_5 = read_interpolated(s->m_delay_5, modulation);
    float tap_16 = read_truncated(s->m_delay_16, 4216.5f);
    float tap_7 = read_truncated(s->m_delay_7, 2655.5f);
    float tap_15 = read_truncated(s->m_delay_15, 3162.5f);

    float b = s->m_bandwidth;
    float g = s->m_diff;
    float decay = s->m_decay;
    float damp = s->m_damp;
    float wet = s->m_wet;

    float input_filtered = b * tap_17 - b * s->m_history_1;

    float feed_11 = input_filtered - g * tap_11;
    float feed_10 = (tap_11 - g * tap_10) + g * feed_11;
    float feed_9 = (tap_10 - g * tap_9) + g * feed_10;
    float feed_8 = (tap_9 - g * tap_8) + g * feed_9;
    float diffused = tap_8 + g * feed_8;

    float tank_a = diffused + decay * tap_15;
    float tank_b = diffused + decay * tap_13;

    float o1 = limit((mix_offset + in1) + wet * (tank_a - in1));
    float o2 = limit((mix_offset + in2) + wet * (tank_b - in2));

    float damped_16 = (s->m_history_2 + tap_16) * damp;
    float feed_7 = decay * damped_16 - g * tap_7;
    float feed_15 = tap_7 + g * feed_7;
    float damped_18 = (tap_18 + s->m_history_3) * damp;
    float feed_4 = decay * damped_18 - g * tap_4;
    float feed_13 = tap_4 + g * feed_4;

    float feed_12 = tank_b + g * tap_5;
    float feed_16 = tap_5 - g * feed_12;
    float feed_14 = tank_a + g * tap_6;
    float feed_18 = tap_6 - g * feed_14;

    float feed_5 = tap_12;
    float feed_6 = tap_14;
    float feed_17 = (in1 + in2) * 1.303f;

    write(s->m_delay_4, feed_4);
    write(s->m_delay_5, feed_5);
    write(s->m_delay_6, feed_6);
    write(s->m_delay_7, feed_7);
    write(s->m_delay_8, feed_8);
    write(s->m_delay_9, feed_9);
    write(s->m_delay_10, feed_10);
    write(s->m_delay_11, feed_11);
    write(s->m_delay_12, feed_12);
    write(s->m_delay_13, feed_13);
    write(s->m_delay_14, feed_14);
    write(s->m_delay_15, feed_15);
    write(s->m_delay_16, feed_16);
    write(s->m_delay_17, feed_17);
    write(s->m_delay_18, feed_18);

    s->m_history_1 = flush(input_filtered);
    s->m_history_2 = flush(damped_16);
    s->m_history_3 = flush(damped_18);

    *out1 = o1;
    *out2 = o2;

    advance(s->m_delay_4);
    advance(s->m_delay_5);
    advance(s->m_delay_6);
    advance(s->m_delay_7);
    advance(s->m_delay_8);
    advance(s->m_delay_9);
    advance(s->m_delay_10);
    advance(s->m_delay_11);
    advance(s->m_delay_12);
    advance(s->m_delay_13);
    advance(s->m_delay_14);
    advance(s->m_delay_15);
    advance(s->m_delay_16);
    advance(s->m_delay_17);
    advance(s->m_delay_18);
}

}  // namespace

int reference_perform(State* s, float** ins, float** outs, long n) {
    s->vectorsize = static_cast<int32_t>(n);
    if (s->error_code != 0) return s->error_code;
    if (ins[0] == nullptr || ins[1] == nullptr || outs[0] == nullptr || outs[1] == nullptr) {
        s->error_code = 101;
        return 101;
    }
    s->inv_samplerate = 1.0f / s->samplerate;
    float mix_offset = (0.5f - std::fabs(s->m_wet - 0.5f)) * 0.70707f;
    if (n == 0) return 0;
    for (long i = 0; i < n; ++i) {
        // Both inputs of a sample are read before either output of that
        // index is stored: the vectors may be the same memory.
        float in1 = ins[0][i];
        float in2 = ins[1][i];
        float o1 = 0.0f;
        float o2 = 0.0f;
        one_sample(s, in1, in2, mix_offset, &o1, &o2);
        outs[0][i] = o1;
        outs[1][i] = o2;
    }
    return 0;
}

}  // namespace reference
