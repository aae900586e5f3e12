/*
 * Drives the kernel one block at a time and judges what comes out, for the robustness tests to
 * share. A block owns its four channel vectors and hands their pointers to the kernel; the output
 * checks then read those same vectors, while the record checks look straight into the kernel's
 * state. Comparisons are written so that a NaN fails them. The checks return gtest assertion
 * results, so a caller can add its own context to a failure.
 */
#include "robust_support.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "alloc_seam.h"

namespace robust {

// The entries point into the record itself, so they are good only while it lives. Three lengths
// follow the sample rate stored in the record; the other twelve are fixed.
std::array<Line, 15> lines_of(CommonState* k) {
    State* s = velquist_tilde::as_state(k);
    const int32_t rate = velquist_tilde::delay_maxdelay_for_rate(s->header.samplerate);
    return {{{"m_delay_4", &s->m_delay_4, 1800},
             {"m_delay_5", &s->m_delay_5, rate},
             {"m_delay_6", &s->m_delay_6, rate},
             {"m_delay_7", &s->m_delay_7, 2656},
             {"m_delay_8", &s->m_delay_8, 277},
             {"m_delay_9", &s->m_delay_9, 379},
             {"m_delay_10", &s->m_delay_10, 107},
             {"m_delay_11", &s->m_delay_11, 142},
             {"m_delay_12", &s->m_delay_12, 908},
             {"m_delay_13", &s->m_delay_13, 3720},
             {"m_delay_14", &s->m_delay_14, 672},
             {"m_delay_15", &s->m_delay_15, 3163},
             {"m_delay_16", &s->m_delay_16, 4217},
             {"m_delay_17", &s->m_delay_17, rate},
             {"m_delay_18", &s->m_delay_18, 4453}}};
}

// Hands back the kernel's own status, 0 when the block was processed. The length comes from in1,
// so all four vectors must stay equally long.
int Block::run(CommonState* k) {
    float* ins[] = {in1.data(), in2.data()};
    float* outs[] = {out1.data(), out2.data()};
    return kiv::perform(k, ins, 2, outs, 2, size());
}

void Block::silence() {
    std::fill(in1.begin(), in1.end(), 0.0f);
    std::fill(in2.begin(), in2.end(), 0.0f);
}

testing::AssertionResult outputs_bounded(const Block& b) {
    const std::vector<float>* outs[] = {&b.out1, &b.out2};
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < outs[c]->size(); ++i) {
            float v = (*outs[c])[i];
            // Negated on purpose: a NaN makes both comparisons false and so counts as out of
            // range.
            if (!(v >= -1.0f && v <= 1.0f))
                return testing::AssertionFailure() << "out" << c + 1 << "[" << i << "] = " << v;
        }
    return testing::AssertionSuccess();
}

// A tolerance of 0 asks for equality, with -0 and 0 counting as equal; NaN and infinite samples
// fail at any finite tolerance.
testing::AssertionResult outputs_near(const Block& b, float value, float tolerance) {
    const std::vector<float>* outs[] = {&b.out1, &b.out2};
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < outs[c]->size(); ++i) {
            float v = (*outs[c])[i];
            if (!(std::fabs(v - value) <= tolerance))
                return testing::AssertionFailure()
                       << "out" << c + 1 << "[" << i << "] = " << v << ", expected " << value;
        }
    return testing::AssertionSuccess();
}

testing::AssertionResult state_finite(CommonState* k, bool cells) {
    State* s = velquist_tilde::as_state(k);
    const float histories[] = {s->m_history_1, s->m_history_2, s->m_history_3};
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(histories[i]))
            return testing::AssertionFailure() << "m_history_" << i + 1 << " = " << histories[i];
    if (!(s->m_phase >= 0.0f && s->m_phase < 1.0f)) return testing::AssertionFailure() << "m_phase = " << s->m_phase;
    for (const Line& l : lines_of(k)) {
        const Delay* d = l.delay;
        // A line without memory has no valid head positions or cells to look at.
        if (!d->memory) continue;
        // Both heads index the memory, so the last valid position is size - 1.
        if (d->reader < 0 || d->reader >= d->size || d->writer < 0 || d->writer >= d->size)
            return testing::AssertionFailure()
                   << l.name << " heads " << d->reader << "/" << d->writer << " outside size " << d->size;
        if (!cells) continue;
        for (int32_t i = 0; i < d->size; ++i)
            if (!std::isfinite(d->memory[i]))
                return testing::AssertionFailure() << l.name << "[" << i << "] = " << d->memory[i];
    }
    return testing::AssertionSuccess();
}

// Peaks at wet 0.5, where it is 0.5 * 0.70707 = 0.353535, and falls to 0 at wet 0 and wet 1.
float mix_offset(CommonState* k) {
    const float wet = velquist_tilde::as_state(k)->m_wet;
    return (0.5f - std::fabs(wet - 0.5f)) * 0.70707f;
}

// Overwrites all six parameters and leaves 12800 samples of sound in the record, so callers must
// set their own values again afterwards.
testing::AssertionResult exercise(CommonState* k, std::mt19937& rng) {
    const float params[] = {0.9f, 0.5f, 0.9f, 0.7f, 10.0f, 0.5f};
    for (long i = 0; i < 6; ++i) kiv::setparameter(k, i, params[i], nullptr);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    Block b(64);
    for (int block = 0; block < 200; ++block) {
        for (long i = 0; i < b.size(); ++i) {
            // A full-scale impulse opens blocks 0, 50, 100 and 150 on the first input only;
            // everything else is noise within 0.1.
            b.in1[i] = block % 50 == 0 && i == 0 ? 1.0f : noise(rng) * 0.1f;
            b.in2[i] = noise(rng) * 0.1f;
        }
        if (b.run(k) != 0) return testing::AssertionFailure() << "perform failed at block " << block;
        auto bounded = outputs_bounded(b);
        if (!bounded) return bounded << " at block " << block;
    }
    return state_finite(k, true);
}

long allocations_of_create(float samplerate) {
    alloc_seam::disarm();
    CommonState* k = kiv::create(samplerate, 64);
    // Read before destroy, so that only the create is counted, even one that returned null.
    long n = alloc_seam::seen();
    if (k) kiv::destroy(k);
    alloc_seam::disarm();
    return n;
}

double seconds_to_settle(CommonState* k, double max_seconds, float tolerance) {
    const float rate = velquist_tilde::as_state(k)->samplerate;
    const long block = 64;
    // At 44100 this is 689 + 1 = 690 blocks; the extra one rounds up and keeps the divisor above
    // zero for low rates.
    const long blocks_per_second = static_cast<long>(rate) / block + 1;
    const long max_blocks = static_cast<long>(max_seconds * blocks_per_second);
    Block b(block);
    long settled = 0;
    for (long n = 0; n < max_blocks; ++n) {
        b.run(k);
        // One block off the offset restarts the count, so the second must be unbroken.
        settled = outputs_near(b, mix_offset(k), tolerance) ? settled + 1 : 0;
        // Subtracting the settled run gives the time at which it began: settled from the first
        // block on, n is 689 and the result 0. A max_seconds below 1 can't hold a full run and
        // gives -1.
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
    // Indices 0 to 29 for 15 entries: the lower half picks from the table, the upper half falls
    // through to the uniform draw, which for top 300 spans -30 to 330.
    std::uniform_int_distribution<int> pick(0, 2 * static_cast<int>(std::size(table)) - 1);
    int i = pick(rng);
    if (i < static_cast<int>(std::size(table))) return table[i];
    return std::uniform_real_distribution<float>(-0.1f * top, 1.1f * top)(rng);
}

double long_run_seconds(double default_seconds) {
    const char* text = std::getenv("VELQUIST_ROBUST_SECONDS");
    if (!text || !*text) return default_seconds;
    double v = std::atof(text);
    // Text that isn't a number reads as 0 and, like zero, negative or NaN values, falls back to
    // the default.
    return v > 0.0 ? v : default_seconds;
}

}  // namespace robust
