/*
 * Sends a single impulse of 0.5 through a new kernel at 44100 Hz and checks by exact equality when
 * it first comes out and how it dies away.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "_ext.h"

namespace kiv = velquist_tilde::kiv_exported;

TEST(KernelImpulse, ArrivesAtSample906) {
    CommonState* k = kiv::create(44100.0f, 64);
    ASSERT_NE(k, nullptr);
    kiv::setparameter(k, 0, 0.9f, nullptr);
    kiv::setparameter(k, 5, 1.0f, nullptr);
    const long n = 1024;
    std::vector<float> in1(n, 0.0f), in2(n, 0.0f), o1(n), o2(n);
    in1[0] = 0.5f;
    float* ins[] = {in1.data(), in2.data()};
    float* outs[] = {o1.data(), o2.data()};
    ASSERT_EQ(kiv::perform(k, ins, 2, outs, 2, n), 0);
    for (long i = 0; i < 906; ++i) ASSERT_EQ(o1[i], 0.0f) << i;
    EXPECT_EQ(o1[906], 0.9f * (0.5f * 1.303f));
    // The tail flips its sign and shrinks by 0.9 at each sample.
    for (long i = 907; i < 1024; ++i) ASSERT_EQ(o1[i], -(0.9f * o1[i - 1])) << i;
    for (long i = 0; i < n; ++i) ASSERT_EQ(o1[i], o2[i]) << i;
    kiv::destroy(k);
}
