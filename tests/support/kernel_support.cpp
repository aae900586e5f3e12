/*
 * Feeds sample blocks to the kernel and judges both what comes out and what the record holds
 * afterwards. Blocks reach the kernel through perform_span, and the output checks share one loop
 * that stops at the first bad sample. exercise and seconds_to_settle combine these pieces into
 * longer runs, which leave the record with its changed parameters and signal history. The random
 * helpers take their state from the caller, so the same seed and the same order of calls give the
 * same values.
 */
#include "kernel_support.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

#include "alloc_seam.h"
#include "delay.h"

namespace kt {

// Clears the inputs but leaves out1 and out2 holding the last result until the next perform.
void Signal::silence() {
    std::fill(in1.begin(), in1.end(), 0.0f);
    std::fill(in2.begin(), in2.end(), 0.0f);
}

int Signal::perform(CommonState* k) { return perform_span(k, *this, 0, static_cast<long>(size())); }

// Nothing checks the range: from + n must not exceed the signal's size, or the kernel gets
// pointers to samples past the vectors.
int perform_span(CommonState* k, Signal& sig, size_t from, long n) {
    float* ins[] = {sig.in1.data() + from, sig.in2.data() + from};
    float* outs[] = {sig.out1.data() + from, sig.out2.data() + from};
    return kiv::perform(k, ins, 2, outs, 2, n);
}

// Comparing bits tells 0.0 from -0.0 (0x00000000 and 0x80000000) and lets a NaN match itself,
// neither of which == on floats does.
uint32_t bits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// A xorshift step never turns a nonzero x into zero, whereas zero would stay zero forever; hence
// the constructor replaces a zero seed.
float Noise::next(float amp) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // The top 24 bits fit a float exactly. Divided by 2^23 they span [0, 2), so x = 0x80000000
    // gives 8388608 / 8388608 - 1 = 0.
    return amp * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
}

void Noise::fill(std::vector<float>& v, float amp) {
    for (float& s : v) s = next(amp);
}

const char* role_name(Line role) {
    switch (role) {
        // The parameter called role does not hide the namespace here, since a name before :: is
        // looked up among namespaces and types, not variables.
        case role::predelay: return "predelay";
        case role::diffuser_1: return "diffuser_1";
        case role::diffuser_2: return "diffuser_2";
        case role::diffuser_3: return "diffuser_3";
        case role::diffuser_4: return "diffuser_4";
        case role::a_allpass_1: return "a_allpass_1";
        case role::a_modulated: return "a_modulated";
        case role::a_long_1: return "a_long_1";
        case role::a_allpass_2: return "a_allpass_2";
        case role::a_long_2: return "a_long_2";
        case role::b_allpass_1: return "b_allpass_1";
        case role::b_modulated: return "b_modulated";
        case role::b_long_1: return "b_long_1";
        case role::b_allpass_2: return "b_allpass_2";
        case role::b_long_2: return "b_long_2";
        case role::line_count: break;
    }
    return "no line";
}

int32_t maxdelay_at(const LineSpec& l, float samplerate) {
    // line_rate in the table is a marker, not a length: such a line gets its max delay from the
    // sample rate, the others use the table's number as it is.
    return l.maxdelay == velquist_tilde::line_rate ? velquist_tilde::delay_maxdelay_for_rate(samplerate) : l.maxdelay;
}

namespace {

// With bounded set, value and tolerance are ignored.
testing::AssertionResult each_output(const Signal& sig, float value, float tolerance, bool bounded) {
    const std::vector<float>* outs[] = {&sig.out1, &sig.out2};
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < outs[c]->size(); ++i) {
            const float v = (*outs[c])[i];
            // Both tests are negated comparisons because any comparison with NaN is false; written
            // as v < -1 || v > 1, the check would let NaN pass.
            if (bounded ? !(v >= -1.0f && v <= 1.0f) : !(std::fabs(v - value) <= tolerance))
                return testing::AssertionFailure() << "out" << c + 1 << "[" << i << "] = " << v
                                                   << (bounded ? "" : ", expected " + std::to_string(value));
        }
    return testing::AssertionSuccess();
}

}  // namespace

testing::AssertionResult outputs_bounded(const Signal& sig) { return each_output(sig, 0.0f, 0.0f, true); }

testing::AssertionResult outputs_near(const Signal& sig, float value, float tolerance) {
    return each_output(sig, value, tolerance, false);
}

testing::AssertionResult state_finite(CommonState* k, bool cells) {
    State* s = velquist_tilde::as_state(k);
    const float histories[] = {s->m_history_1, s->m_history_2, s->m_history_3};
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(histories[i]))
            return testing::AssertionFailure() << "m_history_" << i + 1 << " = " << histories[i];
    if (!(s->m_phase >= 0.0f && s->m_phase < 1.0f)) return testing::AssertionFailure() << "m_phase = " << s->m_phase;
    for (const LineSpec& l : kiv_lines) {
        const Delay& d = s->*l.member;
        // A line without memory has no cells for its heads to index, so it is passed over.
        if (!d.memory) continue;
        // Checked before the cells, so a stray head is reported even when cells is false.
        if (d.reader < 0 || d.reader >= d.size || d.writer < 0 || d.writer >= d.size)
            return testing::AssertionFailure()
                   << l.name << " heads " << d.reader << "/" << d.writer << " outside size " << d.size;
        if (!cells) continue;
        for (int32_t i = 0; i < d.size; ++i)
            if (!std::isfinite(d.memory[i]))
                return testing::AssertionFailure() << l.name << "[" << i << "] = " << d.memory[i];
    }
    return testing::AssertionSuccess();
}

float mix_offset(CommonState* k) {
    const float wet = velquist_tilde::as_state(k)->m_wet;
    // The offset peaks at an even mix and vanishes at either end: wet 0.5 gives 0.353535, wet 0 or
    // 1 gives 0.
    return (0.5f - std::fabs(wet - 0.5f)) * 0.70707f;
}

testing::AssertionResult exercise(CommonState* k, std::mt19937& rng) {
    const float params[param_count] = {0.9f, 0.5f, 0.9f, 0.7f, 10.0f, 0.5f};
    for (long i = 0; i < param_count; ++i) kiv::setparameter(k, i, params[i], nullptr);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    Signal b(64);
    for (int block = 0; block < 200; ++block) {
        for (size_t i = 0; i < b.size(); ++i) {
            // Blocks 0, 50, 100 and 150 open with a full-scale impulse on the first input; that
            // sample draws no noise value.
            b.in1[i] = block % 50 == 0 && i == 0 ? 1.0f : noise(rng) * 0.1f;
            b.in2[i] = noise(rng) * 0.1f;
        }
        if (b.perform(k) != 0) return testing::AssertionFailure() << "perform failed at block " << block;
        auto bounded = outputs_bounded(b);
        if (!bounded) return bounded << " at block " << block;
    }
    return state_finite(k, true);
}

long allocations_of_create(float samplerate) {
    alloc_seam::disarm();
    CommonState* k = kiv::create(samplerate, 64);
    // Read before destroy and the second disarm, which resets the count.
    long n = alloc_seam::seen();
    if (k) kiv::destroy(k);
    alloc_seam::disarm();
    return n;
}

double seconds_to_settle(CommonState* k, double max_seconds, float tolerance) {
    const float rate = velquist_tilde::as_state(k)->samplerate;
    const long block = 64;
    // Rounded up to whole blocks: at 48000 Hz, 48000 / 64 + 1 = 751. If max_seconds is below 1,
    // there are too few blocks for a full quiet second and the result is -1.
    const long blocks_per_second = static_cast<long>(rate) / block + 1;
    const long max_blocks = static_cast<long>(max_seconds * blocks_per_second);
    Signal b(block);
    long settled = 0;
    for (long n = 0; n < max_blocks; ++n) {
        b.perform(k);
        // One block out of tolerance restarts the count, so a brief pass through the offset does
        // not count as settled.
        settled = outputs_near(b, mix_offset(k), tolerance) ? settled + 1 : 0;
        // The quiet second itself is subtracted. If blocks 0 to 99 are off and the rest are quiet,
        // the count reaches 751 at n = 850 and the result is 100 / 751, about 0.13 s.
        if (settled >= blocks_per_second) return static_cast<double>(n + 1 - settled) / blocks_per_second;
    }
    return -1.0;
}

float hostile_value(std::mt19937& rng, float top) {
    static const float table[] = {0.0f,
                                  -0.0f,
                                  -1.0f,
                                  -1e+30f,
                                  1e-30f,
                                  1e-40f,
                                  3.4e+38f,
                                  -3.4e+38f,
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN(),
                                  0.9f,
                                  1.0f,
                                  300.0f,
                                  1000.0f};
    // The range is twice the table's 15 entries: 0 to 14 pick an entry, 15 to 29 fall through to
    // the uniform draw.
    std::uniform_int_distribution<int> pick(0, 2 * static_cast<int>(std::size(table)) - 1);
    int i = pick(rng);
    if (i < static_cast<int>(std::size(table))) return table[i];
    // top must not be negative, as the distribution needs its lower bound no higher than its upper
    // one; top 10 draws from -1 to 11.
    return std::uniform_real_distribution<float>(-0.1f * top, 1.1f * top)(rng);
}

double long_run_seconds(double default_seconds) {
    const char* text = std::getenv("VELQUIST_ROBUST_SECONDS");
    if (!text || !*text) return default_seconds;
    double v = std::atof(text);
    // atof gives 0 for text that is not a number, so that, like zero or a negative value, falls
    // back to the default.
    return v > 0.0 ? v : default_seconds;
}

}  // namespace kt
