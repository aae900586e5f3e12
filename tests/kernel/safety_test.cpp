// Behaviour beyond the plain graph: no NaN or infinity is ever stored, any
// sample rate and block size is defined, and a line without memory is
// silent while the rest runs on. What a failed creation or reset gives is
// in tests/robust/out_of_memory_test.cpp.
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "acquire_log.h"
#include "alloc_seam.h"
#include "kernel_support.h"
#include "model_check.h"

namespace kt {
namespace {

const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();
const float big = std::numeric_limits<float>::max();

// A record made while the seam is armed, with what it printed.
struct Made {
    CommonState* k;
    std::string err;
    std::string out;
};

Made create_armed(float rate, const std::function<void()>& arm, long vectorsize = 64) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    CommonState* k;
    {
        alloc_seam::Guard guard;
        arm();
        k = kiv::create(rate, vectorsize);
    }
    Made m{k, testing::internal::GetCapturedStderr(), ""};
    m.out = testing::internal::GetCapturedStdout();
    return m;
}

int count_of(const std::string& text, const std::string& line) {
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

void configure(Kernel& k, float bw, float dmp, float dcy, float dif, float pre, float w) {
    k.set(bandwidth, bw);
    k.set(damp, dmp);
    k.set(decay, dcy);
    k.set(diff, dif);
    k.set(predelay, pre);
    k.set(wet, w);
}

// ---- nothing non-finite is stored -----------------------------------------

// A NaN or an infinity on one input sample: that sample's output on its
// channel is +1, and everything else, outputs and stored state, is what
// silence on both inputs at that sample would have given.
TEST(NonFinite, OneBadInputSampleIsForgotten) {
    const float bad[] = {nan, inf, -inf};
    for (float b : bad)
        for (int channel = 1; channel <= 2; ++channel) {
            Kernel hit(44100.0f), clean(44100.0f);
            configure(hit, 0.9f, 0.5f, 0.8f, 0.6f, 12.0f, 0.7f);
            configure(clean, 0.9f, 0.5f, 0.8f, 0.6f, 12.0f, 0.7f);
            Signal a(16000);
            Noise(31).fill(a.in1, 1.0f);
            Noise(32).fill(a.in2, 1.0f);
            const size_t at = 5000;
            a.in1[at] = 0.0f;
            a.in2[at] = 0.0f;
            Signal c = a;
            (channel == 1 ? a.in1 : a.in2)[at] = b;
            run(hit.k, a);
            run(clean.k, c);
            for (size_t i = 0; i < a.size(); ++i) {
                const bool bad_sample = i == at;
                ASSERT_EQ(bits(a.out1[i]), bits(bad_sample && channel == 1 ? 1.0f : c.out1[i])) << b << " " << i;
                ASSERT_EQ(bits(a.out2[i]), bits(bad_sample && channel == 2 ? 1.0f : c.out2[i])) << b << " " << i;
            }
            EXPECT_TRUE(state_finite(hit.k, true));
            for (const LineSpec& r : kiv_lines) {
                const Delay& x = hit.s()->*r.member;
                const Delay& y = clean.s()->*r.member;
                ASSERT_EQ(std::memcmp(x.memory, y.memory, sizeof(float) * x.size), 0) << role_name(r.line);
            }
        }
}

// Feedback values and feeds that are infinite or NaN are stored as 0.
TEST(NonFinite, InfiniteFeedbackIsStoredAsZero) {
    for (float previous : {inf, -inf, nan}) {
        Kernel k(44100.0f);
        configure(k, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f);
        State* s = k.s();
        s->m_history_2 = previous;
        s->m_history_3 = previous;
        Signal sig(1);
        ASSERT_EQ(perform_span(k.k, sig, 0, 1), 0);
        EXPECT_EQ(bits(s->m_history_2), bits(0.0f)) << previous;
        EXPECT_EQ(bits(s->m_history_3), bits(0.0f)) << previous;
        EXPECT_EQ(bits(k.line(role::b_allpass_2).memory[0]), bits(0.0f)) << previous;  // decay x damped
        EXPECT_EQ(bits(k.line(role::a_allpass_2).memory[0]), bits(0.0f)) << previous;
    }
    // The bandwidth filter overflowing: 0.9 x max - 0.9 x (-max).
    Kernel k(44100.0f);
    k.set(bandwidth, 0.9f);
    State* s = k.s();
    k.line(role::predelay).memory[0] = big;  // the first sample reads the head's own cell
    s->m_history_1 = -big;
    Signal sig(1);
    ASSERT_EQ(perform_span(k.k, sig, 0, 1), 0);
    EXPECT_EQ(bits(s->m_history_1), bits(0.0f));
    EXPECT_EQ(bits(k.line(role::diffuser_1).memory[0]), bits(0.0f));
}

// Every parameter at its top and a huge input make the tank overflow.
// Nothing non-finite is ever stored, and once the tank is cut (decay and
// damping 0) it empties to exact silence instead of staying at +1.
TEST(NonFinite, OverflowingTankRecovers) {
    Kernel k(48000.0f);
    configure(k, 0.9f, 1.0f, 1.0f, 1.0f, 300.0f, 1.0f);
    bool saturated = false;
    for (int block = 0; block < 20; ++block) {
        Signal sig(1024);
        Noise(41 + static_cast<uint32_t>(block)).fill(sig.in1, 1e36f);
        Noise(61 + static_cast<uint32_t>(block)).fill(sig.in2, 1e36f);
        run(k.k, sig, 64);
        ASSERT_TRUE(state_finite(k.k, true)) << "block " << block;
        for (float o : sig.out1) saturated = saturated || o == -1.0f;
    }
    EXPECT_TRUE(saturated);

    configure(k, 0.9f, 0.0f, 0.0f, 0.0f, 300.0f, 1.0f);
    Signal quiet(16000);
    run(k.k, quiet, 64);
    ASSERT_TRUE(state_finite(k.k, true));
    for (size_t i = 14000; i < quiet.size(); ++i) {
        ASSERT_EQ(quiet.out1[i], 0.0f) << i;
        ASSERT_EQ(quiet.out2[i], 0.0f) << i;
    }
}

// ---- any sample rate, any block size ----------------------------------------

// The three sample-rate lines of a rate whose length the runtime cannot
// give report a size error and stay without memory; the rest is defined:
// the phase stays in [0, 1) and follows the oscillator's rule (a
// non-finite increment restarts it at 0), and the outputs are limited.
TEST(SampleRate, AnyRateGivesDefinedBehaviour) {
    struct Row {
        float rate;
        bool lines_fail;
    };
    const Row rows[] = {
        {0.0f, false},       {-0.0f, false},      {-1.0f, false},     {-44100.0f, false},
        {1e-45f, false},     {1e-38f, false},     {1e-3f, false},     {1.5f, false},
        {440.0f, false},     {441.0f, false},     {-4.4e12f, false},  {33554432.0f, false},
        {33554436.0f, true}, {1e9f, true},        {3e9f, true},       {big, true},
        {inf, true},         {-inf, false},       {nan, false},       {-big, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "rate " << r.rate);
        Made m = create_armed(r.rate, [] {});
        ASSERT_NE(m.k, nullptr);
        Kernel k(Kernel::Adopt{}, m.k);
        EXPECT_EQ(count_of(m.err, "delay memory size error\n"), r.lines_fail ? 3 : 0) << m.err;
        for (const LineSpec& lr : kiv_lines) {
            const Delay& d = k.s()->*lr.member;
            const bool rate_line = lr.maxdelay == velquist_tilde::line_rate;
            EXPECT_EQ(d.memory == nullptr, rate_line && r.lines_fail) << role_name(lr.line);
            if (d.memory) {
                EXPECT_GE(d.size, 2) << role_name(lr.line);
                EXPECT_EQ(d.size & (d.size - 1), 0) << role_name(lr.line);
            }
        }

        configure(k, 0.9f, 0.5f, 0.7f, 0.6f, 2.5f, 0.6f);
        const float increment = (1.0f / r.rate) * 440.0f;
        float phase = 0.0f;
        Signal sig(256);
        Noise(77).fill(sig.in1, 1.0f);
        Noise(78).fill(sig.in2, 1.0f);
        for (size_t i = 0; i < 64; ++i) {
            ASSERT_EQ(perform_span(k.k, sig, i, 1), 0);
            phase = model::next_phase(phase, increment);
            ASSERT_EQ(bits(k.s()->m_phase), bits(phase)) << "sample " << i;
            ASSERT_TRUE(k.s()->m_phase >= 0.0f && k.s()->m_phase < 1.0f);
        }
        ASSERT_EQ(perform_span(k.k, sig, 64, 192), 0);
        EXPECT_TRUE(k.s()->m_phase >= 0.0f && k.s()->m_phase < 1.0f);
        EXPECT_TRUE(state_finite(k.k, true));
        const float mix_offset = (0.5f - std::fabs(0.6f - 0.5f)) * 0.70707f;
        for (size_t i = 0; i < sig.size(); ++i) {
            ASSERT_TRUE(sig.out1[i] >= -1.0f && sig.out1[i] <= 1.0f) << i;
            ASSERT_TRUE(sig.out2[i] >= -1.0f && sig.out2[i] <= 1.0f) << i;
            if (r.lines_fail) {
                // No predelay line: nothing enters the tank, only the dry mix.
                ASSERT_EQ(bits(sig.out1[i]), bits(model::limit((mix_offset + sig.in1[i]) +
                                                               0.6f * (0.0f - sig.in1[i]))));
                ASSERT_EQ(bits(sig.out2[i]), bits(model::limit((mix_offset + sig.in2[i]) +
                                                               0.6f * (0.0f - sig.in2[i]))));
            }
        }
        kiv::reset(k.k);
        EXPECT_EQ(perform_span(k.k, sig, 0, 64), 0);
    }
}

TEST(BlockSize, AnyLengthIsDefined) {
    for (long vectorsize : {0L, -1L, 1L, LONG_MAX, LONG_MIN, 4294967360L}) {
        Kernel k(44100.0f, vectorsize);
        ASSERT_NE(k.k, nullptr) << vectorsize;
        kiv::reset(k.k);
        Signal sig(64);
        EXPECT_EQ(perform_span(k.k, sig, 0, 64), 0);
    }
    // A negative length processes nothing.
    Kernel k(44100.0f);
    k.set(wet, 0.5f);
    Signal sig(8);
    sig.out1.assign(8, 2.0f);
    for (long n : {-1L, -64L, LONG_MIN}) {
        EXPECT_EQ(perform_span(k.k, sig, 0, n), 0) << n;
        EXPECT_EQ(sig.out1, std::vector<float>(8, 2.0f)) << n;
        EXPECT_EQ(k.s()->m_phase, 0.0f) << n;
        EXPECT_EQ(k.line(role::a_allpass_2).reader, 0) << n;
    }
}

// ---- a line without memory ------------------------------------------------

// Allocation counts before each name lookup of one creation at 44100 Hz.
std::vector<long> allocations_before_lines() {
    acquired_count = 0;
    Made m = create_armed(44100.0f, [] { alloc_seam::fail_nth(LONG_MAX); });
    kiv::destroy(m.k);
    std::vector<long> at;
    for (int i = 0; i < acquired_count; ++i) at.push_back(acquired[i].allocations_before);
    return at;
}

void compare_with_model(Kernel& k, model::Reverb& m, long samples, uint32_t seed, const std::string& where) {
    Signal sig(static_cast<size_t>(samples));
    Noise(seed).fill(sig.in1, 1.0f);
    sig.in2 = sig.in1;
    for (size_t i = 0; i < sig.size(); i += 3) sig.in2[i] = -0.5f * sig.in2[i];
    Signal expect = sig;
    run(k.k, sig, 64);
    for (long at = 0; at < samples; at += 64) ASSERT_EQ(model_span(m, expect, at, samples - at < 64 ? samples - at : 64), 0);
    for (size_t i = 0; i < sig.size(); ++i) {
        ASSERT_EQ(bits(sig.out1[i]), bits(expect.out1[i])) << where << " out1 " << i;
        ASSERT_EQ(bits(sig.out2[i]), bits(expect.out2[i])) << where << " out2 " << i;
    }
    ASSERT_EQ(difference(k.k, m), "") << where;
}

// For each line in turn, its data object (no data object at all) or its
// storage (a data object of the wrong length) cannot be had. That line
// reads as 0 and takes nothing; the other fourteen run as usual, through a
// reset as well (the storage case keeps its data object and stays silent;
// the other gets its memory at the reset). ASan checks that no missing
// block is touched.
TEST(LineWithoutMemory, YieldsZeroWhileTheOthersRunOn) {
    const std::vector<long> before = allocations_before_lines();
    ASSERT_EQ(before.size(), 15u);
    for (int i = 0; i < 15; ++i)
        for (bool storage : {false, true}) {
            const LineSpec& target = kiv_lines[i];
            const std::string where = std::string(role_name(target.line)) + (storage ? " storage" : " object");
            const long nth = before[i] + (storage ? 2 : 1);
            Made made = create_armed(44100.0f, [nth] { alloc_seam::fail_nth(nth); });
            ASSERT_NE(made.k, nullptr) << where;
            Kernel k(Kernel::Adopt{}, made.k);
            const Delay& d = k.s()->*target.member;
            ASSERT_EQ(d.memory, nullptr) << where;
            EXPECT_EQ(d.dataRef != nullptr, storage) << where;
            EXPECT_EQ(made.err, storage ? "allocating [data]: out of memory\ndelay memory size error\n"
                                        : "failed to acquire data\n")
                << where;

            model::Reverb m(44100.0f);
            m.line[target.line].dead = true;
            configure(k, 0.9f, 0.4f, 0.75f, 0.6f, 7.5f, 0.8f);
            mirror_parameters(k.k, m);
            compare_with_model(k, m, 12500, 5u + static_cast<uint32_t>(i), where);
            if (HasFatalFailure()) return;

            testing::internal::CaptureStderr();
            kiv::reset(k.k);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << where;
            m.reset();
            EXPECT_EQ(d.memory == nullptr, storage) << where;
            m.line[target.line].dead = storage;
            configure(k, 0.8f, 0.5f, 0.6f, 0.5f, 20.0f, 1.0f);
            mirror_parameters(k.k, m);
            compare_with_model(k, m, 3000, 90u, where + " after reset");
            if (HasFatalFailure()) return;
        }
}

// The three sample-rate lines without storage (every block that large
// fails): the predelay line is among them, so nothing enters the tank and
// each output is its dry share.
TEST(LineWithoutMemory, RateLinesWithoutStorageLeaveTheDryMix) {
    Made made = create_armed(44100.0f, [] { alloc_seam::fail_at_least(65536 * sizeof(float)); });
    ASSERT_NE(made.k, nullptr);
    Kernel k(Kernel::Adopt{}, made.k);
    EXPECT_EQ(count_of(made.err, "delay memory size error\n"), 3) << made.err;
    for (const LineSpec& r : kiv_lines)
        EXPECT_EQ((k.s()->*r.member).memory == nullptr, r.maxdelay == velquist_tilde::line_rate) << role_name(r.line);
    configure(k, 0.9f, 0.5f, 0.9f, 0.7f, 0.0f, 0.3f);
    Signal sig(3000);
    Noise(13).fill(sig.in1, 1.5f);
    Noise(14).fill(sig.in2, 1.5f);
    run(k.k, sig);
    const float mix_offset = (0.5f - std::fabs(0.3f - 0.5f)) * 0.70707f;
    for (size_t i = 0; i < sig.size(); ++i) {
        ASSERT_EQ(bits(sig.out1[i]), bits(model::limit((mix_offset + sig.in1[i]) + 0.3f * (0.0f - sig.in1[i]))));
        ASSERT_EQ(bits(sig.out2[i]), bits(model::limit((mix_offset + sig.in2[i]) + 0.3f * (0.0f - sig.in2[i]))));
    }
    kiv::reset(k.k);
    EXPECT_EQ(k.line(role::predelay).memory, nullptr);
    EXPECT_EQ(perform_span(k.k, sig, 0, 64), 0);
}

// Half B loses its modulated line (diff 0): its end never reaches tank_a,
// so out1 is what it is without any tank feedback, while half A still
// carries the impulse round to tank_b: out2 leaves out1 after 906 + 672 +
// 1 + 4453 + 1800 + 3720 = 11552 samples.
TEST(LineWithoutMemory, HalfAKeepsRunningWithoutHalfB) {
    const std::vector<long> before = allocations_before_lines();
    ASSERT_EQ(before.size(), 15u);
    Made made = create_armed(44100.0f, [&] { alloc_seam::fail_nth(before[role::b_modulated] + 2); });
    ASSERT_NE(made.k, nullptr);
    Kernel broken(Kernel::Adopt{}, made.k);
    ASSERT_EQ(broken.line(role::b_modulated).memory, nullptr);
    Kernel no_tank(44100.0f);
    configure(broken, 0.9f, 0.5f, 0.5f, 0.0f, 0.0f, 1.0f);
    configure(no_tank, 0.9f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f);
    Signal a(13000);
    a.in1[0] = 0.5f;
    Signal b = a;
    run(broken.k, a);
    run(no_tank.k, b);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(bits(a.out1[i]), bits(b.out1[i])) << i;
    for (size_t i = 0; i < 11552; ++i) ASSERT_EQ(bits(a.out2[i]), bits(a.out1[i])) << i;
    EXPECT_NE(a.out2[11552], a.out1[11552]);
}

}  // namespace
}  // namespace kt
