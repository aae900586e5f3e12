// Helpers shared by the robustness tests: running blocks, checking that the
// outputs and the whole kernel record stay defined, and naming the lines.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "_ext.h"
#include "state.h"

namespace robust {

namespace kiv = velquist_tilde::kiv_exported;
using velquist_tilde::Delay;
using velquist_tilde::State;

struct Line {
    const char* name;
    Delay* delay;
    int32_t maxdelay;  // as the first reset gives it
};

// The fifteen lines in the order in which reset visits them.
std::array<Line, 15> lines_of(CommonState* k);

// Two input and two output channels of one block.
struct Block {
    std::vector<float> in1, in2, out1, out2;
    explicit Block(long n) : in1(n, 0.0f), in2(n, 0.0f), out1(n, 0.0f), out2(n, 0.0f) {}
    long size() const { return static_cast<long>(in1.size()); }
    int run(CommonState* k);
    void silence();
};

// Every output sample finite and within [-1, 1].
testing::AssertionResult outputs_bounded(const Block& b);

// Every output sample equal to `value` within `tolerance`.
testing::AssertionResult outputs_near(const Block& b, float value, float tolerance);

// The feedback values and the phase finite (phase in [0, 1)), the heads of
// every line with memory inside it, and, when `cells` is set, every cell of
// every line finite.
testing::AssertionResult state_finite(CommonState* k, bool cells);

// (0.5 - |wet - 0.5|) * 0.70707, the offset the outputs carry.
float mix_offset(CommonState* k);

// A short working check of a record: impulses and noise through a full,
// audible set of parameters; outputs bounded and the record finite.
testing::AssertionResult exercise(CommonState* k, std::mt19937& rng);

// The allocations one create at this rate makes.
long allocations_of_create(float samplerate);

// Runs silence until the outputs sit at the mix offset (within `tolerance`)
// for a whole second, or `max_seconds` of audio have gone by. Returns the
// seconds it took, or a negative number if it never settled.
double seconds_to_settle(CommonState* k, double max_seconds, float tolerance);

// A value for a robustness run: half of the time one from a table of
// hostile values (zeros, huge, tiny, infinite, NaN), else uniform over a
// little more than [0, top].
float hostile_value(std::mt19937& rng, float top);

// Seconds of audio for a long run: the environment variable
// VELQUIST_ROBUST_SECONDS when set, else the build's default.
double long_run_seconds(double default_seconds);

}  // namespace robust
