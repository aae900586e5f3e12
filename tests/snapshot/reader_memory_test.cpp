// The reader under memory failures: a text is taken whole or refused whole,
// whichever allocation fails, and nothing leaks (the sanitizer tree checks).
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "_ext.h"
#include "alloc_seam.h"
#include "fake_params.h"
#include "kivlib.h"
#include "params.h"

namespace kiv = velquist_tilde::kiv_exported;
namespace param = velquist_tilde::param;

namespace {

using Values = std::array<float, param::count>;

Values get_all(CommonState* k) {
    Values v{};
    for (long i = 0; i < param::count; ++i) kiv::getparameter(k, i, &v[i]);
    return v;
}

TEST(SnapshotReaderMemory, FailedAllocationRefusesTheText) {
    const char* texts[] = {
        R"({"bandwidth": 0.1, "damp": 0.2, "decay": 0.3, "diff": 0.4, "predelay": 5, "wet": 0.6})",
        R"({"wet": [1, [2, "s"], {"a": "b", "c": []}], "damp": 0.2, "s": "str", "o": {}})",
        R"([{"wet": 0.5}, "x", [[]]])",
        R"("just a string")",
    };
    CommonState* k = kiv::create(44100.0f, 64);
    ASSERT_NE(k, nullptr);
    alloc_seam::Guard guard;
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        alloc_seam::disarm();
        ASSERT_EQ(kiv::setstate(k, text), 0);
        const long allocations = alloc_seam::seen();
        for (long n = 1; n <= allocations; ++n) {
            SCOPED_TRACE(n);
            kiv::reset(k);
            alloc_seam::fail_nth(n);
            short result = kiv::setstate(k, text);
            alloc_seam::disarm();
            EXPECT_EQ(result, 1);
            EXPECT_EQ(get_all(k), Values{});
        }
    }
    kiv::destroy(k);
}

std::string repeated(const std::string& open, const std::string& item, const std::string& separator, int count,
                     const std::string& close) {
    std::string text = open;
    for (int i = 0; i < count; ++i) text += (i ? separator : "") + item;
    return text + close;
}

// The reader's storage for members, elements and strings comes from the one
// block reserved before parsing, even for the texts that need the most of it
// for their length: the heap sees that block and one block for each value.
TEST(SnapshotReaderMemory, ReserveCoversDenseTexts) {
    struct Dense {
        std::string text;
        long values;
    };
    const Dense cases[] = {
        {repeated("{", R"("":0)", ",", 1000, "}"), 1001},
        {repeated("[", R"("")", ",", 1000, "]"), 1001},
        {repeated("[", "[]", ",", 1000, "]"), 1001},
        {std::string(500, '[') + "0" + std::string(500, ']'), 501},
        {std::string(500, '[') + std::string(500, ']'), 500},
        {repeated("{", R"("\u20ac":"\ud83d\ude00")", ",", 300, "}"), 301},
        {repeated("[", R"({"":[""]})", ",", 300, "]"), 901},
    };
    FakeParams p({"x"});
    alloc_seam::Guard guard;
    for (const Dense& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        alloc_seam::disarm();
        EXPECT_EQ(kivlib_setstate(&p.header, c.text.c_str(), FakeParams::set), 0);
        EXPECT_EQ(alloc_seam::seen(), 1 + c.values);
    }
}

}  // namespace
