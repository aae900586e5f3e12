// The delay line: size rule, first and later resets, the clamped reads,
// the head, release, and lines that got no memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "alloc_seam.h"
#include "delay.h"

using velquist_tilde::Delay;
using velquist_tilde::delay_advance;
using velquist_tilde::delay_maxdelay_for_rate;
using velquist_tilde::delay_read_interpolated;
using velquist_tilde::delay_read_truncated;
using velquist_tilde::delay_release;
using velquist_tilde::delay_reset;
using velquist_tilde::delay_size_for;
using velquist_tilde::delay_write;

// The binary is linked with --wrap=kivlib_data_setcursor: the object a
// released line stores its cursor into is freed right after, so the call
// itself is what can be checked.
extern "C" void __real_kivlib_data_setcursor(DataObject* object, int32_t position);

namespace {
struct CursorCall {
    DataObject* object;
    int32_t position;
    int calls;
} cursor_call;
}  // namespace

extern "C" void __wrap_kivlib_data_setcursor(DataObject* object, int32_t position) {
    cursor_call = {object, position, cursor_call.calls + 1};
    __real_kivlib_data_setcursor(object, position);
}

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The value written at sample k: distinct over 8191 consecutive samples and
// exact as a float.
float value_at(int k) { return static_cast<float>((k * 37) % 8191 + 1); }

struct Line {
    Delay d{};
    explicit Line(int32_t maxdelay) { delay_reset(&d, "m_delay_4", maxdelay); }
    ~Line() { delay_release(&d); }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // Writes samples 0 to n - 1 as the sample loop does.
    void run(int n) {
        for (int k = 0; k < n; ++k) {
            delay_write(&d, value_at(k));
            delay_advance(&d);
        }
    }
    int first_nonzero() const {
        for (int i = 0; i < d.size; ++i)
            if (d.memory[i] != 0.0f) return i;
        return -1;
    }
};

TEST(Delay, SizeIsTheSmallestPowerOfTwoNotBelowMaxdelayAndTwo) {
    const struct { int32_t maxdelay, size; } cases[] = {
        {INT32_MIN, 2}, {-1, 2},       {0, 2},          {1, 2},          {2, 2},
        {3, 4},         {1800, 2048},  {2048, 2048},    {2049, 4096},    {44100, 65536},
        {4453, 8192},   {1 << 30, 1 << 30},
    };
    for (const auto& c : cases) EXPECT_EQ(delay_size_for(c.maxdelay), c.size) << c.maxdelay;
}

TEST(Delay, FirstResetSizesAFreshDataObject) {
    for (int32_t maxdelay : {0, 1, 3, 1800, 44100}) {
        Line line(maxdelay);
        const Delay& d = line.d;
        const int32_t size = delay_size_for(maxdelay);
        ASSERT_NE(d.dataRef, nullptr);
        ASSERT_NE(d.memory, nullptr);
        EXPECT_EQ(d.memory, d.dataRef->data);
        EXPECT_EQ(d.dataRef->dim, size);
        EXPECT_EQ(d.dataRef->channels, 1);
        EXPECT_EQ(d.size, size);
        EXPECT_EQ(d.wrap, size - 1);
        EXPECT_EQ(d.maxdelay, maxdelay);
        EXPECT_EQ(d.reader, 0);
        EXPECT_EQ(d.writer, 0);
        EXPECT_EQ(line.first_nonzero(), -1);
    }
}

TEST(Delay, MaxdelayForRateIsDefinedForEveryRate) {
    const struct { float rate; int32_t maxdelay; } cases[] = {
        {44100.0f, 44100}, {44100.9f, 44100}, {0.5f, 0},          {-0.5f, 0},
        {-3.7f, -3},       {nan_value, 0},    {inf, 1 << 30},     {-inf, INT32_MIN},
        {3e9f, 1 << 30},   {1073741824.0f, 1 << 30}, {-3e9f, INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(delay_maxdelay_for_rate(c.rate), c.maxdelay) << c.rate;

    // A negative max delay still gives a line that reads inside its cells.
    Line line(delay_maxdelay_for_rate(-inf));
    ASSERT_NE(line.d.memory, nullptr);
    line.run(5);
    for (float d : {0.0f, 1.0f, 100.0f, nan_value, inf})
        EXPECT_TRUE(std::isfinite(delay_read_interpolated(&line.d, d) + delay_read_truncated(&line.d, d)));
}

// After `samples` samples, the read at delay d gives older + (newer - older)
// x weight, where older is the value written `back` samples earlier and
// newer the one after it; a weight of 0 means exactly the older value.
TEST(Delay, ReadsAreClampedAndCountBackFromTheHead) {
    const struct { int32_t maxdelay; int samples; bool interpolated; float d; int back; float weight; } cases[] = {
        {300, 1000, false, 141.5f, 142, 0.0f},
        {300, 1030, false, 141.5f, 142, 0.0f},  // across the end of the cells
        {4453, 10000, false, 4452.5f, 4453, 0.0f},
        {4453, 8200, false, 4452.5f, 4453, 0.0f},
        {4453, 8200, false, 9999.0f, 4453, 0.0f},
        {300, 1000, true, 10.25f, 11, 0.75f},
        {300, 1030, true, 6.5f, 7, 0.5f},  // the newer cell lies past the mask
        {300, 1000, true, 17.0f, 17, 0.0f},
        {300, 1000, true, 500.0f, 300, 0.0f},
        {300, 1000, true, inf, 300, 0.0f},
        {300, 1000, true, 0.0f, 1, 0.0f},
        {300, 1000, true, 0.5f, 1, 0.0f},
        {300, 1000, true, -7.0f, 1, 0.0f},
        {300, 1000, false, -inf, 1, 0.0f},
        {300, 1000, true, nan_value, 1, 0.0f},
        {300, 1000, false, nan_value, 1, 0.0f},
    };
    for (const auto& c : cases) {
        Line line(c.maxdelay);
        line.run(c.samples);
        const float older = value_at(c.samples - c.back);
        const float newer = value_at(c.samples - c.back + 1);
        const float expected = c.weight == 0.0f ? older : older + (newer - older) * c.weight;
        const float got = c.interpolated ? delay_read_interpolated(&line.d, c.d) : delay_read_truncated(&line.d, c.d);
        EXPECT_EQ(got, expected) << (c.interpolated ? "interpolated " : "truncated ") << c.d << " on maxdelay "
                                 << c.maxdelay << " after " << c.samples;
    }
}

// Only on the first sample after a reset may a delay below 1 reach the
// head's own cell, as it was before this sample's write.
TEST(Delay, LowerBoundIsZeroOnlyOnTheFirstSampleAfterAReset) {
    Line line(300);
    for (int round = 0; round < 2; ++round) {
        Delay& d = line.d;
        ASSERT_EQ(d.reader, 0);
        d.memory[d.wrap] = 4.0f;  // a, one sample back
        d.memory[0] = 2.0f;       // b, the head
        EXPECT_EQ(delay_read_interpolated(&d, 0.25f), 4.0f + (2.0f - 4.0f) * 0.75f);
        EXPECT_EQ(delay_read_interpolated(&d, 0.0f), 2.0f);
        EXPECT_EQ(delay_read_truncated(&d, 0.25f), 4.0f);
        delay_write(&d, 9.0f);
        delay_advance(&d);
        EXPECT_EQ(delay_read_interpolated(&d, 0.25f), 9.0f);
        EXPECT_EQ(delay_read_interpolated(&d, 0.0f), 9.0f);
        line.run(700);
        delay_reset(&d, "m_delay_4", 300);
    }
}

TEST(Delay, HeadWrapsByComparisonWithTheSize) {
    Line line(3);
    Delay& d = line.d;
    ASSERT_EQ(d.size, 4);
    const struct { int32_t from, to; } cases[] = {{0, 1}, {2, 3}, {3, 0}, {7, 0}};
    for (const auto& c : cases) {
        d.reader = c.from;
        d.writer = 2;
        delay_advance(&d);
        EXPECT_EQ(d.reader, c.to) << c.from;
        EXPECT_EQ(d.writer, 2);
    }
    d.reader = 1;
    delay_write(&d, 5.0f);
    EXPECT_EQ(d.memory[1], 5.0f);
    EXPECT_EQ(d.writer, 1);
}

// A value that is not finite would poison the tank; the line stores 0.0.
TEST(Delay, WriteStoresOnlyFiniteValues) {
    Line line(8);
    const float values[] = {nan_value, inf, -inf, -0.0f, 1e-40f, 3.0f};
    for (float x : values) {
        delay_write(&line.d, x);
        const float stored = line.d.memory[line.d.writer];
        EXPECT_EQ(stored, std::isfinite(x) ? x : 0.0f) << x;
        delay_advance(&line.d);
    }
}

TEST(Delay, LaterResetClearsAndRewindsButKeepsTheSize) {
    Line line(1800);
    line.run(3000);
    float* memory = line.d.memory;
    CaptureStdout();
    CaptureStderr();
    delay_reset(&line.d, "m_delay_5", 44100);
    const std::string err = GetCapturedStderr();
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(out + err, "");
    EXPECT_EQ(line.d.memory, memory);
    EXPECT_EQ(line.d.size, 2048);
    EXPECT_EQ(line.d.wrap, 2047);
    EXPECT_EQ(line.d.maxdelay, 1800);
    EXPECT_EQ(line.d.reader, 0);
    EXPECT_EQ(line.d.writer, 0);
    EXPECT_EQ(line.first_nonzero(), -1);
}

TEST(Delay, ReleaseStoresTheWriterAsTheCursorOnce) {
    for (int samples : {0, 777, 2050}) {
        Delay d{};
        delay_reset(&d, "m_delay_4", 1800);
        for (int k = 0; k < samples; ++k) {
            delay_write(&d, 1.0f);
            delay_advance(&d);
        }
        const int32_t writer = d.writer;
        DataObject* object = d.dataRef;
        cursor_call = {};
        delay_release(&d);
        EXPECT_EQ(cursor_call.calls, 1);
        EXPECT_EQ(cursor_call.object, object);
        EXPECT_EQ(cursor_call.position, writer) << samples;
        EXPECT_EQ(writer, samples == 0 ? 0 : (samples - 1) % 2048);
        delay_release(&d);
        EXPECT_EQ(cursor_call.calls, 1);
    }
    Delay never_reset{};
    cursor_call = {};
    delay_release(&never_reset);
    EXPECT_EQ(cursor_call.calls, 0);
}

// Lines that got no cells: silent, never written, read or cleared through
// the missing block (the sanitizers watch), and healed by a later reset
// only when there was no data object at all.
TEST(Delay, LineWithoutMemoryReadsSilenceAndSurvives) {
    const std::string oom = "allocating [data]: out of memory\n";
    const struct {
        const char* what;
        int32_t maxdelay;
        void (*arm)();
        const char* err;
        const char* out;
        bool has_object;
    } cases[] = {
        {"no data object", 1800, [] { alloc_seam::fail_nth(1); }, "failed to acquire data\n", "", false},
        {"fallback storage", 1800, [] { alloc_seam::fail_at_least(2048 * 4); },
         "allocating [data]: out of memory\ndelay memory size error\n", "", true},
        {"no storage", 1800, [] { alloc_seam::fail_from(2); },
         "allocating [data]: out of memory\nallocating [data]: out of memory\n"
         "allocating [data]: out of memory\ndelay memory size error\n",
         "", true},
        {"capped storage", 1 << 30, [] {}, "delay memory size error\n", "warning: constraining [data] to < 256MB\n",
         true},
    };
    for (const auto& c : cases) {
        Delay d{};
        CaptureStdout();
        CaptureStderr();
        {
            alloc_seam::Guard guard;
            c.arm();
            delay_reset(&d, "m_delay_4", c.maxdelay);
        }
        const std::string err = GetCapturedStderr();
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(err, c.err) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_EQ(d.memory, nullptr) << c.what;
        EXPECT_EQ(d.dataRef != nullptr, c.has_object) << c.what;
        for (int k = 0; k < 3000; ++k) {
            for (float delay : {0.0f, 0.25f, 141.5f, 1800.0f, 1e9f})
                ASSERT_EQ(delay_read_interpolated(&d, delay) + delay_read_truncated(&d, delay), 0.0f) << c.what;
            delay_write(&d, 1.0f);
            delay_advance(&d);
        }

        delay_reset(&d, "m_delay_4", c.maxdelay);
        EXPECT_EQ(d.reader, 0) << c.what;
        EXPECT_EQ(d.writer, 0) << c.what;
        if (c.has_object) {
            EXPECT_EQ(d.memory, nullptr) << c.what;
        } else {
            ASSERT_NE(d.memory, nullptr) << c.what;
            EXPECT_EQ(d.size, 2048);
        }
        delay_release(&d);
        delay_release(&d);
    }
}

}  // namespace
