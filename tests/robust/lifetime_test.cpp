// Long life: many create/destroy cycles and rebuilds of one instance must
// not grow the process's memory, and the running kernel (blocks, resets,
// parameter changes) must not allocate at all.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include "alloc_seam.h"
#include "kernel_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define ROBUST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ROBUST_ASAN 1
#endif
#endif
#ifdef ROBUST_ASAN
// From the sanitizer runtime (its header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace robust {
using namespace kt;
namespace {

// Bytes the heap has handed out and not got back.
size_t heap_in_use() {
#ifdef ROBUST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

long resident_bytes() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

// Blocks handed back and out again may be split differently, so the heap's
// count wanders by a few hundred bytes; one lost data object per cycle
// would add 32 kB over a thousand, one lost delay line far more.
constexpr size_t heap_slack = 4096;

// The sanitizer's quarantine holds freed blocks back from reuse, so the
// resident size there says nothing about leaks; its leak check does.
constexpr long resident_slack = 8L << 20;

void one_life(float rate, std::mt19937& rng) {
    CommonState* k = kiv::create(rate, 64);
    ASSERT_NE(k, nullptr);
    kiv::setparameter(k, param::wet, 0.5f, nullptr);
    Signal b(64);
    b.in1[0] = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
    ASSERT_EQ(b.perform(k), 0);
    kiv::destroy(k);
}

TEST(Lifetime, ThousandCreateDestroyCycles) {
    std::mt19937 rng(31);
    for (int i = 0; i < 10; ++i) one_life(44100.0f, rng);
    const size_t heap_before = heap_in_use();
    const long resident_before = resident_bytes();
    for (int i = 0; i < 1000; ++i) {
        one_life(44100.0f, rng);
        if (HasFatalFailure()) return;
    }
    EXPECT_LE(heap_in_use(), heap_before + heap_slack);
#ifndef ROBUST_ASAN
    EXPECT_LE(resident_bytes(), resident_before + resident_slack);
#else
    (void)resident_before;
#endif
}

// What the Pd object does on "pdsr": destroy the kernel, create one for
// the new rate. One instance, rebuilt again and again while it runs.
TEST(Lifetime, HundredRebuildsOfOneInstance) {
    const float rates[] = {44100.0f, 96000.0f};
    std::mt19937 rng(37);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    CommonState* kernel = kiv::create(rates[0], 64);
    ASSERT_NE(kernel, nullptr);
    Signal b(64);
    auto rebuild_and_run = [&](int n) {
        kiv::destroy(kernel);
        kernel = kiv::create(rates[n % 2], 64);
        if (!kernel) return false;
        kiv::setparameter(kernel, param::decay, 0.8f, nullptr);
        kiv::setparameter(kernel, param::wet, 0.6f, nullptr);
        for (int block = 0; block < 20; ++block) {
            for (size_t i = 0; i < b.size(); ++i) b.in1[i] = noise(rng), b.in2[i] = noise(rng);
            if (b.perform(kernel) != 0 || !outputs_bounded(b)) return false;
        }
        return true;
    };
    for (int n = 1; n <= 4; ++n) ASSERT_TRUE(rebuild_and_run(n));
    const size_t heap_before = heap_in_use();
    const long resident_before = resident_bytes();
    for (int n = 1; n <= 100; ++n) ASSERT_TRUE(rebuild_and_run(n)) << "rebuild " << n;
    EXPECT_LE(heap_in_use(), heap_before + heap_slack);
#ifndef ROBUST_ASAN
    EXPECT_LE(resident_bytes(), resident_before + resident_slack);
#else
    (void)resident_before;
#endif
    kiv::destroy(kernel);
}

// With every allocation failing, a created kernel still runs, resets and
// takes parameters: none of that asks the heap for anything.
TEST(Lifetime, RunningAllocatesNothing) {
    CommonState* k = kiv::create(44100.0f, 64);
    ASSERT_NE(k, nullptr);
    std::mt19937 rng(41);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    Signal b(64);
    bool bounded = true;
    long allocations = 0;
    {
        alloc_seam::Guard guard;
        alloc_seam::fail_from(1);
        for (int round = 0; round < 1000; ++round) {
            for (long i = 0; i < param_count; ++i) kiv::setparameter(k, i, hostile_value(rng, 1.0f), nullptr);
            float v;
            for (long i = 0; i < param_count; ++i) kiv::getparameter(k, i, &v);
            for (size_t i = 0; i < b.size(); ++i) b.in1[i] = noise(rng), b.in2[i] = noise(rng);
            bounded = bounded && b.perform(k) == 0 && outputs_bounded(b);
            if (round % 100 == 0) kiv::reset(k);
        }
        allocations = alloc_seam::seen();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(bounded);
    EXPECT_TRUE(state_finite(k, true));
    kiv::destroy(k);
}

}  // namespace
}  // namespace robust
