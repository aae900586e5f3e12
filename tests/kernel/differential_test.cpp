// The kernel's perform against the reference model: both go through the
// same random blocks, parameter changes and resets, and must agree bit for
// bit in every output sample and in their whole sound state after every
// block, on both vector widths of the runs.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "alloc_seam.h"
#include "runs.h"
#include "kernel_support.h"
#include "model_check.h"

namespace kt {
namespace {

// Input material for one block.
enum class Material { noise, impulses, silence, loud, non_finite, subnormal, tiny, zeros, count };

float random_sample(Material kind, std::mt19937& rng) {
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> pick(0, 99);
    switch (kind) {
        case Material::noise:
            return unit(rng);
        case Material::impulses:
            return pick(rng) < 3 ? unit(rng) : 0.0f;
        case Material::silence:
            return 0.0f;
        case Material::loud:
            return unit(rng) * (pick(rng) < 50 ? 1e4f : 3e38f);
        case Material::non_finite: {
            const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), -0.0f};
            return pick(rng) < 10 ? odd[pick(rng) % 4] : unit(rng);
        }
        case Material::subnormal:
            return unit(rng) * 1e-39f;
        case Material::tiny:
            return unit(rng) * 1e-36f;
        case Material::zeros: {
            // Zeros of both signs and values near the largest float, where
            // an interpolation with fraction 0 still depends on its second
            // cell.
            const float odd[] = {-0.0f, 0.0f, -0.0f, 3.3e38f, -3.3e38f, 1.0f};
            return odd[pick(rng) % 6];
        }
        case Material::count:
            break;
    }
    return 0.0f;
}

long random_length(std::mt19937& rng) {
    std::uniform_int_distribution<int> pick(0, 99);
    int r = pick(rng);
    if (r < 30) return 64;
    if (r < 55) return std::uniform_int_distribution<long>(1, 17)(rng);
    if (r < 90) return std::uniform_int_distribution<long>(18, 700)(rng) | 1;
    if (r < 93) return 0;
    return std::uniform_int_distribution<long>(701, 2048)(rng);
}

float random_value(long index, std::mt19937& rng) {
    const float top[param_count] = {0.9f, 1.0f, 1.0f, 1.0f, 300.0f, 1.0f};
    std::uniform_int_distribution<int> pick(0, 99);
    int r = pick(rng);
    if (r < 8) return 0.0f;
    if (r < 16) return top[index];
    if (r < 19) return std::numeric_limits<float>::quiet_NaN();
    if (r < 22) return -5.0f;
    if (r < 25) return 1e9f;
    if (index == predelay && r < 40) return static_cast<float>(std::uniform_int_distribution<int>(0, 300)(rng));
    // Predelays where the runs change what they read: the head's own cell
    // (below 2), and the reads reaching into the current run.
    constexpr float run = velquist_tilde::run_max;
    const float edges[] = {1.0f, 1.0000001f, 1.0039f, 1.5f, 1.9999999f, 2.0f, 2.0000002f, run - 0.5f, run, run + 2.25f};
    if (index == predelay && r < 55) return edges[std::uniform_int_distribution<int>(0, 9)(rng)];
    return std::uniform_real_distribution<float>(0.0f, top[index])(rng);
}

struct Pair {
    CommonState* fast = nullptr;
    model::Reverb plain;
    explicit Pair(float rate) : Pair(rate, kiv::create(rate, 64)) {}
    Pair(float rate, CommonState* made) : fast(made), plain(rate) {
        if (fast) mirror_memory(fast, plain);
    }
    ~Pair() {
        if (fast) kiv::destroy(fast);
    }
    void set(long index, float value) {
        kiv::setparameter(fast, index, value, nullptr);
        mirror_parameters(fast, plain);
    }
    void reset() {
        kiv::reset(fast);
        plain.reset();
        mirror_memory(fast, plain);
    }
};

// Runs `blocks` random blocks through both records and stops at the first
// difference.
void run_random_blocks(Pair& p, uint32_t seed, int blocks, bool allow_missing_vector) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, 99);
    // Each record gets its own copy of the block: with aliased vectors the
    // output overwrites the input.
    std::vector<float> a_in1(2048), a_in2(2048), a_out1(2048), a_out2(2048);
    std::vector<float> b_in1(2048), b_in2(2048), b_out1(2048), b_out2(2048);
    for (long k = 0; k < param_count; ++k) p.set(k, random_value(k, rng));
    for (int block = 0; block < blocks; ++block) {
        const long n = random_length(rng);
        const Material kind = static_cast<Material>(pick(rng) % static_cast<int>(Material::count));
        for (long i = 0; i < n; ++i) {
            a_in1[i] = b_in1[i] = random_sample(kind, rng);
            a_in2[i] = b_in2[i] = random_sample(kind, rng);
        }
        float* a_ins[] = {a_in1.data(), a_in2.data()};
        float* b_ins[] = {b_in1.data(), b_in2.data()};
        float* a_outs[] = {a_out1.data(), a_out2.data()};
        float* b_outs[] = {b_out1.data(), b_out2.data()};
        const int alias = pick(rng) % 4;  // 0 none, 1 in place, 2 crosswise, 3 second output on first input
        if (alias == 1) {
            a_outs[0] = a_ins[0], a_outs[1] = a_ins[1];
            b_outs[0] = b_ins[0], b_outs[1] = b_ins[1];
        } else if (alias == 2) {
            a_outs[0] = a_ins[1], a_outs[1] = a_ins[0];
            b_outs[0] = b_ins[1], b_outs[1] = b_ins[0];
        } else if (alias == 3) {
            a_outs[1] = a_ins[0];
            b_outs[1] = b_ins[0];
        }
        if (allow_missing_vector && pick(rng) < 2) a_outs[1] = b_outs[1] = nullptr;

        const int fast_status = kiv::perform(p.fast, a_ins, 2, a_outs, 2, n);
        const int plain_status = p.plain.perform(b_ins, b_outs, n);
        ASSERT_EQ(fast_status, plain_status) << "block " << block;
        for (int c = 0; c < 2; ++c) {
            if (!a_outs[c]) continue;
            for (long i = 0; i < n; ++i)
                ASSERT_EQ(bits(a_outs[c][i]), bits(b_outs[c][i]))
                    << "block " << block << " (" << n << " samples, signal " << static_cast<int>(kind)
                    << ") output " << c << " sample " << i << ": " << a_outs[c][i] << " vs " << b_outs[c][i];
        }
        const std::string diff = difference(p.fast, p.plain);
        ASSERT_EQ(diff, "") << "block " << block << " (" << n << " samples)";

        const int r = pick(rng);
        if (r < 4 || fast_status != 0) {
            p.reset();
            for (long k = 0; k < param_count; ++k)
                if (pick(rng) < 70) p.set(k, random_value(k, rng));
        } else if (r < 30) {
            const long k = pick(rng) % param_count;
            p.set(k, random_value(k, rng));
        }
    }
}

// Vectors of eight lanes where the processor has them, then four.
struct Lanes {
    explicit Lanes(int n) {
        velquist_tilde::runs_chosen = n == 4 ? velquist_tilde::runs_baseline : velquist_tilde::runs_on_this_processor;
    }
    ~Lanes() { velquist_tilde::runs_chosen = velquist_tilde::runs_on_this_processor; }
};

class Differential : public ::testing::TestWithParam<float> {};

// Rates whose sample-rate lines are too short for runs go one sample at a
// time on both sides: fewer blocks, one width.
TEST_P(Differential, RandomBlocksAgreeBitForBit) {
    const bool in_runs = GetParam() >= 300.0f;
    for (int lanes : {8, 4}) {
        if (!in_runs && lanes == 4) continue;
        Lanes width(lanes);
        Pair p(GetParam());
        ASSERT_NE(p.fast, nullptr);
        SCOPED_TRACE(lanes);
        // A seed from the rate's bits: NaN and negative rates have no integer value.
        run_random_blocks(p, 0x5eed0000u + bits(GetParam()) + lanes, in_runs ? 500 : 250, true);
    }
}

// The usual rates, one whose lines of sample-rate length are short enough
// for their heads to wrap inside many runs (512 cells), one where they
// have only two cells, and rates that make those lines degenerate (no
// usable delay, a negative or NaN maximum, an infinite oscillator
// increment).
INSTANTIATE_TEST_SUITE_P(Rates, Differential,
                         ::testing::Values(1.5f, 300.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 0.0f, -1000.0f,
                                           std::numeric_limits<float>::quiet_NaN(), 3.0f));

// Pd runs its DSP with subnormal results flushed to zero and subnormal
// operands read as zero; both evaluations must still agree there.
TEST(DifferentialFlushToZero, AgreesUnderPdFloatingPointMode) {
    const unsigned saved = _mm_getcsr();
    struct Restore {
        unsigned csr;
        ~Restore() { _mm_setcsr(csr); }
    } restore{saved};
    _mm_setcsr(saved | 0x8040);  // flush to zero, denormals are zero
    for (int lanes : {8, 4}) {
        Lanes width(lanes);
        SCOPED_TRACE(lanes);
        Pair p(44100.0f);
        run_random_blocks(p, 991 + lanes, 300, false);
    }
}

// Some lines without memory: the runs must not be taken, and the lines
// that have memory still agree.
TEST(DifferentialMissingMemory, LinesWithoutMemoryAgree) {
    CommonState* made;
    {
        alloc_seam::Guard guard;
        // 44100 Hz: only the three sample-rate lines ask for more than 64 KiB.
        alloc_seam::fail_at_least(65536);
        made = kiv::create(44100.0f, 64);
    }
    Pair p(44100.0f, made);
    ASSERT_NE(p.fast, nullptr);
    ASSERT_EQ(velquist_tilde::line_of(velquist_tilde::as_state(p.fast), role::predelay).memory, nullptr);
    run_random_blocks(p, 77, 150, false);
}

// Lines holding any finite values, of both signs of zero, subnormal and
// near the largest float, in every cell: where the runs leave out a cell
// that cannot change a result (an interpolation with fraction 0), no
// content may make it matter. A gain of 0 lets the sign of a zero tap
// through to a line. Without values near the largest float, a run has
// no lane where only they matter. On a fresh record (no sample since the
// reset) the first sample reads the heads' own cells, which then hold more
// than the zeros a reset leaves there.
void run_on_any_cells(const std::vector<float>& odd, float rate, float gain, float predelay, uint32_t seed,
                      bool fresh) {
    Pair p(rate);
    ASSERT_NE(p.fast, nullptr);
    const float values[param_count] = {0.9f, 0.5f, gain, gain, predelay, 1.0f};
    for (long k = 0; k < param_count; ++k) p.set(k, values[k]);
    std::mt19937 rng(seed);
    std::vector<float> in1(700), in2(700), a1(700), a2(700), b1(700), b2(700);
    float* ins[] = {in1.data(), in2.data()};
    float* a_outs[] = {a1.data(), a2.data()};
    float* b_outs[] = {b1.data(), b2.data()};
    if (!fresh) {
        kiv::perform(p.fast, ins, 2, a_outs, 2, 1);  // past the first sample
        p.plain.perform(ins, b_outs, 1);
    }
    for (const LineSpec& l : kiv_lines) {
        Delay& d = velquist_tilde::as_state(p.fast)->*l.member;
        std::vector<float>& cells = p.plain.line[l.line].cells;
        for (int32_t i = 0; i < d.size; ++i) d.memory[i] = cells[i] = odd[rng() % odd.size()];
    }
    for (int block = 0; block < 40; ++block) {
        const long n = block == 0 && fresh ? 64 : std::uniform_int_distribution<long>(1, 700)(rng);
        for (long i = 0; i < n; ++i) in1[i] = odd[rng() % odd.size()], in2[i] = odd[rng() % odd.size()];
        kiv::perform(p.fast, ins, 2, a_outs, 2, n);
        p.plain.perform(ins, b_outs, n);
        for (long i = 0; i < n; ++i) {
            ASSERT_EQ(bits(a1[i]), bits(b1[i])) << "block " << block << " sample " << i;
            ASSERT_EQ(bits(a2[i]), bits(b2[i])) << "block " << block << " sample " << i;
        }
        ASSERT_EQ(difference(p.fast, p.plain), "") << "block " << block;
    }
}

TEST(DifferentialAnyCells, ArbitraryFiniteContentsAgree) {
    const std::vector<float> sets[] = {{-0.0f, 0.0f, 3.3e38f, -3.3e38f, 1e-39f, -1e-39f, 0.5f, -0.25f},
                                       {-0.0f, 0.0f, -0.0f, 0.0f, 1e-39f, -1e-39f, 0.5f, -0.25f}};
    const unsigned saved = _mm_getcsr();
    struct Restore {
        unsigned csr;
        ~Restore() { _mm_setcsr(csr); }
    } restore{saved};
    for (unsigned mode : {saved, saved | 0x8040u}) {  // as is; Pd's flush to zero, denormals are zero
      _mm_setcsr(mode);
      for (int lanes : {8, 4}) {
        Lanes width(lanes);
        for (const std::vector<float>& odd : sets)
            for (float rate : {300.0f, 44100.0f})
                for (float gain : {0.0f, 0.6f})
                    for (float predelay : {0.0f, 1.5f, 100.0f})
                        for (bool fresh : {false, true}) {
                            SCOPED_TRACE(testing::Message() << mode << ", " << lanes << " lanes, " << odd[2] << ", "
                                                            << rate << " Hz, gain " << gain << ", predelay "
                                                            << predelay << (fresh ? ", fresh" : ""));
                            run_on_any_cells(odd, rate, gain, predelay, 17 + lanes, fresh);
                            if (HasFatalFailure()) return;
                        }
      }
    }
}

// A cell `back` samples behind the head of a line.
struct CellAt {
    Line line;
    int32_t back;
    float value;
};

// One run of n samples (64 unless told) of silence on a pair one sample
// past its reset, with these parameters and these cells set on both sides:
// they must agree to the bit.
void agree_on_a_run_after(const float (&values)[param_count], const std::vector<CellAt>& cells, long n = 64) {
    Pair p(44100.0f);
    for (long k = 0; k < param_count; ++k) p.set(k, values[k]);
    std::vector<float> in1(n), in2(n), a1(n), a2(n), b1(n), b2(n);
    float* ins[] = {in1.data(), in2.data()};
    float* a_outs[] = {a1.data(), a2.data()};
    float* b_outs[] = {b1.data(), b2.data()};
    kiv::perform(p.fast, ins, 2, a_outs, 2, 1);  // past the first sample
    p.plain.perform(ins, b_outs, 1);
    for (const CellAt& cell : cells) {
        Delay& d = velquist_tilde::line_of(velquist_tilde::as_state(p.fast), cell.line);
        const int32_t i = (d.reader - cell.back) & d.wrap;
        d.memory[i] = p.plain.line[cell.line].cells[i] = cell.value;
    }
    kiv::perform(p.fast, ins, 2, a_outs, 2, n);
    p.plain.perform(ins, b_outs, n);
    ASSERT_EQ(std::memcmp(a1.data(), b1.data(), n * sizeof(float)), 0);
    ASSERT_EQ(std::memcmp(a2.data(), b2.data(), n * sizeof(float)), 0);
    ASSERT_EQ(difference(p.fast, p.plain), "");
}

// How far back the first sample of a run reads: k samples for a fixed
// line read at k - 0.5, one for a modulated one.
int32_t first_read_back(Line line) {
    const LineSpec& l = kiv_lines[line];
    return l.read == velquist_tilde::LineRead::fixed ? static_cast<int32_t>(l.delay) + 1 : 1;
}

// One feed overflowing on its own while the other feeds of its sample stay
// finite: a run must store 0 for it, as one sample at a time does. The
// cells are those the first sample of a run reads.
// The first pair makes half B's first long delay (b_long_1) overflow
// through its modulated all-pass, the second half A's (a_long_1), the
// other two each half's second long delay (b_long_2, a_long_2) through
// its damping filter (damp, decay, diff 0.5, 1, 0.3).
TEST(DifferentialLoneOverflow, OneFeedOverflowingAloneIsStoredAsZero) {
    using namespace velquist_tilde;
    struct Cell {
        Line line;
        float value;
    };
    struct Case {
        float damp, diff;
        Cell a, b;
    };
    const Case cases[] = {
        {0.0f, 0.5f, {b_modulated, 3e38f}, {a_long_2, -3e38f}},
        {0.0f, 0.5f, {a_modulated, 3e38f}, {b_long_2, -3e38f}},
        {0.5f, 0.3f, {b_long_1, 3.4e38f}, {b_allpass_2, 3.4e38f}},
        {0.5f, 0.3f, {a_long_1, 3.4e38f}, {a_allpass_2, 3.4e38f}},
    };
    for (int lanes : {8, 4}) {
        Lanes width(lanes);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << lanes << " lanes, " << role_name(c.a.line));
            const float values[param_count] = {0.0f, c.damp, 1.0f, c.diff, 100.0f, 0.0f};
            agree_on_a_run_after(values, {{c.a.line, first_read_back(c.a.line), c.a.value},
                                            {c.b.line, first_read_back(c.b.line), c.b.value}});
            if (HasFatalFailure()) return;
        }
    }
}

// Damping filter outputs at the edges of what their flush changes: a run
// runs its filters without the flush first and must see that it was
// needed. With damp 1 and silence, the cell sample `at` of a run reads
// from b_long_1 or a_long_1 passes into the filter's output unchanged,
// and two cells at the largest float overflow it to infinity. A missed
// flush leaves the wrong value in the record's filter memory. The value
// comes at the first or last sample of groups of either vector width, all
// through a run of 64 and in the partial last group of a run of 61: a
// check that looks at only part of the run misses some of them.
TEST(DifferentialFlushEdges, FilterValuesThatNeedTheFlushAreFlushed) {
    using namespace velquist_tilde;
    struct Case {
        Line line;
        uint32_t value;  // the bits of the cells
        int cells;       // how many, from the one sample `at` reads
    };
    const Case cases[] = {
        {b_long_1, 0x007fffffu, 1},  // the largest subnormal
        {a_long_1, 0x80000001u, 1},  // the negative subnormal nearest zero
        {b_long_1, 0x7f7fffffu, 2},  // the largest float, twice: infinity
        {a_long_1, 0xff7fffffu, 2},
    };
    struct Place {
        long n;
        int at;
    };
    const Place places[] = {{64, 0},  {64, 3},  {64, 4},  {64, 7},  {64, 8},  {64, 11}, {64, 12}, {64, 15},
                            {64, 16}, {64, 23}, {64, 24}, {64, 31}, {64, 32}, {64, 47}, {64, 48}, {64, 63},
                            {61, 55}, {61, 56}, {61, 60}};
    for (int lanes : {8, 4}) {
        Lanes width(lanes);
        for (const Case& c : cases)
            for (const Place& place : places) {
                SCOPED_TRACE(testing::Message() << lanes << " lanes, " << role_name(c.line)
                                                << ", " << std::hex << c.value << std::dec << ", sample "
                                                << place.at << " of " << place.n);
                float value;
                std::memcpy(&value, &c.value, sizeof value);
                std::vector<CellAt> cells;
                for (int k = 0; k < c.cells; ++k) cells.push_back({c.line, first_read_back(c.line) - place.at - k, value});
                const float values[param_count] = {0.0f, 1.0f, 0.5f, 0.5f, 100.0f, 0.0f};
                agree_on_a_run_after(values, cells, place.n);
                if (HasFatalFailure()) return;
            }
    }
}

// Long steady runs with the benchmark's settings, where the tank holds a
// dense tail and 64-sample blocks meet every head position.
TEST(DifferentialSteady, LongRunAgrees) {
  for (int lanes : {8, 4}) {
    Lanes width(lanes);
    SCOPED_TRACE(lanes);
    Pair p(44100.0f);
    const float values[param_count] = {0.7f, 0.4f, 0.8f, 0.6f, 100.0f, 0.5f};
    for (long k = 0; k < param_count; ++k) p.set(k, values[k]);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<float> in1(64), in2(64), a1(64), a2(64), b1(64), b2(64);
    for (int block = 0; block < 1500; ++block) {
        for (int i = 0; i < 64; ++i) {
            in1[i] = block < 1200 ? unit(rng) : 0.0f;
            in2[i] = block < 1200 ? unit(rng) : 0.0f;
        }
        float* ins[] = {in1.data(), in2.data()};
        float* a_outs[] = {a1.data(), a2.data()};
        float* b_outs[] = {b1.data(), b2.data()};
        kiv::perform(p.fast, ins, 2, a_outs, 2, 64);
        p.plain.perform(ins, b_outs, 64);
        ASSERT_EQ(std::memcmp(a1.data(), b1.data(), 64 * sizeof(float)), 0) << "block " << block;
        ASSERT_EQ(std::memcmp(a2.data(), b2.data(), 64 * sizeof(float)), 0) << "block " << block;
        if (block % 100 == 99) {
            ASSERT_EQ(difference(p.fast, p.plain), "") << "block " << block;
        }
    }
  }
}

// The runs do not compute the oscillator's cosine [E10]: past the first
// sample after a reset the modulated reads clamp their delay to 1
// whatever the oscillator says, provided (cosf(x) - 1) * -0.5 never exceeds
// 1 for the angles x = (1 - v) * pi the oscillator produces, x in [0, pi].
// Below 3 the cosine is far from -1; every float from 3 to pi is checked.
TEST(OscillatorBound, ModulationNeverExceedsOne) {
    const float top = 3.1415927f;
    for (float x = 3.0f; x <= top; x = std::nextafter(x, 4.0f))
        ASSERT_LE((cosf(x) - 1.0f) * -0.5f, 1.0f) << x;
}

}  // namespace
}  // namespace kt
