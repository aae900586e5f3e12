// Helpers shared by the kernel and robustness tests: an owning handle, a
// signal run through perform, the lines of the record (by the kernel's own
// table), checks that the outputs and the whole record stay defined, and
// deterministic noise and hostile values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "_ext.h"
#include "lines.h"
#include "params.h"
#include "state.h"

namespace kt {

namespace kiv = velquist_tilde::kiv_exported;
using velquist_tilde::Delay;
using velquist_tilde::kiv_lines;
using velquist_tilde::LineSpec;
using velquist_tilde::State;

// The parameter indices by name.
using velquist_tilde::Param;
using velquist_tilde::param::bandwidth;
using velquist_tilde::param::damp;
using velquist_tilde::param::decay;
using velquist_tilde::param::diff;
using velquist_tilde::param::predelay;
using velquist_tilde::param::wet;
constexpr long param_count = velquist_tilde::param::count;
namespace param = velquist_tilde::param;

// The lines by role (lines.h): role::predelay is the line, predelay the
// parameter.
namespace role = velquist_tilde;
using velquist_tilde::Line;

// Destroys the record when the test ends, also after a failed assertion.
struct Kernel {
    CommonState* k = nullptr;
    explicit Kernel(float samplerate, long vectorsize = 64) : k(kiv::create(samplerate, vectorsize)) {}
    struct Adopt {};
    Kernel(Adopt, CommonState* made) : k(made) {}
    ~Kernel() {
        if (k) kiv::destroy(k);
    }
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;
    State* s() const { return velquist_tilde::as_state(k); }
    Delay& line(Line role) const { return velquist_tilde::line_of(s(), role); }
    void set(long index, float value) const { kiv::setparameter(k, index, value, nullptr); }
    float get(long index) const {
        float v = -12345.0f;
        kiv::getparameter(k, index, &v);
        return v;
    }
};

// Two input and two output channels.
struct Signal {
    std::vector<float> in1, in2, out1, out2;
    explicit Signal(size_t n) : in1(n, 0.0f), in2(n, 0.0f), out1(n, 0.0f), out2(n, 0.0f) {}
    size_t size() const { return in1.size(); }
    void silence();
    // The whole signal as one block; perform's status.
    int perform(CommonState* k);
};

// One perform call over samples [from, from + n) of the signal.
int perform_span(CommonState* k, Signal& sig, size_t from, long n);

// The whole signal in blocks of `block` samples (the last one may be short).
inline void run(CommonState* k, Signal& sig, long block = 64) {
    for (size_t at = 0; at < sig.size(); at += static_cast<size_t>(block)) {
        long n = static_cast<long>(sig.size() - at) < block ? static_cast<long>(sig.size() - at) : block;
        ASSERT_EQ(perform_span(k, sig, at, n), 0) << "block at " << at;
    }
}

uint32_t bits(float x);

// Deterministic noise in [-amp, amp).
struct Noise {
    uint32_t x;
    explicit Noise(uint32_t seed) : x(seed ? seed : 1u) {}
    float next(float amp);
    void fill(std::vector<float>& v, float amp);
};

// The role's name in lines.h, for messages.
const char* role_name(Line role);
// A line's max delay as its first reset gives it at that sample rate.
int32_t maxdelay_at(const LineSpec& l, float samplerate);

// Every output sample finite and within [-1, 1].
testing::AssertionResult outputs_bounded(const Signal& sig);

// Every output sample equal to `value` within `tolerance`.
testing::AssertionResult outputs_near(const Signal& sig, float value, float tolerance);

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

}  // namespace kt
