// The snapshot through the real kernel: its six parameters, its clamps.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "_ext.h"
#include "params.h"

namespace kiv = velquist_tilde::kiv_exported;
namespace param = velquist_tilde::param;

namespace {

using Values = std::array<float, param::count>;

// By index: bandwidth, damp, decay, diff, predelay, wet.
const Values worked = {0.9f, 0.5f, 0.5f, 0.75f, 300.0f, 1.0f};

class KernelSnapshot : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(k = kiv::create(44100.0f, 64), nullptr); }
    void TearDown() override { kiv::destroy(k); }

    void set_all(const Values& v) {
        for (long i = 0; i < param::count; ++i) kiv::setparameter(k, i, v[i], nullptr);
    }
    Values get_all() {
        Values v{};
        for (long i = 0; i < param::count; ++i) kiv::getparameter(k, i, &v[i]);
        return v;
    }
    // The text in a buffer of exactly the announced size, so that a sanitizer
    // sees any byte written past it.
    std::string text() {
        size_t size = kiv::getstatesize(k);
        std::vector<char> buffer(size);
        EXPECT_EQ(kiv::getstate(k, buffer.data()), 0);
        std::string s(buffer.data());
        EXPECT_EQ(s.size() + 1, size);
        return s;
    }

    CommonState* k = nullptr;
};

TEST_F(KernelSnapshot, WorkedExampleAndAllZeros) {
    set_all(worked);
    EXPECT_EQ(kiv::getstatesize(k), 93u);
    EXPECT_EQ(text(),
              R"({ "bandwidth": 0.9, "damp": 0.5, "decay": 0.5, "diff": 0.75, "predelay": 300.0, "wet": 1.0 })");

    kiv::reset(k);
    EXPECT_EQ(kiv::getstatesize(k), 90u);
    EXPECT_EQ(text(), R"({ "bandwidth": 0.0, "damp": 0.0, "decay": 0.0, "diff": 0.0, "predelay": 0.0, "wet": 0.0 })");
}

struct SetCase {
    const char* text;
    short result;
    Values after;
};

// The values v with some of them changed: (index, value) pairs.
Values with(Values v, std::initializer_list<std::pair<long, float>> changes) {
    for (const auto& c : changes) v[c.first] = c.second;
    return v;
}

// Each case starts from the worked values, so "unchanged" is visible.
TEST_F(KernelSnapshot, SetState) {
    const Values w = worked;
    const SetCase cases[] = {
        {R"({"wet": 0.25})", 0, with(w, {{param::wet, 0.25f}})},
        {R"({"wet": 2})", 0, with(w, {{param::wet, 1.0f}})},                // integer, clamped
        {R"({"predelay": -1e400})", 0, with(w, {{param::predelay, 0.0f}})},  // beyond double
        {R"({"bandwidth": 1e39})", 0, with(w, {{param::bandwidth, 0.9f}})},  // beyond float
        {R"({"damp": 0, "decay": 0.125, "diff": 1})", 0,
         with(w, {{param::damp, 0.0f}, {param::decay, 0.125f}, {param::diff, 1.0f}})},
        {R"({"wet": 0.2, "wet": 0.3})", 0, with(w, {{param::wet, 0.3f}})},
        {R"({"Wet": 0.5})", 0, w},
        {R"({"wet": "0.5"})", 0, w},
        {R"({"wet": true})", 0, w},
        {R"({"wet": false, "damp": null})", 0, w},
        {R"({"wet": [0.5], "damp": {"x": 0}})", 0, w},
        {R"({"gain": 0.5})", 0, w},
        {R"({})", 0, w},
        {R"([0.5])", 0, w},
        {R"(0.5)", 0, w},
        {R"({wet: 1})", 1, w},
        {R"({"wet": 0.5)", 1, w},
        {R"({"wet": 0.5} x)", 1, w},
        {"", 1, w},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.text);
        set_all(worked);
        EXPECT_EQ(kiv::setstate(k, c.text), c.result);
        EXPECT_EQ(get_all(), c.after);
    }
}

TEST_F(KernelSnapshot, RoundTripKeepsSixDigits) {
    set_all({0.123456789f, 0.987654321f, 0.5f, 1e-5f, 299.99997f, 0.99999994f});
    std::string saved = text();
    kiv::reset(k);
    EXPECT_EQ(kiv::setstate(k, saved.c_str()), 0);
    EXPECT_EQ(get_all(), (Values{0.123457f, 0.987654f, 0.5f, 1e-5f, 300.0f, 1.0f}));
}

}  // namespace
