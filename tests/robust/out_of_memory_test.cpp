// Memory running out while a kernel is created or reset: every allocation
// is made to fail in turn (alone, from there on, or above a size). The
// kernel must return null or a working record, print exactly the lines that
// belong to the failure on the right stream, leave exactly the lines whose
// allocations failed without memory, free what it took (the sanitizer
// tree's leak check sees to that), and a later create or reset must
// succeed.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "alloc_seam.h"
#include "kernel_support.h"

namespace robust {
using namespace kt;
namespace {

const char* const no_data = "failed to acquire data\n";
const char* const size_error = "delay memory size error\n";
const char* const out_of_memory = "allocating [data]: out of memory\n";
const char* const constraining = "warning: constraining [data] to < 256MB\n";

// What a line is left with.
enum class Kept { memory, object_only, nothing };

struct Outcome {
    bool null;
    std::string err;
    std::string out;
    std::vector<Kept> lines;  // in table order
};

// What create must do when the allocations for which `fails(index, bytes)`
// holds fail: the record, then per line in reset order its data object and
// its storage (with the runtime's smaller retries: 512 frames, then 4,
// then none), then the parameter table. Rates up to the data cap only.
Outcome expected_create(float rate, const std::function<bool(long, size_t)>& fails) {
    long index = 0;
    auto allocate = [&](size_t bytes) { return !fails(++index, bytes); };
    Outcome o{true, "", "", {}};
    if (!allocate(sizeof(State))) return o;
    for (const LineSpec& l : kiv_lines) {
        if (!allocate(sizeof(DataObject))) {
            o.err += no_data;
            o.lines.push_back(Kept::nothing);
            continue;
        }
        const int64_t size = velquist_tilde::delay_size_for(maxdelay_at(l, rate));
        int64_t frames = size;
        bool smallest = false, got = false;
        for (;;) {
            if (allocate(static_cast<size_t>(frames) * 4)) {
                got = true;
                break;
            }
            o.err += out_of_memory;
            if (smallest) break;
            smallest = frames <= 512;
            frames = smallest ? 4 : 512;
        }
        const bool whole = got && frames == size;
        if (!whole) o.err += size_error;
        o.lines.push_back(whole ? Kept::memory : Kept::object_only);
    }
    o.null = !allocate(sizeof(ParamInfo) * param_count);
    return o;
}

struct Created {
    CommonState* k;
    Outcome seen;
};

// create under the seam as armed by `arm`, with both streams captured.
Created create_under(float rate, const std::function<void()>& arm) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    arm();
    CommonState* k = kiv::create(rate, 64);
    alloc_seam::disarm();
    Created c{k, {k == nullptr, "", "", {}}};
    c.seen.err = testing::internal::GetCapturedStderr();
    c.seen.out = testing::internal::GetCapturedStdout();
    return c;
}

// Each line of the record as expected: with memory of its size, with a
// data object but no memory, or with neither. A line without memory reads
// as silence.
testing::AssertionResult lines_match(CommonState* k, const std::vector<Kept>& expected) {
    State* s = velquist_tilde::as_state(k);
    for (size_t i = 0; i < expected.size(); ++i) {
        const LineSpec& l = kiv_lines[i];
        const Delay* d = &(s->*l.member);
        const Kept kept = d->memory ? Kept::memory : d->dataRef ? Kept::object_only : Kept::nothing;
        if (kept != expected[i])
            return testing::AssertionFailure() << l.name << " kept " << static_cast<int>(kept) << ", expected "
                                               << static_cast<int>(expected[i]);
        if (d->memory && d->size != velquist_tilde::delay_size_for(maxdelay_at(l, s->samplerate)))
            return testing::AssertionFailure() << l.name << " has size " << d->size;
        if (!d->memory && (velquist_tilde::delay_read_truncated(d, 1.0f) != 0.0f ||
                           velquist_tilde::delay_read_interpolated(d, 0.5f) != 0.0f))
            return testing::AssertionFailure() << l.name << " without memory does not read 0";
    }
    return testing::AssertionSuccess();
}

// With the diffusers at 0 each line of the input path (predelay and the
// four diffusers) carries the whole signal: without one of them nothing
// reaches the tank and the wet output stays silent.
void expect_silent_without_input_path(CommonState* k) {
    State* s = velquist_tilde::as_state(k);
    const Delay* input_path[] = {&s->m_delay_17, &s->m_delay_11, &s->m_delay_10, &s->m_delay_9, &s->m_delay_8};
    bool missing = false;
    for (const Delay* d : input_path) missing = missing || !d->memory;
    if (!missing) return;
    kiv::setparameter(k, param::bandwidth, 0.9f, nullptr);
    kiv::setparameter(k, param::decay, 0.9f, nullptr);
    kiv::setparameter(k, param::wet, 1.0f, nullptr);
    Signal b(64);
    for (int block = 0; block < 100; ++block) {
        b.in1[0] = block % 10 == 0 ? 1.0f : 0.0f;
        b.perform(k);
        ASSERT_TRUE(outputs_near(b, 0.0f, 0.0f)) << "block " << block;
    }
}

// A reset with memory at hand says nothing; a line that had no data object
// gets it now, with its memory, and every other line keeps what it had.
void expect_quiet_reset(CommonState* k) {
    std::vector<Kept> after;
    for (const LineSpec& l : kiv_lines) {
        const Delay& d = velquist_tilde::as_state(k)->*l.member;
        after.push_back(d.memory || !d.dataRef ? Kept::memory : Kept::object_only);
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    kiv::reset(k);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(lines_match(k, after));
}

// A record that came back must work, reset and work again.
void expect_working(CommonState* k, const std::vector<Kept>& lines) {
    std::mt19937 rng(7);
    ASSERT_TRUE(lines_match(k, lines));
    ASSERT_TRUE(exercise(k, rng));
    expect_quiet_reset(k);
    expect_silent_without_input_path(k);
    ASSERT_TRUE(exercise(k, rng));
    expect_quiet_reset(k);
    ASSERT_TRUE(exercise(k, rng));
}

void expect_clean_create(float rate) {
    Created c = create_under(rate, [] {});
    ASSERT_NE(c.k, nullptr);
    EXPECT_EQ(c.seen.err, "");
    EXPECT_EQ(c.seen.out, "");
    EXPECT_TRUE(lines_match(c.k, std::vector<Kept>(velquist_tilde::line_count, Kept::memory)));
    kiv::destroy(c.k);
}

void expect_outcome(const Created& c, const Outcome& want, const std::string& what) {
    EXPECT_EQ(c.k == nullptr, want.null) << what;
    EXPECT_EQ(c.seen.err, want.err) << what;
    EXPECT_EQ(c.seen.out, want.out) << what;
}

class EachRate : public testing::TestWithParam<float> {};

TEST_P(EachRate, EachAllocationOfCreateFailsAlone) {
    const float rate = GetParam();
    const long n = allocations_of_create(rate);
    // The record, an object and its storage per line, the parameter table.
    ASSERT_EQ(n, 32);
    int nulls = 0;
    for (long k = 1; k <= n; ++k) {
        alloc_seam::Guard guard;
        const std::string what = "allocation " + std::to_string(k) + " failing";
        Outcome want = expected_create(rate, [k](long i, size_t) { return i == k; });
        Created c = create_under(rate, [k] { alloc_seam::fail_nth(k); });
        expect_outcome(c, want, what);
        if (!c.k) {
            ++nulls;
            continue;
        }
        SCOPED_TRACE(what);
        expect_working(c.k, want.lines);
        kiv::destroy(c.k);
    }
    EXPECT_EQ(nulls, 2);  // the record and the parameter table
    expect_clean_create(rate);
}

TEST_P(EachRate, EveryAllocationFailsFromEachPointOn) {
    const float rate = GetParam();
    const long n = allocations_of_create(rate);
    for (long k = 1; k <= n + 1; ++k) {
        alloc_seam::Guard guard;
        const std::string what = "allocations from " + std::to_string(k) + " on failing";
        Outcome want = expected_create(rate, [k](long i, size_t) { return i >= k; });
        Created c = create_under(rate, [k] { alloc_seam::fail_from(k); });
        expect_outcome(c, want, what);
        if (c.k) {
            SCOPED_TRACE(what);
            expect_working(c.k, want.lines);
            kiv::destroy(c.k);
        }
    }
    expect_clean_create(rate);
}

// Storage above a size fails, down to the runtime's smaller retries: the
// 512-frame fallback, the 4-frame one, and none at all.
TEST_P(EachRate, AllocationsAboveASizeFail) {
    const float rate = GetParam();
    const size_t thresholds[] = {1,
                                 16,
                                 17,
                                 sizeof(DataObject),
                                 sizeof(DataObject) + 1,
                                 sizeof(State),
                                 sizeof(State) + 1,
                                 512,
                                 513,
                                 1024,
                                 2048,
                                 2049,
                                 4096,
                                 16384,
                                 32768,
                                 32769,
                                 262144,
                                 262145,
                                 524288,
                                 524289};
    for (size_t t : thresholds) {
        alloc_seam::Guard guard;
        const std::string what = "allocations of " + std::to_string(t) + " bytes or more failing";
        Outcome want = expected_create(rate, [t](long, size_t bytes) { return bytes >= t; });
        Created c = create_under(rate, [t] { alloc_seam::fail_at_least(t); });
        expect_outcome(c, want, what);
        if (c.k) {
            SCOPED_TRACE(what);
            expect_working(c.k, want.lines);
            kiv::destroy(c.k);
        }
    }
    expect_clean_create(rate);
}

INSTANTIATE_TEST_SUITE_P(Rates, EachRate, testing::Values(44100.0f, 96000.0f, 1.5f));

// A line that found no data object tries again at every reset, failing
// again as memory allows, and keeps the size its first success gave it.
TEST(OutOfMemory, ResetRetriesALineWithoutData) {
    alloc_seam::Guard guard;
    // m_delay_13 is the tenth line reset: its object is allocation 20.
    Created c = create_under(44100.0f, [] { alloc_seam::fail_nth(20); });
    ASSERT_NE(c.k, nullptr);
    ASSERT_EQ(c.seen.err, no_data);
    State* s = velquist_tilde::as_state(c.k);
    ASSERT_EQ(s->m_delay_13.dataRef, nullptr);

    auto reset_under = [&](const std::function<void()>& arm) {
        testing::internal::CaptureStderr();
        arm();
        kiv::reset(c.k);
        alloc_seam::disarm();
        return testing::internal::GetCapturedStderr();
    };
    EXPECT_EQ(reset_under([] { alloc_seam::fail_nth(1); }), no_data);
    EXPECT_EQ(s->m_delay_13.dataRef, nullptr);
    EXPECT_EQ(reset_under([] { alloc_seam::fail_nth(2); }), std::string(out_of_memory) + size_error);
    EXPECT_NE(s->m_delay_13.dataRef, nullptr);
    EXPECT_EQ(s->m_delay_13.memory, nullptr);
    // From now on the line has its object: resets neither allocate nor print.
    EXPECT_EQ(reset_under([] { alloc_seam::fail_from(1); }), "");
    EXPECT_EQ(s->m_delay_13.memory, nullptr);
    std::mt19937 rng(3);
    EXPECT_TRUE(exercise(c.k, rng));
    kiv::destroy(c.k);
    expect_clean_create(44100.0f);
}

// Above 2^25 Hz the three sample-rate lines cannot have their length: the
// warning on standard output, the size error on standard error, and the
// record works on with silence where those lines would be.
TEST(OutOfMemory, SampleRateAboveTheDataCap) {
    const float rate = 4e+07f;
    {
        Created c = create_under(rate, [] {});
        ASSERT_NE(c.k, nullptr);
        EXPECT_EQ(c.seen.out, std::string(constraining) + constraining + constraining);
        EXPECT_EQ(c.seen.err, std::string(size_error) + size_error + size_error);
        State* s = velquist_tilde::as_state(c.k);
        for (const Delay* d : {&s->m_delay_5, &s->m_delay_6, &s->m_delay_17}) EXPECT_EQ(d->memory, nullptr);
        expect_quiet_reset(c.k);
        expect_silent_without_input_path(c.k);
        std::mt19937 rng(5);
        EXPECT_TRUE(exercise(c.k, rng));
        kiv::destroy(c.k);
    }
    {
        alloc_seam::Guard guard;
        Created c = create_under(rate, [] { alloc_seam::fail_at_least(size_t{1} << 27); });
        ASSERT_NE(c.k, nullptr);
        EXPECT_EQ(c.seen.out, std::string(constraining) + constraining + constraining);
        const std::string line = std::string(out_of_memory) + size_error;
        EXPECT_EQ(c.seen.err, line + line + line);
        std::mt19937 rng(6);
        EXPECT_TRUE(exercise(c.k, rng));
        kiv::destroy(c.k);
    }
    expect_clean_create(44100.0f);
}

}  // namespace
}  // namespace robust
