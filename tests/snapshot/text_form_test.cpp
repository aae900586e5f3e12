// The text form and its size, through a stand-in record whose getter hands
// over any float unchanged.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "alloc_seam.h"
#include "fake_params.h"
#include "kivlib.h"

namespace {

// The text in a heap block of exactly the announced size.
std::string snapshot(FakeParams& p, size_t* size_out = nullptr) {
    size_t size = kivlib_getstatesize(&p.header, FakeParams::get);
    char* buffer = static_cast<char*>(std::malloc(size));
    EXPECT_EQ(kivlib_getstate(&p.header, buffer, FakeParams::get), 0);
    std::string text(buffer);
    std::free(buffer);
    EXPECT_EQ(text.size() + 1, size) << text;
    if (size_out) *size_out = size;
    return text;
}

TEST(SnapshotText, NoParametersIsEmptyObject) {
    FakeParams p({});
    size_t size = 0;
    EXPECT_EQ(snapshot(p, &size), "{}");
    EXPECT_EQ(size, 3u);
}

struct NumberCase {
    float value;
    const char* written;
};

TEST(SnapshotText, Numbers) {
    const NumberCase cases[] = {
        {0.5f, "0.5"},
        {300.0f, "300.0"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {-2.5f, "-2.5"},
        {1e-05f, "1e-05"},
        {2e+06f, "2e+06"},
        {0.0001f, "0.0001"},
        {123456.0f, "123456.0"},
        {1234567.0f, "1.23457e+06"},
        {0.99999994f, "1.0"},     // "%g" rounds up to a whole number
        {299.99997f, "300.0"},
        {-0.99999994f, "-1.0"},
        {999999.94f, "1e+06"},
        {1.0005f, "1.0005"},      // close above a whole number, keeps its point
        {FLT_MAX, "3.40282e+38"},
        {FLT_TRUE_MIN, "1.4013e-45"},
        {INFINITY, "inf.0"},      // never held by the kernel; sized all the same
        {NAN, "nan.0"},
    };
    for (const NumberCase& c : cases) {
        FakeParams p({"x"});
        p.values[0] = c.value;
        EXPECT_EQ(snapshot(p), std::string("{ \"x\": ") + c.written + " }");
    }
}

// Keys are escaped as they are written and unescaped by the reader, so a
// parameter with such a name gets its value back.
TEST(SnapshotText, KeyEscapesRoundTrip) {
    FakeParams p({"q\"uote", "back\\slash", "sl/ash", "b\bf\fn\nr\rt\t", "plain"});
    p.values = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    std::string text = snapshot(p);
    EXPECT_EQ(text,
              R"({ "q\"uote": 1.0, "back\\slash": 2.0, "sl\/ash": 3.0, "b\bf\fn\nr\rt\t": 4.0, "plain": 5.0 })");
    p.values.assign(5, 0.0f);
    EXPECT_EQ(kivlib_setstate(&p.header, text.c_str(), FakeParams::set), 0);
    EXPECT_EQ(p.values, (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f, 5.0f}));
}

// Every row of that name receives the value, in the order of the text.
TEST(SnapshotText, EveryMatchingRowIsSet) {
    FakeParams p({"a", "b", "a"});
    EXPECT_EQ(kivlib_setstate(&p.header, R"({"a": 1, "b": 2.5, "a": 3})", FakeParams::set), 0);
    const std::vector<std::pair<long, float>> expected = {{0, 1.0f}, {2, 1.0f}, {1, 2.5f}, {0, 3.0f}, {2, 3.0f}};
    EXPECT_EQ(p.sets, expected);
}

// Out of memory while the tree is built: the size still covers the full
// text (a later getstate may succeed), and getstate writes "{}" rather than
// a text missing some parameters.
TEST(SnapshotText, OutOfMemoryWhileBuilding) {
    FakeParams p(kernel_names());
    p.values = {0.9f, 0.5f, 0.5f, 0.75f, 300.0f, 0.99999994f};
    alloc_seam::Guard guard;
    alloc_seam::disarm();
    const std::string full = snapshot(p);
    const size_t full_size = full.size() + 1;
    alloc_seam::disarm();
    kivlib_getstatesize(&p.header, FakeParams::get);
    const long allocations = alloc_seam::seen();
    ASSERT_GE(allocations, 13);  // the object, and a value and a key for each member

    for (long n = 1; n <= allocations; ++n) {
        SCOPED_TRACE(n);
        alloc_seam::fail_nth(n);
        EXPECT_EQ(kivlib_getstatesize(&p.header, FakeParams::get), full_size);

        char* buffer = static_cast<char*>(std::malloc(full_size));
        alloc_seam::fail_nth(n);
        EXPECT_EQ(kivlib_getstate(&p.header, buffer, FakeParams::get), 0);
        alloc_seam::disarm();
        EXPECT_STREQ(buffer, "{}");
        std::free(buffer);
    }
}

}  // namespace
