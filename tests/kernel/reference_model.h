// A second, deliberately plain implementation of the reverberator, written
// from its rules and not from the kernel's code: one vector per line, every
// operation spelled out per sample. Of the kernel it takes only the names of
// the lines' roles (lines.h), so that a line has one name in both; the
// lengths, reads and formulas are its own. The graph and differential tests
// run it next to the kernel and compare outputs and state to the bit
// (model_check.h).
#pragma once

#include <cstdint>
#include <vector>

#include "lines.h"

namespace model {

struct Line {
    std::vector<float> cells;
    int32_t size = 0;
    int32_t wrap = 0;
    int32_t maxdelay = 0;
    int32_t reader = 0;
    int32_t writer = 0;
    bool dead = false;  // no memory: reads give 0, writes are dropped
    long non_finite_writes = 0;

    void init(int32_t max_delay);
    void clear();
    float read_truncated(float d) const;
    float read_interpolated(float d) const;
    void write(float x);
    void advance();

  private:
    float position(float d) const;
};

// The roles of the lines: line[role::predelay] and so on.
namespace role = velquist_tilde;

struct Reverb {
    Line line[role::line_count];  // by role
    float samplerate;
    float inv_samplerate;
    float phase = 0.0f;
    // The previous outputs of the three filters, kept flushed: the
    // bandwidth filter and each half's damping filter.
    float filtered = 0.0f, damped_b = 0.0f, damped_a = 0.0f;
    float bandwidth = 0.0f, damp = 0.0f, decay = 0.0f, diff = 0.0f, predelay = 0.0f, wet = 0.0f;

    int error_code = 0;

    explicit Reverb(float rate);
    void reset();
    // The kernel's contract: 101 (until reset) when a vector is missing,
    // else n samples and 0. The outputs may be the inputs.
    int perform(float* const* ins, float* const* outs, long n);

  private:
    void sample(float in1, float in2, float mix_offset, float* out1, float* out2);
};

// What the reverberator's oscillator and flush and limit rules give, for
// tests that check single values.
float next_phase(float phase, float increment);
float modulation(float phase);
float flush(float x);
float limit(float v);

}  // namespace model
