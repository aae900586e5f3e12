/*
 * Computes a two-channel reverb one sample at a time, as the result the kernel is measured
 * against. The constructor sizes the lines once, reset only clears them, and perform checks status
 * and vectors before it hands each pair of samples to sample(). There the taps are read first, the
 * feeds computed from them, then the lines written and finally all heads advanced together, so a
 * tap sees only what earlier samples stored. Results are compared to the bit, so the order and
 * grouping of the float operations must stay as they are.
 */
#include "reference_model.h"

#include <climits>
#include <cmath>

namespace model {

namespace {

const float smallest_normal = 1.17549435e-38f;

// Stored cells are finite: a NaN or an infinity goes in as 0.
float storable(float x) { return std::isfinite(x) ? x : 0.0f; }

// The sample rate as a max delay: truncated, NaN as 0, and no further than
// the int32 range allows (2^30 above).
int32_t rate_delay_for(float rate) {
    // NaN has to go first: it fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(rate)) return 0;
    // A larger max delay would need 2^31 cells, one more than an int32 can hold.
    if (rate >= 1073741824.0f) return 1073741824;
    if (rate <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(rate);
}

int32_t power_of_two_for(int32_t max_delay) {
    // At least two cells, also for 0 or a negative delay, so that the heads differ once a sample
    // has been written and the read head has moved on.
    int64_t m = max_delay < 2 ? 2 : max_delay;
    int64_t size = 1;
    while (size < m) size *= 2;
    return static_cast<int32_t>(size);
}

struct Length {
    velquist_tilde::Line role;
    int32_t max_delay;  // 0: the sample rate
};
// The assertion below only counts rows, so every line has to be listed exactly once.
const Length lengths[] = {{role::predelay, 0},       {role::diffuser_1, 142},   {role::diffuser_2, 107},
                          {role::diffuser_3, 379},   {role::diffuser_4, 277},   {role::a_allpass_1, 672},
                          {role::a_modulated, 0},    {role::a_long_1, 4453},    {role::a_allpass_2, 1800},
                          {role::a_long_2, 3720},    {role::b_allpass_1, 908},  {role::b_modulated, 0},
                          {role::b_long_1, 4217},    {role::b_allpass_2, 2656}, {role::b_long_2, 3163}};
static_assert(sizeof lengths / sizeof *lengths == role::line_count, "a length for every line");

}  // namespace

// Zeros are returned as they came, so -0 keeps its sign, while a subnormal such as -1e-39 becomes
// +0.
float flush(float x) {
    if (x == 0.0f) return x;
    if (std::isnan(x) || std::isinf(x)) return 0.0f;
    return std::fabs(x) >= smallest_normal ? x : 0.0f;
}

float limit(float v) {
    // NaN comes out as 1, not as 0.
    float r = (v > 1.0f || std::isnan(v)) ? 1.0f : v;
    if (r < -1.0f) r = -1.0f;
    return r;
}

float next_phase(float phase, float increment) {
    if (!std::isfinite(increment)) return 0.0f;
    float p = phase + increment;
    if (p >= 0.0f && p < 1.0f) return p;
    // Beyond 2^24 every float is an integer, so what remains is 0.
    if (std::fabs(p) >= 16777216.0f) return 0.0f;
    int64_t k = static_cast<int64_t>(p);
    // The cast cuts toward zero, so negative values need one step more: -0.25 gives k = -1 and a
    // phase of 0.75. With a positive sum, 1.25 gives k = 1 and 0.25.
    if (p < 0.0f) k -= 1;
    p = p - static_cast<float>(k);
    // A negative whole number such as -1 gets k = -2 and lands on exactly 1, as does a tiny
    // negative value after rounding; both must become 0 to keep the phase below 1.
    if (p >= 1.0f) p = p - 1.0f;
    return p;
}

float modulation(float phase) {
    // The detour through 1 - phase rounds: a phase of 1e-9 becomes 0 here. Using the phase
    // directly would change low bits of the result.
    float v = static_cast<float>(1.0 - static_cast<double>(phase));
    return (cosf((1.0f - v) * 3.1415927f) - 1.0f) * -0.5f;
}

void Line::init(int32_t max_delay) {
    maxdelay = max_delay;
    size = power_of_two_for(max_delay);
    wrap = size - 1;
    cells.assign(static_cast<size_t>(size), 0.0f);
    reader = writer = 0;
}

void Line::clear() {
    for (float& c : cells) c = 0.0f;
    reader = writer = 0;
}

float Line::position(float d) const {
    // The heads are equal only before the first sample is stored. After that the shortest delay is
    // 1, so a request for 0.5 is raised to 1.
    float lo = reader == writer ? 0.0f : 1.0f;
    float c = d > lo ? d : lo;
    float top = static_cast<float>(maxdelay);
    if (c > top) c = top;
    return static_cast<float>(size + reader) - c;
}

float Line::read_truncated(float d) const {
    if (dead) return 0.0f;
    // Cutting the position rounds the delay up: with 128 cells, the read head at 3 and a delay of
    // 106.5, 24.5 becomes cell 24, which is 107 samples back.
    int64_t i = static_cast<int64_t>(position(d));
    return cells[static_cast<size_t>(i & wrap)];
}

float Line::read_interpolated(float d) const {
    if (dead) return 0.0f;
    float p = position(d);
    int64_t i = static_cast<int64_t>(p);
    // The fraction leans toward the newer cell: at position 61.25 the result is three quarters of
    // cell 61 and one quarter of cell 62.
    float f = p - static_cast<float>(i);
    float older = cells[static_cast<size_t>(i & wrap)];
    float newer = cells[static_cast<size_t>((i + 1) & wrap)];
    return older + (newer - older) * f;
}

void Line::write(float x) {
    // Counted before storable() replaces the value, and for dead lines too, since the cells alone
    // would not show that it happened.
    if (!std::isfinite(x)) ++non_finite_writes;
    if (!dead) cells[static_cast<size_t>(reader)] = storable(x);
    writer = reader;
}

void Line::advance() { reader = reader + 1 >= size ? 0 : reader + 1; }

Reverb::Reverb(float rate) : samplerate(rate), inv_samplerate(1.0f / rate) {
    const int32_t rate_delay = rate_delay_for(rate);
    for (const Length& l : lengths) line[l.role].init(l.max_delay ? l.max_delay : rate_delay);
}

void Reverb::reset() {
    for (Line& l : line) l.clear();
    filtered = damped_b = damped_a = 0.0f;
    phase = 0.0f;
    bandwidth = damp = decay = diff = predelay = wet = 0.0f;
    inv_samplerate = 1.0f / samplerate;
    error_code = 0;
}

int Reverb::perform(float* const* ins, float* const* outs, long n) {
    // An earlier failure wins over good vectors and returns before 1 / rate is computed again;
    // only reset clears it.
    if (error_code != 0) return error_code;
    if (!ins[0] || !ins[1] || !outs[0] || !outs[1]) return error_code = 101;
    inv_samplerate = 1.0f / samplerate;
    float mix_offset = (0.5f - std::fabs(wet - 0.5f)) * 0.70707f;
    // Both inputs are passed by value before either output is written, so an output may share its
    // buffer with an input.
    for (long i = 0; i < n; ++i) sample(ins[0][i], ins[1][i], mix_offset, &outs[0][i], &outs[1][i]);
    return 0;
}

// The lines by role: the predelay and the four diffusers of the input path;
// in each half of the tank, a modulated all-pass of a fixed line and a line
// read at the oscillator's delay, a first long delay, the damping filter, a
// second all-pass and a second long delay, whose end goes into the other
// half.
void Reverb::sample(float in1, float in2, float mix_offset, float* out1, float* out2) {
    // The phase moves before it is used, so at 44100 the first sample already sees 440 / 44100,
    // about 0.00998.
    phase = next_phase(phase, inv_samplerate * 440.0f);
    float mod = modulation(phase);

    float predelayed = line[role::predelay].read_interpolated(predelay);
    float tap_diffuser_1 = line[role::diffuser_1].read_truncated(141.5f);
    float tap_diffuser_2 = line[role::diffuser_2].read_truncated(106.5f);
    float tap_diffuser_3 = line[role::diffuser_3].read_truncated(378.5f);
    float tap_diffuser_4 = line[role::diffuser_4].read_truncated(276.5f);
    float tap_a_allpass_1 = line[role::a_allpass_1].read_truncated(671.5f);
    float tap_a_modulated = line[role::a_modulated].read_interpolated(mod);
    float tap_a_long_1 = line[role::a_long_1].read_truncated(4452.5f);
    float tap_a_allpass_2 = line[role::a_allpass_2].read_truncated(1799.5f);
    float tap_a_long_2 = line[role::a_long_2].read_truncated(3719.5f);
    float tap_b_allpass_1 = line[role::b_allpass_1].read_truncated(907.5f);
    float tap_b_modulated = line[role::b_modulated].read_interpolated(mod);
    float tap_b_long_1 = line[role::b_long_1].read_truncated(4216.5f);
    float tap_b_allpass_2 = line[role::b_allpass_2].read_truncated(2655.5f);
    float tap_b_long_2 = line[role::b_long_2].read_truncated(3162.5f);

    float g = diff;
    float x_bw = bandwidth * predelayed;
    float y_bw = bandwidth * filtered;
    float filtered_now = x_bw - y_bw;

    float feed_diffuser_1 = filtered_now - g * tap_diffuser_1;
    float feed_diffuser_2 = (tap_diffuser_1 - g * tap_diffuser_2) + g * feed_diffuser_1;
    float feed_diffuser_3 = (tap_diffuser_2 - g * tap_diffuser_3) + g * feed_diffuser_2;
    float feed_diffuser_4 = (tap_diffuser_3 - g * tap_diffuser_4) + g * feed_diffuser_3;
    float diffused = tap_diffuser_4 + g * feed_diffuser_4;

    // The halves cross here: each takes the end of the other's second long line, as read before
    // this sample's writes.
    float tank_a = diffused + decay * tap_b_long_2;
    float tank_b = diffused + decay * tap_a_long_2;

    float o1 = limit((mix_offset + in1) + wet * (tank_a - in1));
    float o2 = limit((mix_offset + in2) + wet * (tank_b - in2));

    float damped_b_now = (damped_b + tap_b_long_1) * damp;
    float feed_b_allpass_2 = decay * damped_b_now - g * tap_b_allpass_2;
    float feed_b_long_2 = tap_b_allpass_2 + g * feed_b_allpass_2;
    float damped_a_now = (tap_a_long_1 + damped_a) * damp;
    float feed_a_allpass_2 = decay * damped_a_now - g * tap_a_allpass_2;
    float feed_a_long_2 = tap_a_allpass_2 + g * feed_a_allpass_2;

    float feed_b_allpass_1 = tank_b + diff * tap_b_modulated;
    float feed_b_long_1 = tap_b_modulated - diff * feed_b_allpass_1;
    float feed_a_allpass_1 = tank_a + diff * tap_a_modulated;
    float feed_a_long_1 = tap_a_modulated - diff * feed_a_allpass_1;

    float feed_predelay = (in1 + in2) * 1.303f;

    line[role::predelay].write(feed_predelay);
    line[role::diffuser_1].write(feed_diffuser_1);
    line[role::diffuser_2].write(feed_diffuser_2);
    line[role::diffuser_3].write(feed_diffuser_3);
    line[role::diffuser_4].write(feed_diffuser_4);
    line[role::a_allpass_1].write(feed_a_allpass_1);
    // The fixed line's output goes into the modulated line, so the all-pass loop runs through the
    // two in series.
    line[role::a_modulated].write(tap_a_allpass_1);
    line[role::a_long_1].write(feed_a_long_1);
    line[role::a_allpass_2].write(feed_a_allpass_2);
    line[role::a_long_2].write(feed_a_long_2);
    line[role::b_allpass_1].write(feed_b_allpass_1);
    line[role::b_modulated].write(tap_b_allpass_1);
    line[role::b_long_1].write(feed_b_long_1);
    line[role::b_allpass_2].write(feed_b_allpass_2);
    line[role::b_long_2].write(feed_b_long_2);

    // Flushing comes after the feeds were computed from the unflushed values, so it affects only
    // the next sample.
    filtered = flush(filtered_now);
    damped_b = flush(damped_b_now);
    damped_a = flush(damped_a_now);

    *out1 = o1;
    *out2 = o2;
    for (Line& l : line) l.advance();
}

}  // namespace model
