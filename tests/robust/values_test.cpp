// Every kind of value where the kernel takes a number: the sample rate and
// block length of create, each parameter, bad parameter indices, block
// lengths and aliased vectors, and hundreds of parameter changes between
// two blocks. In the sanitizer tree the kernel is also checked for float
// conversions that overflow.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "kernel_support.h"

namespace robust {
using namespace kt;
namespace {

const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

// The values a patch can send: Pd makes 1e+39 an infinity, and a NaN of
// inf - inf.
const float hostile[] = {0.0f,   -0.0f,  -1.0f,    0.5f,      1.0f,    1.5f, 1e-30f, 1e-45f, 299.5f,
                         300.0f, 1e+30f, 3.4e+38f, -3.4e+38f, -1e+30f, inf,  -inf,   nan,    1000.0f};

std::string text_of(float v) {
    if (std::isnan(v)) return "nan";
    return std::to_string(v);
}

TEST(Values, SampleRatesAndBlockSizes) {
    const float rates[] = {0.0f,     -0.0f,  -1.0f,    -44100.0f, 1e-30f, 1e-45f, 1.5f,
                           44100.0f, 4e+07f, 3.4e+38f, -3.4e+38f, inf,    -inf,   nan};
    const long sizes[] = {64, 0, -1, 1, LONG_MAX, LONG_MIN};
    std::mt19937 rng(11);
    for (float rate : rates) {
        for (long vs : sizes) {
            // The capped rates take three 128 MiB blocks: once is enough.
            const int64_t cells = velquist_tilde::delay_size_for(velquist_tilde::delay_maxdelay_for_rate(rate));
            const bool capped = cells > kivlib_data_max_samples;
            if (capped && vs != 64) continue;
            SCOPED_TRACE("rate " + text_of(rate) + ", block size " + std::to_string(vs));
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            CommonState* k = kiv::create(rate, vs);
            const std::string err = testing::internal::GetCapturedStderr();
            const std::string out = testing::internal::GetCapturedStdout();
            ASSERT_NE(k, nullptr);
            const std::string warning = "warning: constraining [data] to < 256MB\n";
            const std::string size_error = "delay memory size error\n";
            EXPECT_EQ(out, capped ? warning + warning + warning : "");
            EXPECT_EQ(err, capped ? size_error + size_error + size_error : "");
            EXPECT_TRUE(exercise(k, rng));
            kiv::reset(k);
            EXPECT_TRUE(exercise(k, rng));
            kiv::destroy(k);
        }
    }
}

// The clamp of each parameter: NaN goes to bandwidth's minimum and to every
// other parameter's maximum; infinities to the nearer end.
float clamped(long index, float v) {
    const float top[param_count] = {0.9f, 1.0f, 1.0f, 1.0f, 300.0f, 1.0f};
    if (index == param::bandwidth) return !(v >= 0.0f) ? 0.0f : (v > 0.9f ? 0.9f : v);
    if (!(v <= top[index])) return top[index];
    return v < 0.0f ? 0.0f : v;
}

TEST(Values, EveryParameterTakesEveryValue) {
    CommonState* k = kiv::create(44100.0f, 64);
    ASSERT_NE(k, nullptr);
    Signal b(64);
    b.in1[0] = 1.0f;
    for (long index = 0; index < param_count; ++index) {
        for (float v : hostile) {
            kiv::setparameter(k, index, v, nullptr);
            float got = -7.0f;
            kiv::getparameter(k, index, &got);
            const float want = clamped(index, v);
            EXPECT_TRUE(got == want && std::signbit(got) == std::signbit(want))
                << kiv::getparametername(k, index) << " " << text_of(v) << " gave " << got;
            ASSERT_EQ(b.perform(k), 0);
            ASSERT_TRUE(outputs_bounded(b)) << kiv::getparametername(k, index) << " " << text_of(v);
        }
    }
    EXPECT_TRUE(state_finite(k, true));
    kiv::destroy(k);
}

TEST(Values, BadParameterIndices) {
    CommonState* k = kiv::create(44100.0f, 64);
    ASSERT_NE(k, nullptr);
    const float set[param_count] = {0.5f, 0.5f, 0.5f, 0.5f, 150.0f, 0.5f};
    for (long i = 0; i < param_count; ++i) kiv::setparameter(k, i, set[i], nullptr);
    for (long index : {-1L, param_count, param_count + 1, 1000L, LONG_MAX, LONG_MIN, static_cast<long>(INT_MAX) + 1}) {
        for (float v : hostile) kiv::setparameter(k, index, v, nullptr);
        float got = -7.0f;
        kiv::getparameter(k, index, &got);
        EXPECT_EQ(got, -7.0f) << index;
        EXPECT_EQ(kiv::getparametername(k, index), nullptr) << index;
        EXPECT_EQ(kiv::getparameterunits(k, index), nullptr) << index;
        EXPECT_EQ(kiv::getparametermin(k, index), 0.0f) << index;
        EXPECT_EQ(kiv::getparametermax(k, index), 0.0f) << index;
        EXPECT_EQ(kiv::getparameterhasminmax(k, index), 0) << index;
    }
    for (long i = 0; i < param_count; ++i) {
        float got = -7.0f;
        kiv::getparameter(k, i, &got);
        EXPECT_EQ(got, set[i]) << i;
    }
    kiv::destroy(k);
}

// A patch can send any number of messages between two blocks.
TEST(Values, HundredsOfChangesBetweenBlocks) {
    CommonState* k = kiv::create(44100.0f, 64);
    ASSERT_NE(k, nullptr);
    std::mt19937 rng(13);
    std::uniform_int_distribution<long> index(-2, 7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const float top[] = {0.9f, 1.0f, 1.0f, 1.0f, 300.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    Signal b(64);
    for (int block = 0; block < 3000; ++block) {
        for (int m = 0; m < 300; ++m) {
            const long i = index(rng);
            kiv::setparameter(k, i, hostile_value(rng, top[i + 2]), nullptr);
        }
        if (block % 500 == 499) kiv::reset(k);
        for (size_t i = 0; i < b.size(); ++i) b.in1[i] = noise(rng), b.in2[i] = noise(rng);
        ASSERT_EQ(b.perform(k), 0);
        ASSERT_TRUE(outputs_bounded(b)) << "block " << block;
        ASSERT_TRUE(state_finite(k, block % 250 == 0)) << "block " << block;
    }
    kiv::destroy(k);
}

// Block lengths from 0 up, and output vectors that are the input vectors,
// also crosswise: the kernel reads a sample's inputs before writing it.
TEST(Values, BlockLengthsAndAliasedVectors) {
    CommonState* k = kiv::create(44100.0f, 64);
    ASSERT_NE(k, nullptr);
    const float set[param_count] = {0.9f, 0.5f, 0.9f, 0.7f, 3.0f, 0.7f};
    for (long i = 0; i < param_count; ++i) kiv::setparameter(k, i, set[i], nullptr);
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> noise(-2.0f, 2.0f);
    for (long n : {0L, 1L, 2L, 3L, 4L, 5L, 63L, 64L, 65L, 4096L, 1L, -1L}) {
        for (int aliasing = 0; aliasing < 3; ++aliasing) {
            // At least one element each, so that no vector of an empty
            // block is a null pointer; a negative length processes nothing.
            const long cells = n > 0 ? n + 1 : 1;
            std::vector<float> a(cells), c(cells);
            for (long i = 0; i < n; ++i) a[i] = noise(rng), c[i] = noise(rng);
            float* ins[] = {a.data(), c.data()};
            float* straight[] = {a.data(), c.data()};
            float* crossed[] = {c.data(), a.data()};
            std::vector<float> o1(cells, 5.0f), o2(cells, 5.0f);
            float* separate[] = {o1.data(), o2.data()};
            float** outs = aliasing == 0 ? separate : aliasing == 1 ? straight : crossed;
            ASSERT_EQ(kiv::perform(k, ins, 2, outs, 2, n), 0);
            for (long i = 0; i < n; ++i) {
                ASSERT_TRUE(outs[0][i] >= -1.0f && outs[0][i] <= 1.0f) << n << " " << aliasing << " " << i;
                ASSERT_TRUE(outs[1][i] >= -1.0f && outs[1][i] <= 1.0f) << n << " " << aliasing << " " << i;
            }
            // Nothing past the block is written.
            if (aliasing == 0) {
                EXPECT_EQ(o1[cells - 1], 5.0f) << n;
                EXPECT_EQ(o2[cells - 1], 5.0f) << n;
            }
            EXPECT_EQ(velquist_tilde::as_state(k)->vectorsize, n);
        }
    }
    EXPECT_TRUE(state_finite(k, true));
    kiv::destroy(k);
}

// A missing vector (a machine that failed to give one) stops the kernel
// until a reset, and nothing is touched meanwhile.
TEST(Values, MissingVectorsUntilReset) {
    for (int missing = 0; missing < 4; ++missing) {
        CommonState* k = kiv::create(44100.0f, 64);
        ASSERT_NE(k, nullptr);
        kiv::setparameter(k, param::wet, 0.5f, nullptr);
        Signal b(64);
        std::fill(b.out1.begin(), b.out1.end(), 7.0f);
        std::fill(b.out2.begin(), b.out2.end(), 7.0f);
        float* ins[] = {b.in1.data(), b.in2.data()};
        float* outs[] = {b.out1.data(), b.out2.data()};
        if (missing < 2)
            ins[missing] = nullptr;
        else
            outs[missing - 2] = nullptr;
        EXPECT_EQ(kiv::perform(k, ins, 2, outs, 2, 64), 101);
        EXPECT_EQ(b.perform(k), 101);
        EXPECT_TRUE(outputs_near(b, 7.0f, 0.0f));
        kiv::reset(k);
        EXPECT_EQ(b.perform(k), 0);
        EXPECT_TRUE(outputs_near(b, 0.0f, 0.0f));
        kiv::destroy(k);
    }
}

}  // namespace
}  // namespace robust
