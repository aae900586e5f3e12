// Over many floats: the announced size holds the text exactly, and the text
// reads back to every value at six significant digits.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "fake_params.h"
#include "kivlib.h"

namespace {

float from_bits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Values where the text form has its corners: whole numbers and the float
// just below each (which "%g" rounds up), powers of ten around the switch to
// exponent form, signed zeros, subnormals and the ends of the range.
std::vector<float> corner_values() {
    std::vector<float> v = {0.0f, -0.0f, FLT_MIN, -FLT_MIN, FLT_TRUE_MIN, -FLT_TRUE_MIN, FLT_MAX, -FLT_MAX,
                            0.9f, 0.75f, 300.0f, 0.123456789f, 1e-5f, 2e6f};
    const float wholes[] = {1.0f, 2.0f, 10.0f, 100.0f, 300.0f, 999999.0f, 1e6f, 1e7f, 16777216.0f};
    for (float w : wholes)
        for (float s : {w, -w}) v.insert(v.end(), {s, std::nextafter(s, 0.0f), std::nextafter(s, 2.0f * s)});
    for (int e = -46; e <= 39; ++e) {
        float p = std::pow(10.0f, static_cast<float>(e));
        if (!std::isfinite(p)) continue;
        v.insert(v.end(), {p, -p, std::nextafter(p, 0.0f), std::nextafter(p, INFINITY)});
    }
    for (uint32_t m = 1; m < 0x800000u; m = m * 3 + 1) v.push_back(from_bits(m));  // subnormals
    return v;
}

std::vector<float> random_values(size_t count) {
    std::mt19937 random(20261222u);
    std::vector<float> v;
    while (v.size() < count) {
        float f = from_bits(static_cast<uint32_t>(random()));
        if (std::isfinite(f)) v.push_back(f);
    }
    return v;
}

// Six parameters at a time, as many rounds as it takes to use every value.
void check_round_trips(const std::vector<float>& values) {
    FakeParams p(kernel_names());
    for (size_t start = 0; start < values.size(); start += p.values.size()) {
        for (size_t i = 0; i < p.values.size(); ++i) p.values[i] = values[(start + i) % values.size()];
        const std::vector<float> original = p.values;

        size_t size = kivlib_getstatesize(&p.header, FakeParams::get);
        char* buffer = static_cast<char*>(std::malloc(size));
        ASSERT_EQ(kivlib_getstate(&p.header, buffer, FakeParams::get), 0);
        ASSERT_EQ(std::strlen(buffer) + 1, size) << buffer;

        p.sets.clear();
        ASSERT_EQ(kivlib_setstate(&p.header, buffer, FakeParams::set), 0) << buffer;
        ASSERT_EQ(p.sets.size(), p.values.size()) << buffer;
        for (size_t i = 0; i < p.values.size(); ++i) {
            ASSERT_EQ(p.sets[i].first, static_cast<long>(i));
            ASSERT_EQ(six_digits(p.sets[i].second), six_digits(original[i]))
                << buffer << " parameter " << i << ": " << original[i] << " came back as " << p.sets[i].second;
        }
        std::free(buffer);
    }
}

TEST(SnapshotRoundTrip, CornerValues) { check_round_trips(corner_values()); }

TEST(SnapshotRoundTrip, RandomFiniteBitPatterns) { check_round_trips(random_values(120000)); }

}  // namespace
