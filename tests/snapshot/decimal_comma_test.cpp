// Under a locale with a decimal comma the text keeps its points, and reads
// back. Runs only where such a locale can be set (CTest builds one).
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "fake_params.h"
#include "kivlib.h"

namespace {

struct NumericLocale {
    explicit NumericLocale(const char* name) : set(name && std::setlocale(LC_NUMERIC, name)) {}
    ~NumericLocale() { std::setlocale(LC_NUMERIC, "C"); }
    bool set;
};

TEST(SnapshotDecimalComma, PointsAreKept) {
    NumericLocale locale(std::getenv("VELQUIST_COMMA_LOCALE"));
    if (!locale.set) GTEST_SKIP() << "no decimal-comma locale";
    char probe[8];
    std::snprintf(probe, sizeof probe, "%g", 0.5);
    ASSERT_STREQ(probe, "0,5");

    FakeParams p({"a", "b", "c"});
    p.values = {0.5f, 300.0f, 1.5e-05f};
    size_t size = kivlib_getstatesize(&p.header, FakeParams::get);
    std::string text(size, '\0');
    kivlib_getstate(&p.header, &text[0], FakeParams::get);
    EXPECT_STREQ(text.c_str(), R"({ "a": 0.5, "b": 300.0, "c": 1.5e-05 })");
    EXPECT_EQ(text.find('\0'), size - 1);

    p.values.assign(3, 0.0f);
    EXPECT_EQ(kivlib_setstate(&p.header, text.c_str(), FakeParams::set), 0);
    EXPECT_EQ(p.values, (std::vector<float>{0.5f, 300.0f, 1.5e-05f}));
}

}  // namespace
