// The reverberator through perform: the worked numbers, the dry paths, the
// predelay, the first-sample modulation, aliasing of the vectors, and a
// bit-for-bit comparison with the reference model.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

#include "kernel_support.h"
#include "model_check.h"

namespace kt {
namespace {

// Drives a kernel through perform with prepared signals and parameters, then compares its output,
// and in some tests its stored state, with expected values. The expectations come from three
// places: numbers worked by hand, small formulas repeated inside a test, and a second
// implementation run on the same input. Most comparisons are made on the bit pattern, so a
// rounding difference or a zero of the wrong sign counts as a failure. Kernels keep their
// parameters, delay lines and filter histories from one call to the next, so the order of setting,
// resetting and running matters in each test.
const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

// Six significant digits, which lets a result be compared with a number worked out on paper
// without giving its exact bits.
std::string g(float x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", x);
    return buf;
}

// The constant is the smallest normal float. Both signs of zero and an infinity pass; a subnormal
// fails, and so does a NaN, because both comparisons are false for it.
bool is_normal_or_zero(float x) { return x == 0.0f || std::fabs(x) >= 1.17549435e-38f; }

// ---- the impulse ----------------------------------------------------------

// 0.5 on in1 at sample 0, bandwidth 0.9, wet 1: one sample of predelay and
// 905 through the diffusers, then the bandwidth filter's ringing, each
// sample -0.9 times the one before, until a value falls below the smallest
// normal: that value still reaches the output, but its stored feedback is
// 0, so everything after it is exactly 0.
TEST(Impulse, ArrivesAtSample906AndRingsDownToExactZero) {
    Kernel k(44100.0f);
    ASSERT_NE(k.k, nullptr);
    k.set(bandwidth, 0.9f);
    k.set(wet, 1.0f);
    Signal sig(2048);
    sig.in1[0] = 0.5f;
    run(k.k, sig);

    // Compared as bits, so a -0 leaking out before the impulse arrives would fail as well.
    for (int i = 0; i < 906; ++i) ASSERT_EQ(bits(sig.out1[i]), bits(0.0f)) << i;
    EXPECT_EQ(g(sig.out1[906]), "0.58635");
    EXPECT_EQ(g(sig.out1[907]), "-0.527715");
    EXPECT_EQ(g(sig.out1[908]), "0.474943");

    // The first output is worked with the kernel's order of operations, input gain first and
    // bandwidth second: 0.5 * 1.303 = 0.6515, then 0.9 * 0.6515 = 0.58635.
    float y = 0.9f * (0.5f * 1.303f);
    int subnormal_at = -1;
    for (int i = 906; i < 2048; ++i) {
        ASSERT_EQ(bits(sig.out1[i]), bits(y)) << i;
        if (subnormal_at < 0 && !is_normal_or_zero(y)) subnormal_at = i;
        float kept = is_normal_or_zero(y) ? y : 0.0f;
        // The product with the silent input has to stay. Once kept is 0 the line gives 0 - 0 = +0,
        // whereas -0.9f * kept alone would give -0 and fail the bit comparison.
        y = 0.9f * 0.0f - 0.9f * kept;
    }
    // 0.58635 * 0.9^n first drops below 1.17549435e-38 at n = 824, so the index is about 1730,
    // well inside the 2048 samples.
    EXPECT_GT(subnormal_at, 906 + 800);
    EXPECT_NE(sig.out1[subnormal_at], 0.0f);
    EXPECT_EQ(sig.out1[subnormal_at + 1], 0.0f);
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(bits(sig.out1[i]), bits(sig.out2[i])) << i;
}

// ---- dry paths ------------------------------------------------------------

TEST(MixOffset, OnSilenceEachSampleIsTheOffsetOfWet) {
    struct Row {
        float wet;
        const char* printed;
    };
    // The offset is symmetric about wet 0.5 and vanishes at both ends: wet 0.25 and 0.75 both give
    // 0.25 * 0.70707, about 0.176767.
    const Row rows[] = {{0.5f, "0.353535"}, {0.25f, "0.176767"}, {0.75f, "0.176767"}, {0.0f, "0"}, {1.0f, "0"}};
    for (const Row& r : rows) {
        Kernel k(44100.0f);
        k.set(wet, r.wet);
        Signal sig(300);
        run(k.k, sig, 100);
        // Written with the same order of float operations as the kernel must use, since the loop
        // below compares bits.
        const float offset = (0.5f - std::fabs(r.wet - 0.5f)) * 0.70707f;
        for (size_t i = 0; i < sig.size(); ++i) {
            ASSERT_EQ(bits(sig.out1[i]), bits(offset)) << "wet " << r.wet << " sample " << i;
            ASSERT_EQ(bits(sig.out2[i]), bits(offset)) << "wet " << r.wet << " sample " << i;
        }
        EXPECT_EQ(g(sig.out1[0]), r.printed) << "wet " << r.wet;
    }
}

struct DryRow {
    float in;
    float out;
};
// (0 + x) + 0 * (tank - x): a finite input comes out limited, -0 as +0,
// and an infinity as +1, since 0 times an infinity is a NaN.
const DryRow dry_rows[] = {
    {0.5f, 0.5f},  {-0.5f, -0.5f}, {1.0f, 1.0f},     {-1.0f, -1.0f},     {1.5f, 1.0f},   {-3.0f, -1.0f},
    {1e30f, 1.0f}, {-1e30f, -1.0f}, {1e-40f, 1e-40f}, {-0.0f, 0.0f},      {0.999f, 0.999f}, {inf, 1.0f},
    {-inf, 1.0f},  {nan, 1.0f},
};

// Runs the rows as one block, in order on in1 and reversed on in2, so the two channels mostly
// carry different values at the same sample and a mix-up between them shows. With all 14 rows,
// sample 0 has 0.5 on in1 and NaN on in2, and the expected outputs are 0.5 and 1.
void expect_dry(CommonState* k, const std::vector<DryRow>& rows) {
    const size_t n = rows.size();
    Signal sig(n);
    for (size_t i = 0; i < n; ++i) {
        sig.in1[i] = rows[i].in;
        sig.in2[i] = rows[n - 1 - i].in;
    }
    ASSERT_EQ(perform_span(k, sig, 0, static_cast<long>(n)), 0);
    for (size_t i = 0; i < n; ++i) {
        // The bit comparison is what tells the +0 expected for a -0 input from a -0 passed
        // through, and shows that 1e-40 is not flushed on this path.
        EXPECT_EQ(bits(sig.out1[i]), bits(rows[i].out)) << "in1 " << rows[i].in << " gave " << sig.out1[i];
        EXPECT_EQ(bits(sig.out2[i]), bits(rows[n - 1 - i].out))
            << "in2 " << rows[n - 1 - i].in << " gave " << sig.out2[i];
    }
}

std::vector<DryRow> all_dry_rows() { return std::vector<DryRow>(std::begin(dry_rows), std::end(dry_rows)); }

// Keeps the table's order and drops the two infinities and the NaN, leaving 11 rows. Non-finite
// input into a filled tank has its own test below.
std::vector<DryRow> finite_dry_rows() {
    std::vector<DryRow> rows;
    for (const DryRow& r : dry_rows)
        if (std::isfinite(r.in)) rows.push_back(r);
    return rows;
}

// Fills the tank with a loud, long reverb and checks that it holds sound.
void fill_tank(Kernel& k) {
    k.set(bandwidth, 0.9f);
    k.set(damp, 0.5f);
    k.set(decay, 0.8f);
    k.set(diff, 0.6f);
    k.set(predelay, 25.0f);
    k.set(wet, 1.0f);
    Signal sig(12000);
    Noise(7).fill(sig.in1, 1.0f);
    Noise(8).fill(sig.in2, 1.0f);
    run(k.k, sig);
    // These assertions return only from this helper: the calling test is marked as failed but
    // carries on. They guard against a silent tank, with which the tests that use it would pass
    // without proving anything.
    ASSERT_NE(sig.out1.back(), 0.0f);
    const Delay& end_of_a = k.line(role::a_long_2);
    ASSERT_NE(end_of_a.memory[end_of_a.writer], 0.0f);
}

TEST(DryPath, AllParametersZeroPassEachInputLimited) {
    Kernel fresh(44100.0f);
    expect_dry(fresh.k, all_dry_rows());

    Kernel used(48000.0f);
    fill_tank(used);
    // fill_tank left wet at 1, so the rows can come out dry only if the reset puts wet back to 0.
    kiv::reset(used.k);
    expect_dry(used.k, all_dry_rows());
}

// The tank still sounds, but its difference from the input is multiplied by 0, and the offset at
// wet 0 is 0 too, so just the limited input remains.
TEST(DryPath, WetZeroPassesEachInputWhateverTheTankHolds) {
    Kernel k(44100.0f);
    fill_tank(k);
    k.set(wet, 0.0f);
    expect_dry(k.k, finite_dry_rows());
}

// For an infinite x, x + wet * (tank - x) subtracts infinities when wet is above 0 and multiplies
// 0 by an infinity when wet is 0. Both give NaN, which comes out as +1, even for an input of -inf.
TEST(DryPath, NonFiniteInputGivesPlusOneOnItsChannelWhateverWet) {
    const float wets[] = {0.0f, 0.25f, 0.5f, 1.0f};
    const float bad[] = {nan, inf, -inf};
    for (float w : wets)
        for (float b : bad)
            for (int channel = 1; channel <= 2; ++channel) {
                // A new kernel for each combination, so a bad value left in the state by one
                // cannot affect the next.
                Kernel k(44100.0f);
                fill_tank(k);
                k.set(wet, w);
                Signal sig(8);
                (channel == 1 ? sig.in1 : sig.in2)[3] = b;
                ASSERT_EQ(perform_span(k.k, sig, 0, 8), 0);
                const float got = (channel == 1 ? sig.out1 : sig.out2)[3];
                const float other = (channel == 1 ? sig.out2 : sig.out1)[3];
                EXPECT_EQ(bits(got), bits(1.0f)) << "wet " << w << " input " << b << " channel " << channel;
                // The bad sample still has the predelay and the diffusers ahead of it, so at this
                // sample the other channel must not have been touched by it.
                EXPECT_TRUE(std::isfinite(other));
            }
}

// ---- feedback flush -------------------------------------------------------

// A damping filter whose output is subnormal: the stored feedback value is
// 0, while the sample's own all-pass feed (decay 1, diff 0: the damped value
// itself) carries the unflushed value into each half's second all-pass.
TEST(Flush, SubnormalDampingOutputIsStoredAsZeroButFedOnUnflushed) {
    struct Row {
        float previous;
        float stored;
    };
    // The boundary itself counts as normal: this value is stored unchanged, while 1e-39 and
    // 1.4e-45, the smallest subnormal, are stored as 0.
    const float min_normal = 1.17549435e-38f;
    const Row rows[] = {{1e-39f, 0.0f}, {-1e-39f, 0.0f}, {1.4e-45f, 0.0f}, {min_normal, min_normal},
                        {-min_normal, -min_normal}, {0.5f, 0.5f}};
    for (const Row& r : rows) {
        Kernel k(44100.0f);
        // With damp 1 the damping filter's output is its previous value alone, so seeding the
        // histories sets exactly what it produces on the one silent sample.
        k.set(damp, 1.0f);
        k.set(decay, 1.0f);
        State* s = k.s();
        s->m_history_2 = r.previous;
        // The opposite sign keeps the two halves apart, so a value carried into the wrong half is
        // noticed.
        s->m_history_3 = -r.previous;
        Signal sig(1);
        ASSERT_EQ(perform_span(k.k, sig, 0, 1), 0);
        EXPECT_EQ(bits(s->m_history_2), bits(r.stored)) << r.previous;
        // A flushed value is stored as +0 whatever its sign was. Negating a stored 0 would give
        // -0, hence the separate case.
        EXPECT_EQ(bits(s->m_history_3), bits(r.stored == 0.0f ? 0.0f : -r.stored)) << r.previous;
        // m_history_2 feeds the b half and m_history_3 the a half. On a fresh kernel the first
        // sample is written to cell 0.
        EXPECT_EQ(bits(k.line(role::b_allpass_2).memory[0]), bits(r.previous)) << r.previous;
        EXPECT_EQ(bits(k.line(role::a_allpass_2).memory[0]), bits(-r.previous)) << r.previous;
    }
}

// ---- oscillator -----------------------------------------------------------

TEST(Modulation, FirstSampleAt44100) {
    Kernel k(44100.0f);
    Signal sig(1);
    ASSERT_EQ(perform_span(k.k, sig, 0, 1), 0);
    const float phase = k.s()->m_phase;
    // Multiplying by the reciprocal of the rate can round differently from 440 / 44100, so the
    // expected value keeps this form.
    EXPECT_EQ(bits(phase), bits((1.0f / 44100.0f) * 440.0f));
    EXPECT_NEAR(phase, 0.009977324, 1e-9);
    // (1 - cos(pi * 0.009977324)) / 2 = 0.000245601.
    EXPECT_EQ(g(model::modulation(phase)), "0.000245601");
}

// The first sample after a reset reads the modulated lines at the
// modulation itself (lower bound 0): with 1 in the cell just behind the
// head and 0 in the head's own cell, the read gives 1 - f, and with diff 0
// it goes on unchanged into the first long delays. At 44100 Hz the
// modulation is finer than the position's resolution near 65536, so the
// read lands on the head's cell.
TEST(Modulation, FirstSampleReadOfTheModulatedLines) {
    struct Row {
        float rate;
        float expected;
        float tolerance;
    };
    const Row rows[] = {
        {880.0f, 0.5f, 0.0f},                    // phase 0.5: halfway
        {1760.0f, 0.14644661f, 1.0f / 4096.0f},  // phase 0.25: (1 - cos(pi/4)) / 2, on 2048 cells
        {44100.0f, 0.0f, 0.0f},
    };
    for (const Row& r : rows) {
        Kernel k(r.rate);
        // The reset has to come before the cells are set, because the read under test is that of
        // the first sample after it.
        kiv::reset(k.k);
        Delay& a = k.line(role::a_modulated);
        Delay& b = k.line(role::b_modulated);
        a.memory[a.size - 1] = 1.0f;
        b.memory[b.size - 1] = 1.0f;
        Signal sig(1);
        ASSERT_EQ(perform_span(k.k, sig, 0, 1), 0);

        const float mod = model::modulation(model::next_phase(0.0f, (1.0f / r.rate) * 440.0f));
        // The read position counted from the start of the line, with the head at cell 0. At 44100
        // Hz floats just below 65536 are 1/256 apart, so 65536 - 0.0002456 rounds back to 65536
        // and i is no longer the last cell.
        const float p = static_cast<float>(a.size) - mod;
        const long i = static_cast<long>(p);
        const float f = p - static_cast<float>(i);
        // Interpolates from the last cell, holding 1, to cell 0 after the wrap, holding 0. At 880
        // Hz the modulation is 0.5, so f is 0.5 and the result 0.5. At 1760 Hz f is about 0.8536
        // and the result about 0.1464.
        const float exact = i == a.size - 1 ? 1.0f + (0.0f - 1.0f) * f : 0.0f;

        EXPECT_EQ(bits(k.line(role::a_long_1).memory[0]), bits(exact)) << r.rate;
        EXPECT_EQ(bits(k.line(role::b_long_1).memory[0]), bits(exact)) << r.rate;
        // The bit checks above rely on the model's modulation; this one ties the result to a
        // number worked independently of it.
        EXPECT_NEAR(k.line(role::a_long_1).memory[0], r.expected, r.tolerance) << r.rate;
    }
}

// ---- predelay -------------------------------------------------------------

// With diff 0 and decay 0, out1 at sample k + 905 is the bandwidth filter's
// output at k, so the predelay's taps can be followed from the inputs.
TEST(Predelay, ReadsTheDelayOfItsParameter) {
    struct Row {
        float rate;
        float predelay;
        float delay;  // what the line really reads
    };
    // A parameter below 1 still reads a delay of one sample, and at 200 Hz a request for 300 reads
    // 200. The 905 samples through the diffusers are the same at both rates.
    const Row rows[] = {{44100.0f, 0.0f, 1.0f},    {44100.0f, 0.5f, 1.0f}, {44100.0f, 300.0f, 300.0f},
                        {44100.0f, 10.25f, 10.25f}, {44100.0f, 37.0f, 37.0f}, {200.0f, 300.0f, 200.0f}};
    for (const Row& r : rows) {
        Kernel k(r.rate);
        k.set(bandwidth, 0.9f);
        k.set(wet, 1.0f);
        k.set(predelay, r.predelay);
        // This leaves 695 samples to compare after the diffusers, enough for the last pulse, at
        // sample 40, to come through the longest delay of 300.
        const int n = 1600;
        Signal sig(n);
        // Two neighbouring samples of different size and sign, so a fractional delay must blend
        // both neighbours correctly. The pulse on in2 shows that the channels are summed before
        // the predelay.
        sig.in1[0] = 0.5f;
        sig.in1[1] = -0.25f;
        sig.in2[5] = 0.125f;
        sig.in1[40] = 0.75f;
        run(k.k, sig);

        std::vector<float> x(n), tap(n, 0.0f);
        for (int i = 0; i < n; ++i) x[i] = (sig.in1[i] + sig.in2[i]) * 1.303f;
        // For a delay of 10.25, whole is 10 and frac 0.25. The first pulse is 0.5 * 1.303 =
        // 0.6515, so tap[10] is 0.75 * 0.6515 = 0.488625 and tap[11] is 0.25 * x[0] + 0.75 * x[1].
        const int whole = static_cast<int>(r.delay);
        const float frac = r.delay - static_cast<float>(whole);
        for (int i = 0; i < n; ++i) {
            // Before the first input sample the line reads as silence.
            const float newer = i - whole >= 0 ? x[i - whole] : 0.0f;
            const float older = i - whole - 1 >= 0 ? x[i - whole - 1] : 0.0f;
            // The fraction weights the newer neighbour with 1 - frac.
            tap[i] = frac == 0.0f ? newer : older + (newer - older) * (1.0f - frac);
        }
        // No flush to 0 is needed in this copy of the filter: over at most 695 samples the ringing
        // shrinks by no more than 0.9^695, about 1.6e-32, which stays above the smallest normal.
        float y = 0.0f;
        for (int i = 0; i + 905 < n; ++i) {
            y = 0.9f * tap[i] - 0.9f * y;
            ASSERT_EQ(bits(sig.out1[i + 905]), bits(y)) << "predelay " << r.predelay << " at " << i;
        }
        for (int i = 0; i < 905; ++i) ASSERT_EQ(sig.out1[i], 0.0f);
    }
}

// ---- aliased vectors ------------------------------------------------------

TEST(Aliasing, OutputsMayShareTheInputVectors) {
    const size_t n = 4096;
    std::vector<float> a(n), b(n);
    Noise(11).fill(a, 1.2f);
    Noise(12).fill(b, 1.2f);
    auto configure = [](Kernel& k) {
        k.set(bandwidth, 0.8f);
        k.set(damp, 0.4f);
        k.set(decay, 0.6f);
        k.set(diff, 0.5f);
        k.set(predelay, 20.0f);
        k.set(wet, 0.6f);
    };

    // The enumerators index the rows of s_outs below, so their order and the order of those rows
    // must stay in step.
    enum Shape { same, crosswise, one_buffer };
    for (Shape shape : {same, crosswise, one_buffer}) {
        Kernel plain(44100.0f), shared(44100.0f);
        configure(plain);
        configure(shared);
        // With one buffer both inputs are the same vector, so the reference run must get a on both
        // channels too.
        std::vector<float> x = a, y = shape == one_buffer ? a : b;
        std::vector<float> o1(n), o2(n);
        // Copies for the reference kernel, because x and y are overwritten block by block by the
        // shared one.
        std::vector<float> in1 = x, in2 = y;
        for (size_t at = 0; at < n; at += 64) {
            float* ins[] = {in1.data() + at, in2.data() + at};
            float* outs[] = {o1.data() + at, o2.data() + at};
            // The reference: the same block with outputs that overlap nothing. Both kernels are
            // stepped with equal block lengths, so sharing the vectors is the sole difference
            // between them.
            ASSERT_EQ(kiv::perform(plain.k, ins, 2, outs, 2, 64), 0);
            // An input sample has to be read on both channels before either output is stored at
            // that position; otherwise the crosswise and one-buffer shapes would feed an output
            // back in as input.
            float* s_ins[] = {x.data() + at, (shape == one_buffer ? x : y).data() + at};
            float* s_outs[3][2] = {{x.data() + at, y.data() + at},
                                   {y.data() + at, x.data() + at},
                                   {x.data() + at, x.data() + at}};
            ASSERT_EQ(kiv::perform(shared.k, s_ins, 2, s_outs[shape], 2, 64), 0);
        }
        for (size_t i = 0; i < n; ++i) {
            if (shape == same) {
                ASSERT_EQ(bits(x[i]), bits(o1[i])) << i;
                ASSERT_EQ(bits(y[i]), bits(o2[i])) << i;
            } else if (shape == crosswise) {
                ASSERT_EQ(bits(y[i]), bits(o1[i])) << i;
                ASSERT_EQ(bits(x[i]), bits(o2[i])) << i;
            } else {
                ASSERT_EQ(bits(x[i]), bits(o2[i])) << "out2 is stored last, " << i;
            }
        }
    }
}

// ---- against the second implementation -------------------------------------

struct Step {
    float params[param_count];  // by index: bandwidth, damp, decay, diff, predelay, wet
    long samples;
    // Need not divide samples; the last block is then shorter. 7000 samples in blocks of 333 make
    // 21 full blocks and one of 7.
    long block;
    bool reset_first;
};

// The steps run one after another on the same kernel and model, so the tank's contents carry over
// from step to step unless reset_first is set.
struct ModelCase {
    const char* name;
    float rate;
    float amplitude;
    int specials;  // every this many samples a NaN or an infinity (0: none)
    bool non_finite_writes;  // whether the case must write NaN or infinities into some line
    std::vector<Step> steps;
};

// Sets the kernel first and then mirrors its parameters into the model, so both run on the values
// the kernel holds. It has to follow a reset, which would undo the settings.
void apply(Kernel& k, model::Reverb& m, const float* p) {
    for (long i = 0; i < param_count; ++i) k.set(i, p[i]);
    mirror_parameters(k.k, m);
}

void run_case(const ModelCase& c) {
    Kernel k(c.rate);
    ASSERT_NE(k.k, nullptr);
    model::Reverb m(c.rate);
    Noise noise(1234);
    // Counts samples over all steps, so the spacing of the special values does not restart with a
    // step.
    long t = 0;
    for (size_t si = 0; si < c.steps.size(); ++si) {
        const Step& st = c.steps[si];
        if (st.reset_first) {
            kiv::reset(k.k);
            m.reset();
        }
        apply(k, m, st.params);
        Signal sig(static_cast<size_t>(st.samples));
        for (long i = 0; i < st.samples; ++i, ++t) {
            sig.in1[i] = noise.next(c.amplitude);
            sig.in2[i] = noise.next(c.amplitude);
            // With specials at 97 the first lands at t = 96 as NaN on in2, the next at 193 as inf
            // on in1, then -inf on in2 at 290. The channel alternates by 2 and the value by 3, so
            // six in a row cover each value on each channel.
            if (c.specials && t % c.specials == c.specials - 1) {
                const float specials[] = {nan, inf, -inf};
                ((t / c.specials) % 2 ? sig.in1 : sig.in2)[i] = specials[(t / c.specials) % 3];
            }
        }
        // Takes the inputs along; the model then writes its own outputs into this copy.
        Signal expect = sig;
        run(k.k, sig, st.block);
        // Walks the model through the same block boundaries as the kernel, including the short
        // last block.
        for (long at = 0; at < st.samples; at += st.block) {
            long n = st.samples - at < st.block ? st.samples - at : st.block;
            ASSERT_EQ(model_span(m, expect, static_cast<size_t>(at), n), 0);
        }
        const std::string where = std::string(c.name) + " step " + std::to_string(si);
        for (long i = 0; i < st.samples; ++i) {
            ASSERT_EQ(bits(sig.out1[i]), bits(expect.out1[i])) << where << " out1 sample " << i;
            ASSERT_EQ(bits(sig.out2[i]), bits(expect.out2[i])) << where << " out2 sample " << i;
        }
        // Equal outputs are not enough: a difference in state might be heard only much later, so
        // the states are compared after each step.
        ASSERT_EQ(difference(k.k, m), "") << where;
    }
    long non_finite = 0;
    for (const model::Line& l : m.line) non_finite += l.non_finite_writes;
    // Checked both ways: an overflow case that never overflowed would prove nothing about
    // non-finite values, and a case meant to stay finite must not write one.
    EXPECT_EQ(non_finite > 0, c.non_finite_writes) << non_finite;
}

TEST(Graph, BitIdenticalToTheSecondImplementation) {
    // The overflow case goes on with milder parameters over a tank that already holds non-finite
    // values. The tiny amplitude, 4e-37, is only about 34 times the smallest normal, so decaying
    // values soon become subnormal.
    const std::vector<ModelCase> cases = {
        {"plate", 44100.0f, 0.8f, 0, false,
         {{{0.7f, 0.3f, 0.5f, 0.625f, 37.3f, 0.3f}, 20000, 64, false}}},
        {"every parameter at its top", 48000.0f, 1.0f, 0, false,
         {{{0.9f, 1.0f, 1.0f, 1.0f, 300.0f, 1.0f}, 30000, 128, false}}},
        {"the tank overflows", 48000.0f, 1e36f, 0, true,
         {{{0.9f, 1.0f, 1.0f, 1.0f, 300.0f, 1.0f}, 20000, 64, false},
          {{0.9f, 0.5f, 0.5f, 0.5f, 30.0f, 1.0f}, 5000, 64, false}}},
        {"parameters change between blocks", 44100.0f, 1.0f, 0, false,
         {{{0.5f, 0.6f, 0.9f, 0.75f, 150.7f, 0.5f}, 3000, 64, false},
          {{0.9f, 0.1f, 0.2f, 0.0f, 0.5f, 0.8f}, 3001, 1, false},
          {{0.25f, 0.9f, 0.7f, 0.3f, 10.25f, 0.25f}, 7000, 333, false},
          {{0.9f, 0.5f, 0.95f, 0.5f, 299.5f, 1.0f}, 4000, 4000, true}}},
        {"tiny signals flush", 44100.0f, 4e-37f, 0, false,
         {{{0.9f, 0.5f, 0.9f, 0.6f, 3.0f, 1.0f}, 20000, 64, false}}},
        {"loud input with NaN and infinities", 22050.0f, 5.0f, 97, true,
         {{{0.85f, 0.4f, 0.8f, 0.7f, 12.5f, 0.7f}, 15000, 64, false}}},
        {"low rate, phase wraps every sample", 3000.0f, 1.0f, 0, false,
         {{{0.6f, 0.5f, 0.5f, 0.5f, 100.0f, 0.5f}, 8000, 50, false}}},
        {"rate below 440", 330.0f, 1.0f, 0, false,
         {{{0.6f, 0.5f, 0.5f, 0.5f, 300.0f, 0.5f}, 6000, 64, false}}},
    };
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.name);
        run_case(c);
        // A failed assertion inside run_case returns only from run_case, so the loop has to stop
        // here itself.
        if (HasFatalFailure()) return;
    }
}

// The same input through blocks of 1, 64 and 1000 samples gives the same
// bits and leaves the same state.
TEST(Graph, BlockLengthDoesNotChangeTheResult) {
    const size_t n = 9000;
    Signal ref(n);
    Noise(99).fill(ref.in1, 1.0f);
    Noise(98).fill(ref.in2, 1.0f);
    std::vector<Signal> runs;
    // The kernels must outlive the loop, because their states are compared after all three runs.
    std::vector<std::unique_ptr<Kernel>> kernels;
    // The run with single-sample blocks comes first and is the reference. Blocks of 64 leave a
    // remainder of 40 from 9000 samples, while 1000 divides it evenly.
    for (long block : {1L, 64L, 1000L}) {
        kernels.push_back(std::make_unique<Kernel>(44100.0f));
        Kernel& k = *kernels.back();
        k.set(bandwidth, 0.8f);
        k.set(damp, 0.3f);
        k.set(decay, 0.7f);
        k.set(diff, 0.7f);
        k.set(predelay, 45.5f);
        k.set(wet, 0.4f);
        Signal sig = ref;
        run(k.k, sig, block);
        runs.push_back(sig);
    }
    for (size_t r = 1; r < runs.size(); ++r)
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(bits(runs[r].out1[i]), bits(runs[0].out1[i])) << i;
            ASSERT_EQ(bits(runs[r].out2[i]), bits(runs[0].out2[i])) << i;
        }
    // After the same number of samples each line's read and write heads must stand at the same
    // cells, however the samples were split into blocks.
    for (size_t r = 1; r < kernels.size(); ++r)
        for (const LineSpec& l : kiv_lines) {
            const Delay& a = kernels[0]->s()->*l.member;
            const Delay& b = kernels[r]->s()->*l.member;
            ASSERT_EQ(a.reader, b.reader) << role_name(l.line);
            ASSERT_EQ(a.writer, b.writer) << role_name(l.line);
        }
}

}  // namespace
}  // namespace kt
