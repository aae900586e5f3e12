/*
 * Computes a stereo reverb sample by sample from circular delay lines. The constructor sizes the
 * lines, and perform() checks the vectors and runs sample() once per frame. Within a sample, the
 * lines are all read first, then the feeds and outputs are computed, then the lines are written
 * and finally advanced, so a read sees only earlier samples. The two tank halves feed each other,
 * so a stored NaN or infinity would keep circulating; writes and filter states turn it into 0.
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
    if (std::isnan(rate)) return 0;
    // Capping at 2^30 keeps the power of two within int32_t; anything larger would round up to
    // 2^31.
    if (rate >= 1073741824.0f) return 1073741824;
    if (rate <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(rate);
}

// Smallest power of two that holds max_delay, and at least 2: 1800 gives 2048, while 0 or a
// negative delay gives 2.
int32_t power_of_two_for(int32_t max_delay) {
    int64_t m = max_delay < 2 ? 2 : max_delay;
    int64_t size = 1;
    while (size < m) size *= 2;
    return static_cast<int32_t>(size);
}

struct Fixed {
    int number;
    int32_t max_delay;  // 0: the sample rate
};
const Fixed fixed_lines[15] = {{4, 1800}, {5, 0},     {6, 0},     {7, 2656},  {8, 277},
                               {9, 379},  {10, 107},  {11, 142},  {12, 908},  {13, 3720},
                               {14, 672}, {15, 3163}, {16, 4217}, {17, 0},    {18, 4453}};

}  // namespace

float flush(float x) {
    // Returns a zero unchanged, so -0 keeps its sign, whereas a flushed subnormal becomes +0.
    if (x == 0.0f) return x;
    if (std::isnan(x) || std::isinf(x)) return 0.0f;
    return std::fabs(x) >= smallest_normal ? x : 0.0f;
}

float limit(float v) {
    // NaN fails every comparison, so it is tested for explicitly and comes out as +1.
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
    // The cast truncates toward zero, so negatives need one step more: -0.25 gives k = -1 and a
    // phase of 0.75.
    if (p < 0.0f) k -= 1;
    p = p - static_cast<float>(k);
    // Reached from a negative integer (-1 gives k = -2, then 1.0) or when a tiny negative rounds
    // up to 1.0; both must wrap to 0.
    if (p >= 1.0f) p = p - 1.0f;
    return p;
}

// Half a cosine: rises from 0 at phase 0 through 0.5 at phase 0.5 towards 1, then drops back when
// the phase wraps.
float modulation(float phase) {
    float v = static_cast<float>(1.0 - static_cast<double>(phase));
    return (cosf((1.0f - v) * 3.1415927f) - 1.0f) * -0.5f;
}

void Line::init(int32_t max_delay) {
    maxdelay = max_delay;
    size = power_of_two_for(max_delay);
    // A mask for wrapping indices, valid only because size is a power of two.
    wrap = size - 1;
    cells.assign(static_cast<size_t>(size), 0.0f);
    reader = writer = 0;
}

void Line::clear() {
    for (float& c : cells) c = 0.0f;
    reader = writer = 0;
}

float Line::position(float d) const {
    // Reader and writer are equal only before the first write. After that the reader's cell holds
    // the oldest value, about to be overwritten, so the shortest delay is 1. The cap at maxdelay
    // comes second and wins over this minimum.
    float lo = reader == writer ? 0.0f : 1.0f;
    float c = d > lo ? d : lo;
    float top = static_cast<float>(maxdelay);
    if (c > top) c = top;
    return static_cast<float>(size + reader) - c;
}

// Truncating the position rounds a fractional delay up: with size 1024 and reader 0, 671.5 gives
// 352.5, so cell 352, a delay of 672.
float Line::read_truncated(float d) const {
    if (dead) return 0.0f;
    int64_t i = static_cast<int64_t>(position(d));
    return cells[static_cast<size_t>(i & wrap)];
}

// With size 8, reader 5 and d 2.5 the position is 10.5: cells 2 and 3, delays 3 and 2, are
// averaged.
float Line::read_interpolated(float d) const {
    if (dead) return 0.0f;
    float p = position(d);
    int64_t i = static_cast<int64_t>(p);
    float f = p - static_cast<float>(i);
    float older = cells[static_cast<size_t>(i & wrap)];
    float newer = cells[static_cast<size_t>((i + 1) & wrap)];
    return older + (newer - older) * f;
}

void Line::write(float x) {
    if (!std::isfinite(x)) ++non_finite_writes;
    if (!dead) cells[static_cast<size_t>(reader)] = storable(x);
    writer = reader;
}

void Line::advance() { reader = reader + 1 >= size ? 0 : reader + 1; }

Reverb::Reverb(float rate) : samplerate(rate), inv_samplerate(1.0f / rate) {
    const int32_t rate_delay = rate_delay_for(rate);
    for (const Fixed& f : fixed_lines) line[f.number].init(f.max_delay ? f.max_delay : rate_delay);
}

// Parameters return to 0 too, so callers must set them again; a line's dead flag survives.
void Reverb::reset() {
    for (const Fixed& f : fixed_lines) line[f.number].clear();
    filtered = damped_b = damped_a = 0.0f;
    phase = 0.0f;
    bandwidth = damp = decay = diff = predelay = wet = 0.0f;
    inv_samplerate = 1.0f / samplerate;
    error_code = 0;
}

int Reverb::perform(float* const* ins, float* const* outs, long n) {
    if (error_code != 0) return error_code;
    if (!ins[0] || !ins[1] || !outs[0] || !outs[1]) return error_code = 101;
    inv_samplerate = 1.0f / samplerate;
    float mix_offset = (0.5f - std::fabs(wet - 0.5f)) * 0.70707f;
    for (long i = 0; i < n; ++i) sample(ins[0][i], ins[1][i], mix_offset, &outs[0][i], &outs[1][i]);
    return 0;
}

// The lines by role: the predelay (17) and the four diffusers (11, 10, 9,
// 8) of the input path; in each half of the tank, a modulated all-pass of
// a fixed line (A 14, B 12) and a line read at the oscillator's delay (A 6,
// B 5), a first long delay (A 18, B 16), the damping filter, a second
// all-pass (A 4, B 7) and a second long delay (A 13, B 15), whose end goes
// into the other half.
void Reverb::sample(float in1, float in2, float mix_offset, float* out1, float* out2) {
    phase = next_phase(phase, inv_samplerate * 440.0f);
    float mod = modulation(phase);

    // After the first sample, position() raises a predelay below 1, and the oscillator's delay, to
    // one sample.
    float predelayed = line[17].read_interpolated(predelay);
    float tap_diffuser_1 = line[11].read_truncated(141.5f);
    float tap_diffuser_2 = line[10].read_truncated(106.5f);
    float tap_diffuser_3 = line[9].read_truncated(378.5f);
    float tap_diffuser_4 = line[8].read_truncated(276.5f);
    float tap_a_allpass_1 = line[14].read_truncated(671.5f);
    float tap_a_modulated = line[6].read_interpolated(mod);
    float tap_a_long_1 = line[18].read_truncated(4452.5f);
    float tap_a_allpass_2 = line[4].read_truncated(1799.5f);
    float tap_a_long_2 = line[13].read_truncated(3719.5f);
    float tap_b_allpass_1 = line[12].read_truncated(907.5f);
    float tap_b_modulated = line[5].read_interpolated(mod);
    float tap_b_long_1 = line[16].read_truncated(4216.5f);
    float tap_b_allpass_2 = line[7].read_truncated(2655.5f);
    float tap_b_long_2 = line[15].read_truncated(3162.5f);

    float g = diff;
    float x_bw = bandwidth * predelayed;
    float y_bw = bandwidth * filtered;
    float filtered_now = x_bw - y_bw;

    // Each all-pass stores input - g * tap and outputs tap + g * stored. The next feed expands
    // that output in place; regrouping the terms could change the rounding and break bit equality.
    float feed_diffuser_1 = filtered_now - g * tap_diffuser_1;
    float feed_diffuser_2 = (tap_diffuser_1 - g * tap_diffuser_2) + g * feed_diffuser_1;
    float feed_diffuser_3 = (tap_diffuser_2 - g * tap_diffuser_3) + g * feed_diffuser_2;
    float feed_diffuser_4 = (tap_diffuser_3 - g * tap_diffuser_4) + g * feed_diffuser_3;
    float diffused = tap_diffuser_4 + g * feed_diffuser_4;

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

    // The first tank all-passes use the opposite signs to the diffusers: plus into the line, minus
    // on the way out.
    float feed_b_allpass_1 = tank_b + diff * tap_b_modulated;
    float feed_b_long_1 = tap_b_modulated - diff * feed_b_allpass_1;
    float feed_a_allpass_1 = tank_a + diff * tap_a_modulated;
    float feed_a_long_1 = tap_a_modulated - diff * feed_a_allpass_1;

    float feed_predelay = (in1 + in2) * 1.303f;

    line[4].write(feed_a_allpass_2);
    line[5].write(tap_b_allpass_1);
    line[6].write(tap_a_allpass_1);
    line[7].write(feed_b_allpass_2);
    line[8].write(feed_diffuser_4);
    line[9].write(feed_diffuser_3);
    line[10].write(feed_diffuser_2);
    line[11].write(feed_diffuser_1);
    line[12].write(feed_b_allpass_1);
    line[13].write(feed_a_long_2);
    line[14].write(feed_a_allpass_1);
    line[15].write(feed_b_long_2);
    line[16].write(feed_b_long_1);
    line[17].write(feed_predelay);
    line[18].write(feed_a_long_1);

    // Flushed only here, so this sample's feeds and outputs used the raw values.
    filtered = flush(filtered_now);
    damped_b = flush(damped_b_now);
    damped_a = flush(damped_a_now);

    *out1 = o1;
    *out2 = o2;
    // Dead lines advance as well, which keeps their reader moving like that of a working line.
    for (int k = 4; k <= 18; ++k) line[k].advance();
}

}  // namespace model
