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
    if (rate >= 1073741824.0f) return 1073741824;
    if (rate <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(rate);
}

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
    if (x == 0.0f) return x;
    if (std::isnan(x) || std::isinf(x)) return 0.0f;
    return std::fabs(x) >= smallest_normal ? x : 0.0f;
}

float limit(float v) {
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
    if (p < 0.0f) k -= 1;
    p = p - static_cast<float>(k);
    if (p >= 1.0f) p = p - 1.0f;
    return p;
}

float modulation(float phase) {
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
    float lo = reader == writer ? 0.0f : 1.0f;
    float c = d > lo ? d : lo;
    float top = static_cast<float>(maxdelay);
    if (c > top) c = top;
    return static_cast<float>(size + reader) - c;
}

float Line::read_truncated(float d) const {
    if (dead) return 0.0f;
    int64_t i = static_cast<int64_t>(position(d));
    return cells[static_cast<size_t>(i & wrap)];
}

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

void Reverb::reset() {
    for (const Fixed& f : fixed_lines) line[f.number].clear();
    h1 = h2 = h3 = 0.0f;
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

void Reverb::sample(float in1, float in2, float mix_offset, float* out1, float* out2) {
    phase = next_phase(phase, inv_samplerate * 440.0f);
    float mod = modulation(phase);

    float t17 = line[17].read_interpolated(predelay);
    float t11 = line[11].read_truncated(141.5f);
    float t10 = line[10].read_truncated(106.5f);
    float t9 = line[9].read_truncated(378.5f);
    float t8 = line[8].read_truncated(276.5f);
    float t14 = line[14].read_truncated(671.5f);
    float t6 = line[6].read_interpolated(mod);
    float t18 = line[18].read_truncated(4452.5f);
    float t4 = line[4].read_truncated(1799.5f);
    float t13 = line[13].read_truncated(3719.5f);
    float t12 = line[12].read_truncated(907.5f);
    float t5 = line[5].read_interpolated(mod);
    float t16 = line[16].read_truncated(4216.5f);
    float t7 = line[7].read_truncated(2655.5f);
    float t15 = line[15].read_truncated(3162.5f);

    float g = diff;
    float x_bw = bandwidth * t17;
    float y_bw = bandwidth * h1;
    float filtered = x_bw - y_bw;

    float f11 = filtered - g * t11;
    float f10 = (t11 - g * t10) + g * f11;
    float f9 = (t10 - g * t9) + g * f10;
    float f8 = (t9 - g * t8) + g * f9;
    float diffused = t8 + g * f8;

    float tank_a = diffused + decay * t15;
    float tank_b = diffused + decay * t13;

    float o1 = limit((mix_offset + in1) + wet * (tank_a - in1));
    float o2 = limit((mix_offset + in2) + wet * (tank_b - in2));

    float damped16 = (h2 + t16) * damp;
    float f7 = decay * damped16 - g * t7;
    float f15 = t7 + g * f7;
    float damped18 = (t18 + h3) * damp;
    float f4 = decay * damped18 - g * t4;
    float f13 = t4 + g * f4;

    float f12 = tank_b + diff * t5;
    float f16 = t5 - diff * f12;
    float f14 = tank_a + diff * t6;
    float f18 = t6 - diff * f14;

    float f17 = (in1 + in2) * 1.303f;

    line[4].write(f4);
    line[5].write(t12);
    line[6].write(t14);
    line[7].write(f7);
    line[8].write(f8);
    line[9].write(f9);
    line[10].write(f10);
    line[11].write(f11);
    line[12].write(f12);
    line[13].write(f13);
    line[14].write(f14);
    line[15].write(f15);
    line[16].write(f16);
    line[17].write(f17);
    line[18].write(f18);

    h1 = flush(filtered);
    h2 = flush(damped16);
    h3 = flush(damped18);

    *out1 = o1;
    *out2 = o2;
    for (int k = 4; k <= 18; ++k) line[k].advance();
}

}  // namespace model
