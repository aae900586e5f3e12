// Hostile audio: NaN, infinities, subnormals and huge samples at the
// inputs, parameters jumping and sweeping while the reverb runs, and a long
// random run. The outputs stay within [-1, 1], the record stays finite, and
// once the input is finite and the parameters are in the stable region the
// tail dies away to the mix offset again.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kernel_support.h"

#ifndef VELQUIST_ROBUST_LONG_RUN_SECONDS
#define VELQUIST_ROBUST_LONG_RUN_SECONDS 600
#endif

namespace robust {
using namespace kt;
namespace {

const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

struct Params {
    float bandwidth, damp, decay, diff, predelay, wet;
};

void set(CommonState* k, const Params& p) {
    const float v[] = {p.bandwidth, p.damp, p.decay, p.diff, p.predelay, p.wet};
    for (long i = 0; i < param_count; ++i) kiv::setparameter(k, i, v[i], nullptr);
}

// A tank that loses energy on every round: decay^2 * damp / (1 - damp) and
// the all-pass gains well below 1.
const Params stable = {0.6f, 0.3f, 0.5f, 0.5f, 20.0f, 0.7f};
const double settle_limit_seconds = 60.0;
const float settle_tolerance = 1e-6f;

void expect_settles(CommonState* k) {
    set(k, stable);
    const double took = seconds_to_settle(k, settle_limit_seconds, settle_tolerance);
    EXPECT_GE(took, 0.0) << "the tail did not die away within " << settle_limit_seconds << " s";
    EXPECT_TRUE(state_finite(k, true));
}

struct Hostile {
    const char* name;
    float value;
};

const Hostile hostile_samples[] = {{"NaN", nan},          {"+inf", inf},           {"-inf", -inf},
                                   {"subnormal", 1e-40f}, {"-subnormal", -1e-45f}, {"+1e30", 1e+30f},
                                   {"-1e30", -1e+30f},    {"max", 3.4e+38f}};

const Params settings[] = {
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},    // as after create
    {0.9f, 0.5f, 0.9f, 0.7f, 10.0f, 0.5f},   // a usual plate
    {0.9f, 1.0f, 1.0f, 1.0f, 300.0f, 1.0f},  // every parameter at its top: the tank grows
    {0.9f, 0.99f, 1.0f, 0.0f, 0.0f, 0.25f},  // no diffusion, loud feedback
};

// Three patterns of the hostile value: one sample in a noise signal, a
// whole second of it on both inputs, and it alternating in sign.
void feed(Signal& b, int pattern, long block, float value, std::mt19937& rng) {
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (size_t i = 0; i < b.size(); ++i) {
        switch (pattern) {
            case 0:
                b.in1[i] = block == 3 && i == 17 ? value : noise(rng);
                b.in2[i] = noise(rng);
                break;
            case 1:
                b.in1[i] = b.in2[i] = value;
                break;
            default:
                b.in1[i] = (i % 2 ? value : -value), b.in2[i] = noise(rng);
                break;
        }
    }
}

TEST(Audio, HostileInputSamples) {
    std::mt19937 rng(19);
    CommonState* k = kiv::create(44100.0f, 64);
    ASSERT_NE(k, nullptr);
    for (const Hostile& h : hostile_samples) {
        for (const Params& p : settings) {
            for (int pattern = 0; pattern < 3; ++pattern) {
                SCOPED_TRACE(std::string(h.name) + " pattern " + std::to_string(pattern) + " wet " +
                             std::to_string(p.wet) + " decay " + std::to_string(p.decay));
                kiv::reset(k);
                set(k, p);
                Signal b(64);
                for (long block = 0; block < 690; ++block) {
                    feed(b, pattern, block, h.value, rng);
                    ASSERT_EQ(b.perform(k), 0);
                    ASSERT_TRUE(outputs_bounded(b)) << "block " << block;
                    ASSERT_TRUE(state_finite(k, false)) << "block " << block;
                    // A NaN sample comes out as +1 on its channel.
                    if (pattern == 0 && block == 3 && std::isnan(h.value)) {
                        EXPECT_EQ(b.out1[17], 1.0f);
                    }
                }
                ASSERT_TRUE(state_finite(k, true));
            }
        }
        // After every setting and pattern of this value, without a reset.
        expect_settles(k);
    }
    kiv::destroy(k);
}

TEST(Audio, ParametersJumpAndSweepWhileRunning) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    CommonState* k = kiv::create(44100.0f, 64);
    ASSERT_NE(k, nullptr);
    set(k, {0.9f, 0.5f, 0.3f, 0.7f, 0.0f, 0.5f});
    Signal b(64);
    float predelay = 0.0f, step = 3.0f;
    for (long block = 0; block < 20 * 690; ++block) {
        kiv::setparameter(k, param::decay, block % 2 ? 0.9f : 0.3f, nullptr);
        predelay += step;
        if (predelay >= 300.0f || predelay <= 0.0f) step = -step;
        kiv::setparameter(k, param::predelay, predelay, nullptr);
        if (block % 7 == 0) kiv::setparameter(k, param::damp, unit(rng), nullptr);
        if (block % 11 == 0) kiv::setparameter(k, param::diff, unit(rng), nullptr);
        if (block % 13 == 0) kiv::setparameter(k, param::bandwidth, unit(rng), nullptr);
        if (block % 17 == 0) kiv::setparameter(k, param::wet, unit(rng), nullptr);
        for (size_t i = 0; i < b.size(); ++i) b.in1[i] = noise(rng), b.in2[i] = noise(rng);
        ASSERT_EQ(b.perform(k), 0);
        ASSERT_TRUE(outputs_bounded(b)) << "block " << block;
        ASSERT_TRUE(state_finite(k, block % 690 == 0)) << "block " << block;
    }
    expect_settles(k);
    kiv::destroy(k);
}

// The input of one stretch of a long run.
enum class Input { silence, noise, tiny, hostile_bursts, huge };

TEST(Audio, LongRandomRun) {
    const double seconds = long_run_seconds(VELQUIST_ROBUST_LONG_RUN_SECONDS);
    const double rate = 44100.0;
    const long total = static_cast<long>(seconds * rate);
    std::mt19937 rng(29);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<long> block_length(1, 256);
    std::uniform_int_distribution<int> input_kind(0, 4);
    const float top[] = {0.9f, 1.0f, 1.0f, 1.0f, 300.0f, 1.0f};
    CommonState* k = kiv::create(static_cast<float>(rate), 64);
    ASSERT_NE(k, nullptr);
    Signal b(256);
    Input input = Input::noise;
    float amplitude = 0.5f;
    long done = 0, next_cell_check = 0, saturated = 0, wet_samples = 0;
    while (done < total) {
        // A new stretch of input about every second.
        if (unit(rng) < 1.0f / 300.0f) {
            input = static_cast<Input>(input_kind(rng));
            amplitude = std::pow(10.0f, -4.0f * unit(rng));
        }
        if (unit(rng) < 0.05f) {
            std::uniform_int_distribution<long> index(0, 5);
            const long i = index(rng);
            kiv::setparameter(k, i, hostile_value(rng, top[i]), nullptr);
        }
        if (unit(rng) < 0.0005f) kiv::reset(k);
        const long n = block_length(rng);
        for (long i = 0; i < n; ++i) {
            float x = 0.0f, y = 0.0f;
            switch (input) {
                case Input::silence:
                    break;
                case Input::noise:
                    x = amplitude * (2 * unit(rng) - 1), y = amplitude * (2 * unit(rng) - 1);
                    break;
                case Input::tiny:
                    x = 1e-39f * unit(rng), y = -1e-42f;
                    break;
                case Input::hostile_bursts:
                    x = unit(rng) < 0.001f ? hostile_value(rng, 1.0f) : amplitude * (2 * unit(rng) - 1);
                    y = unit(rng) < 0.001f ? hostile_value(rng, 1.0f) : 0.0f;
                    break;
                case Input::huge:
                    x = 1e+30f * (2 * unit(rng) - 1), y = 3.4e+38f;
                    break;
            }
            b.in1[i] = x, b.in2[i] = y;
        }
        float* ins[] = {b.in1.data(), b.in2.data()};
        float* outs[] = {b.out1.data(), b.out2.data()};
        ASSERT_EQ(kiv::perform(k, ins, 2, outs, 2, n), 0);
        for (long i = 0; i < n; ++i)
            ASSERT_TRUE(b.out1[i] >= -1.0f && b.out1[i] <= 1.0f && b.out2[i] >= -1.0f && b.out2[i] <= 1.0f)
                << "sample " << done + i << ": " << b.out1[i] << " " << b.out2[i];
        for (long i = 0; i < n; ++i) {
            const float off = mix_offset(k);
            if (std::fabs(b.out1[i]) == 1.0f)
                ++saturated;
            else if (b.out1[i] != off && b.out1[i] != b.in1[i])
                ++wet_samples;
        }
        const bool cells = done >= next_cell_check;
        if (cells) next_cell_check += static_cast<long>(5 * rate);
        ASSERT_TRUE(state_finite(k, cells)) << "sample " << done;
        done += n;
    }
    RecordProperty("samples", std::to_string(done));
    RecordProperty("saturated", std::to_string(saturated));
    // The run is only worth its time if the tank was heard much of it.
    EXPECT_GT(wet_samples, done / 20);
    expect_settles(k);
    kiv::destroy(k);
}

}  // namespace
}  // namespace robust
