// The six parameters: clamps, read-back, bad indices and the metadata rows.
#include <climits>
#include <limits>

#include "kernel_support.h"

namespace kt {
namespace {

const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

// Indexed by parameter number, so the order must follow the numbers; it lets the tests look at the
// fields without going through getparameter.
float State::*const fields[param_count] = {&State::m_bandwidth, &State::m_damp,     &State::m_decay,
                                 &State::m_diff,      &State::m_predelay, &State::m_wet};

struct ClampRow {
    long index;
    float value;
    float stored;
};

// A NaN ends at the upper bound, 1 or 300, except for bandwidth, where it becomes 0. Minus zero
// counts as inside the range and keeps its sign. 0.90000004f and 1.0000001f are the next floats
// above 0.9f and 1, so the clamp has to be exact, and 1e-45f, the smallest positive float, must
// not be flushed to zero.
const ClampRow clamp_rows[] = {
    {bandwidth, 0.95f, 0.9f},     {bandwidth, 0.9f, 0.9f},        {bandwidth, -1.0f, 0.0f},     {bandwidth, 0.45f, 0.45f},
    {bandwidth, nan, 0.0f},       {bandwidth, inf, 0.9f},         {bandwidth, -inf, 0.0f},      {bandwidth, 1e-45f, 1e-45f},
    {bandwidth, -0.0f, -0.0f},    {bandwidth, 0.90000004f, 0.9f}, {damp, 0.3f, 0.3f},      {damp, 1.5f, 1.0f},
    {damp, nan, 1.0f},       {damp, -2.0f, 0.0f},       {damp, inf, 1.0f},       {damp, -inf, 0.0f},
    {decay, 1.0f, 1.0f},      {decay, 1.5f, 1.0f},        {decay, -0.25f, 0.0f},    {decay, nan, 1.0f},
    {decay, 1.0000001f, 1.0f}, {diff, 0.625f, 0.625f},   {diff, nan, 1.0f},       {diff, 7.0f, 1.0f},
    {diff, -1e-30f, 0.0f},   {diff, -0.0f, -0.0f},      {predelay, 1000.0f, 300.0f}, {predelay, -5.0f, 0.0f},
    {predelay, 299.5f, 299.5f},  {predelay, 300.0f, 300.0f},    {predelay, nan, 300.0f},     {predelay, inf, 300.0f},
    {predelay, -inf, 0.0f},      {predelay, 10.25f, 10.25f},    {wet, 0.5f, 0.5f},      {wet, nan, 1.0f},
    {wet, 2.0f, 1.0f},      {wet, -0.5f, 0.0f},       {wet, 1.0f, 1.0f},      {wet, 0.0f, 0.0f},
};

TEST(SetParameter, ClampsToTheRangeAndStoresInItsOwnField) {
    for (const ClampRow& r : clamp_rows) {
        // A fresh record for each row, so the five other fields are known to be 0 and a value that
        // lands in the wrong one shows up.
        Kernel k(44100.0f);
        k.set(r.index, r.value);
        EXPECT_EQ(bits(k.get(r.index)), bits(r.stored)) << "index " << r.index << " value " << r.value;
        for (long i = 0; i < param_count; ++i) {
            const float field = k.s()->*fields[i];
            EXPECT_EQ(bits(field), bits(i == r.index ? r.stored : 0.0f))
                << "index " << r.index << " value " << r.value << " field " << i;
        }
    }
}

TEST(SetParameter, BadIndexChangesNothing) {
    const long bad[] = {param_count, param_count + 1, -1, -6, LONG_MAX, LONG_MIN};
    for (long index : bad) {
        Kernel k(44100.0f);
        // Six different values, 0.125 to 0.75, all inside their ranges, so that no clamp makes two
        // fields alike and a mix-up is seen.
        for (long i = 0; i < param_count; ++i) k.set(i, 0.125f * static_cast<float>(i + 1));
        const State before = *k.s();
        k.set(index, 0.5f);
        for (long i = 0; i < param_count; ++i) EXPECT_EQ(k.s()->*fields[i], before.*fields[i]) << index;
        EXPECT_EQ(k.s()->m_phase, before.m_phase);
        EXPECT_EQ(k.s()->error_code, 0);

        float value = -7.5f;
        kiv::getparameter(k.k, index, &value);
        // A bad index leaves the caller's variable as it was, so whoever reads it must set it
        // beforehand.
        EXPECT_EQ(value, -7.5f) << index;
    }
}

TEST(Parameters, StartAtZeroAndResetBackToZero) {
    Kernel k(44100.0f);
    for (long i = 0; i < param_count; ++i) EXPECT_EQ(bits(k.get(i)), bits(0.0f));
    for (long i = 0; i < param_count; ++i) k.set(i, 0.5f);
    kiv::reset(k.k);
    for (long i = 0; i < param_count; ++i) EXPECT_EQ(bits(k.get(i)), bits(0.0f)) << i;
    // The rows keep the value at creation.
    for (long i = 0; i < param_count; ++i) k.set(i, 0.5f);
    for (long i = 0; i < param_count; ++i) EXPECT_EQ(k.k->params[i].initialvalue, 0.0f);
}

// A value set between two blocks applies from the next block's first sample.
TEST(Parameters, ApplyFromTheNextBlock) {
    Kernel k(44100.0f);
    Signal sig(128);
    ASSERT_EQ(perform_span(k.k, sig, 0, 64), 0);
    // wet is still 0 and the input silent, so this block ends in 0; sample 64 below, the first
    // after the change, is already 0.5 * 0.70707, about 0.3535.
    EXPECT_EQ(sig.out1[63], 0.0f);
    k.set(wet, 0.5f);
    ASSERT_EQ(perform_span(k.k, sig, 64, 64), 0);
    EXPECT_EQ(sig.out1[64], 0.5f * 0.70707f);
}

TEST(Metadata, RowsDescribeTheSixParameters) {
    struct Row {
        const char* name;
        float max;
    };
    const Row rows[param_count] = {{"bandwidth", 0.9f}, {"damp", 1.0f},      {"decay", 1.0f},
                         {"diff", 1.0f},      {"predelay", 300.0f}, {"wet", 1.0f}};
    Kernel k(44100.0f);
    for (long i = 0; i < param_count; ++i) {
        EXPECT_STREQ(kiv::getparametername(k.k, i), rows[i].name) << i;
        EXPECT_EQ(kiv::getparametermin(k.k, i), 0.0f) << i;
        EXPECT_EQ(kiv::getparametermax(k.k, i), rows[i].max) << i;
        EXPECT_EQ(kiv::getparameterhasminmax(k.k, i), 1) << i;
        const char* units = kiv::getparameterunits(k.k, i);
        // Fatal, because null is the answer for a bad index, not for a valid one.
        ASSERT_NE(units, nullptr) << i;
        EXPECT_STREQ(units, "") << i;

        const ParamInfo& p = k.k->params[i];
        EXPECT_EQ(p.initialvalue, 0.0f);
        EXPECT_EQ(p.reservedref, nullptr);
        EXPECT_EQ(p.hasaltminmax, 0);
        EXPECT_EQ(p.altmin, 0.0f);
        EXPECT_EQ(p.altmax, 1.0f);
        EXPECT_EQ(p.reservedint, 0);
        EXPECT_EQ(p.reservedfloat, 0.0f);
    }
}

// A 0 from getparametermin is also what the valid rows give, so a caller has to tell a bad index
// by the null name or by getparameterhasminmax.
TEST(Metadata, BadIndexGivesNullOrZero) {
    Kernel k(44100.0f);
    for (long index : {param_count, param_count + 1, -1L, LONG_MAX, LONG_MIN}) {
        EXPECT_EQ(kiv::getparametername(k.k, index), nullptr) << index;
        EXPECT_EQ(kiv::getparametermin(k.k, index), 0.0f) << index;
        EXPECT_EQ(kiv::getparametermax(k.k, index), 0.0f) << index;
        EXPECT_EQ(kiv::getparameterhasminmax(k.k, index), 0) << index;
        EXPECT_EQ(kiv::getparameterunits(k.k, index), nullptr) << index;
    }
}

// The queries go by the header's count and table, not by the constant.
TEST(Metadata, FollowsTheHeadersTable) {
    Kernel k(44100.0f);
    // With a count of 3 the valid indices end at 2: decay is the last one, and diff, at 3, is
    // treated as a bad index.
    k.k->numparams = 3;  // bandwidth, damp and decay
    EXPECT_STREQ(kiv::getparametername(k.k, decay), "decay");
    EXPECT_EQ(kiv::getparametername(k.k, diff), nullptr);
    EXPECT_EQ(kiv::getparametermax(k.k, predelay), 0.0f);
    // The full count has to be back before predelay, at 4, can be asked for again.
    k.k->numparams = param_count;
    // Written straight into the row, so the 123 below shows that the query reads the table at the
    // time of the call and not a built-in 300.
    k.k->params[predelay].max = 123.0f;
    EXPECT_EQ(kiv::getparametermax(k.k, predelay), 123.0f);
}

}  // namespace
}  // namespace kt
