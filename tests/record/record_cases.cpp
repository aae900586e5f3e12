// The table of the record's cases. A case's name is its key in record.txt:
// renaming one, or changing what it plays or sends, changes the record.
#include "record_cases.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace record {

namespace {

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// The ready settings, as the README gives them.
const char* const small_room = "bandwidth 0.5, diff 0.6, damp 0.3, decay 0.3, predelay 0, wet 1";
const char* const bright_plate = "bandwidth 0.8, diff 0.5, damp 0.4, decay 0.8, predelay 50, wet 1";
const char* const plate = "bandwidth 0.7, diff 0.6, damp 0.45, decay 0.85, predelay 200, wet 1";
const char* const hall = "bandwidth 0.6, diff 0.7, damp 0.5, decay 0.9, predelay 300, wet 1";
const char* const ambient = "bandwidth 0.5, diff 0.8, damp 0.5, decay 0.95, predelay 300, wet 1";

// Below every ready setting's headroom for white noise (README): the output
// stays clear of its limit, where changes to the sound would not show.
constexpr float quiet = 0.1f;

// Messages later in a case come at multiples of 1024 samples: Pd takes a
// message between its ticks of 64 samples, and a reblocked patch between
// its blocks.
const std::vector<Case> cases = {
    {"small-room", 44100.0f, 64, true, quiet, 1.5, {}, {{0, small_room}}},
    {"bright-plate", 44100.0f, 64, true, quiet, 1.5, {}, {{0, bright_plate}}},
    {"plate", 44100.0f, 64, true, quiet, 1.5, {}, {{0, plate}}},
    {"hall", 44100.0f, 64, true, quiet, 1.5, {}, {{0, hall}}},
    {"ambient", 44100.0f, 64, true, quiet, 1.5, {}, {{0, ambient}}},
    {"plate-48k", 48000.0f, 64, true, quiet, 1.5, {}, {{0, plate}}},
    {"hall-96k", 96000.0f, 64, true, quiet, 1.5, {}, {{0, hall}}},
    // One sample at a time, and runs of run_max with a short one after.
    {"bright-plate-block-1", 44100.0f, 1, true, quiet, 1.5, {}, {{0, bright_plate}}},
    {"plate-96k-block-1024", 96000.0f, 1024, true, quiet, 1.5, {}, {{0, plate}}},
    // An odd block: no Pd has it.
    {"ambient-48k-block-333", 48000.0f, 333, false, quiet, 1.5, {}, {{0, ambient}}},
    // Dry from the reset (every parameter 0) until the settings come again.
    {"plate-reset", 44100.0f, 64, true, quiet, 3.0, {}, {{0, plate}, {44032, "reset"}, {66560, plate}}},
    // Each rebuild makes a new kernel, its parameters 0.
    {"hall-rebuilt",
     44100.0f,
     64,
     true,
     quiet,
     3.0,
     {},
     {{0, hall}, {44032, "pdsr 48000"}, {55296, hall}, {88064, "pdbs 128"}, {99328, hall}}},
    // Each comes out as +1 on its channel, and the lines store 0 for it.
    {"nan-and-inf-input",
     48000.0f,
     64,
     true,
     quiet,
     3.0,
     {{1000, 0, nan}, {1001, 1, inf}, {20000, 0, -inf}, {20000, 1, nan}, {48063, 0, inf}, {48064, 1, -inf},
      {70000, 0, nan}, {70001, 0, nan}, {70002, 0, nan}, {70003, 1, inf}},
     {{0, plate}}},
    // Every value out of range: bandwidth 0.9, diff 0, damp 1, decay 1,
    // predelay 300, wet 1. The tank runs away to the float limit and beyond;
    // back in the stable region its huge values fade, the outputs at full
    // scale meanwhile.
    {"out-of-range-runaway",
     44100.0f,
     64,
     true,
     quiet,
     3.0,
     {},
     {{0, "bandwidth 5, diff -1, damp 1e+39, decay 2, predelay 1000, wet 1e+39"}, {66560, "damp 0.45, decay 0.85, diff 0.6"}}},
    // The runs' own path for a predelay below 2; inputs beyond the limit.
    {"predelay-1.5-loud",
     96000.0f,
     64,
     true,
     1.5f,
     3.0,
     {},
     {{0, "bandwidth 0.9, diff 0.5, damp 0.4, decay 0.6, predelay 1.5, wet 0.5"}}},
    // Input at the bottom of the floats, subnormal values all through the
    // graph: the kernel keeps them, Pd flushes them.
    {"subnormal-input", 44100.0f, 64, false, 2e-38f, 1.0, {}, {{0, plate}}},
};

}  // namespace

const std::vector<Case>& record_cases() { return cases; }

// In whole blocks of 1024 samples: a run in Pd records up to the end of its
// last tick, and of its last block where reblocked.
long frames_of(const Case& c) { return std::lround(case_seconds * c.rate / 1024.0) * 1024; }

std::vector<float> input_of(const Case& c) {
    const long frames = frames_of(c);
    const long noisy = std::min(std::lround(c.noise_seconds * c.rate), frames);
    std::vector<float> in(static_cast<size_t>(frames) * 2, 0.0f);
    uint32_t x = 1;
    for (long i = 0; i < noisy * 2; ++i) {
        x = 1664525u * x + 1013904223u;
        in[static_cast<size_t>(i)] = (static_cast<float>(x >> 8) / 16777216.0f - 0.5f) * 2.0f * c.amplitude;
    }
    for (const Special& s : c.specials) in[static_cast<size_t>(s.at * 2 + s.channel)] = s.value;
    return in;
}

std::string unfit_for_pd(const Case& c) {
    if (c.block < 1 || (c.block & (c.block - 1)) != 0) return "a block of " + std::to_string(c.block) + ", no power of two";
    const long grid = c.block > 64 ? c.block : 64;
    for (const Messages& m : c.messages)
        if (m.at % grid != 0)
            return "messages at " + std::to_string(m.at) + ", between Pd's blocks of " + std::to_string(grid);
    return "";
}

}  // namespace record
