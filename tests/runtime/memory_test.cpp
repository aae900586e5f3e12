// Heap family, byte and sample clearing/copying, reporting and the replaced
// allocation operators.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "alloc_seam.h"
#include "kivlib.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Leaves a freed block of `size` bytes full of 0xEE on the heap, so that the
// next allocation of that size is likely to come back dirty and a missing
// clear shows.
void dirty_heap(std::size_t size) {
    void* p = std::malloc(size);
    std::memset(p, 0xEE, size);
    std::free(p);
}

// A block of `size` bytes whose bytes, up to its usable size, all hold `fill`.
unsigned char* filled_block(unsigned long size, unsigned char fill) {
    auto* p = static_cast<unsigned char*>(sysmem_newptr(size));
    std::memset(p, fill, sysmem_ptrsize(p));
    return p;
}

long first_not(const unsigned char* p, long from, long to, unsigned char value) {
    for (long i = from; i < to; ++i)
        if (p[i] != value) return i;
    return -1;
}

TEST(ByteOps, CountOfZeroOrBelowTouchesNothing) {
    for (long count : {0L, -1L, -4096L, LONG_MIN}) {
        unsigned char bytes[8];
        std::memset(bytes, 0x5A, sizeof bytes);
        const unsigned char source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        float samples[4] = {1.5f, 1.5f, 1.5f, 1.5f};
        my_memset(bytes, 0, count);
        my_memcpy(bytes, source, count);
        set_zero64(samples, count);
        EXPECT_EQ(first_not(bytes, 0, 8, 0x5A), -1) << count;
        for (float s : samples) EXPECT_EQ(s, 1.5f) << count;
        my_memset(nullptr, 0, count);
        my_memcpy(nullptr, nullptr, count);
        set_zero64(nullptr, count);
    }
}

TEST(ByteOps, MemsetWritesTheLowByteOfTheFill) {
    const struct { int fill; unsigned char byte; } cases[] = {{0x141, 0x41}, {-1, 0xFF}, {0x100, 0x00}, {7, 7}};
    for (const auto& c : cases) {
        unsigned char bytes[8];
        std::memset(bytes, 0x5A, sizeof bytes);
        my_memset(bytes, c.fill, 5);
        EXPECT_EQ(first_not(bytes, 0, 5, c.byte), -1) << c.fill;
        EXPECT_EQ(first_not(bytes, 5, 8, 0x5A), -1) << c.fill;
    }
}

TEST(ByteOps, SetZero64CountsSamplesNotBytes) {
    float samples[5] = {-1.5f, -1.5f, -1.5f, -1.5f, -1.5f};
    set_zero64(samples, 3);
    EXPECT_EQ(first_not(reinterpret_cast<unsigned char*>(samples), 0, 12, 0), -1);  // +0.0, not -0.0
    EXPECT_EQ(samples[3], -1.5f);
    EXPECT_EQ(samples[4], -1.5f);
}

// On overlapping areas each byte is copied after the bytes before it, so a
// destination just above the source repeats the source's head; memmove
// would give another result.
TEST(ByteOps, MemcpyCopiesFrontToBackOnOverlap) {
    const struct { int destination, source; long count; const char* expected; } cases[] = {
        {1, 0, 5, "aaaaaaghijkl"},   {2, 0, 10, "abababababab"}, {4, 0, 8, "abcdabcdabcd"},
        {0, 1, 5, "bcdeffghijkl"},   {6, 0, 6, "abcdefabcdef"}, {0, 0, 12, "abcdefghijkl"},
    };
    for (const auto& c : cases) {
        char text[13] = "abcdefghijkl";
        my_memcpy(text + c.destination, text + c.source, c.count);
        EXPECT_STREQ(text, c.expected) << c.destination << " <- " << c.source << " x " << c.count;
    }
}

TEST(Sysmem, NewptrclearZeroesEveryByteOrFailsQuietly) {
    dirty_heap(256);
    auto* p = static_cast<unsigned char*>(sysmem_newptrclear(256));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(first_not(p, 0, 256, 0), -1);
    sysmem_freeptr(p);
    sysmem_freeptr(sysmem_newptrclear(0));

    CaptureStderr();
    void* failed;
    {
        alloc_seam::Guard guard;
        alloc_seam::fail_nth(1);
        failed = sysmem_newptrclear(256);
    }
    EXPECT_EQ(failed, nullptr);
    EXPECT_EQ(GetCapturedStderr(), "");
}

// The grown part is cleared from the old block's usable size on: bytes
// below it, even past the size first asked for, keep what they held
// (the heap's realloc carries the whole usable block).
TEST(Sysmem, ResizeptrclearClearsOnlyFromTheOldUsableSize) {
    unsigned char* p = filled_block(10, 0xAB);
    const long used = static_cast<long>(sysmem_ptrsize(p));
    ASSERT_GE(used, 10);
    dirty_heap(200);
    auto* grown = static_cast<unsigned char*>(sysmem_resizeptrclear(p, 200));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(first_not(grown, 0, used, 0xAB), -1);
    EXPECT_EQ(first_not(grown, used, 200, 0), -1);
    sysmem_freeptr(grown);

    p = filled_block(100, 0xAB);
    auto* shrunk = static_cast<unsigned char*>(sysmem_resizeptrclear(p, 40));
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(first_not(shrunk, 0, 40, 0xAB), -1);
    sysmem_freeptr(shrunk);

    dirty_heap(64);
    auto* fresh = static_cast<unsigned char*>(sysmem_resizeptrclear(nullptr, 64));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(first_not(fresh, 0, 64, 0), -1);
    sysmem_freeptr(fresh);
}

TEST(Sysmem, FailedResizeKeepsTheOldBlock) {
    unsigned char* p = filled_block(32, 0xAB);
    void* grown_clear;
    void* grown;
    {
        alloc_seam::Guard guard;
        alloc_seam::fail_at_least(4096);
        grown_clear = sysmem_resizeptrclear(p, 4096);
        grown = sysmem_resizeptr(p, 4096);
    }
    EXPECT_EQ(grown_clear, nullptr);
    EXPECT_EQ(grown, nullptr);
    EXPECT_EQ(first_not(p, 0, 32, 0xAB), -1);
    sysmem_freeptr(p);
}

TEST(Sysmem, CopyptrTakesTheSourceFirst) {
    const char source[] = "source";
    char destination[7] = {};
    sysmem_copyptr(source, destination, 7);
    EXPECT_STREQ(destination, "source");
    EXPECT_STREQ(source, "source");
    EXPECT_EQ(sysmem_ptrsize(nullptr), 0u);
    sysmem_freeptr(nullptr);
}

TEST(Report, EachFunctionWritesItsLineToItsStream) {
    CaptureStdout();
    CaptureStderr();
    kivlib_report_error("to the error stream");
    kivlib_report_message("to the output stream");
    kivlib_report_error("with its own line feed\n");
    const std::string err = GetCapturedStderr();
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(err, "to the error stream\nwith its own line feed\n\n");
    EXPECT_EQ(out, "to the output stream\n");
    EXPECT_EQ(systime_ticks(), 0u);
    EXPECT_EQ(systime_ticks(), 0u);
}

// The replaced operators return null when the heap refuses, and a
// new-expression then yields null without running a constructor.
struct Counted {
    static int constructed;
    Counted() { ++constructed; }
};
int Counted::constructed = 0;

// Under valgrind its own operators replace ours and never see the seam.
bool operators_replaced_by_valgrind() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "vgpreload");
}

TEST(AllocOperators, ImpossibleSizeGivesNullInsteadOfThrowing) {
    if (operators_replaced_by_valgrind()) GTEST_SKIP() << "valgrind replaces operator new";
    volatile std::size_t huge = 1 << 20;
    void* single = nullptr;
    void* array = nullptr;
    char* expression = nullptr;
    Counted* object = nullptr;
    {
        alloc_seam::Guard guard;
        alloc_seam::fail_at_least(sizeof(Counted));
        single = ::operator new(huge);
        array = ::operator new[](huge);
        expression = new char[huge];
        object = new Counted;
    }
    EXPECT_EQ(single, nullptr);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(expression, nullptr);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(Counted::constructed, 0);

    object = new Counted;
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(Counted::constructed, 1);
    delete object;
    delete[] new char[16];
}

}  // namespace
