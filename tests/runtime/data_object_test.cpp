// Data objects: resize (cap, same-size reuse, copy of old samples,
// out-of-memory fallback), cursor, release, and the fixed answers of the
// unsupported buffer interface.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "alloc_seam.h"
#include "kivlib.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

const std::string out_of_memory = "allocating [data]: out of memory\n";
const std::string cap_warning = "warning: constraining [data] to < 256MB\n";

std::string times(const std::string& text, int n) {
    std::string all;
    for (int i = 0; i < n; ++i) all += text;
    return all;
}

// A freed block full of garbage, so that storage that is not cleared shows.
void dirty_heap(std::size_t size) {
    void* p = std::malloc(size);
    std::memset(p, 0xEE, size);
    std::free(p);
}

// Owns one data object for the length of a test; the destructor hands it to kivlib_data_free even
// when an assertion ends the test early.
struct Object {
    // The reference lookup gives null for this name, as the first test checks, so the data object
    // is obtained from a null reference. Two Objects still get separate data objects.
    DataObject* o = kivlib_obtain_data_from_reference(kivlib_obtain_reference_from_string("m_delay_4"));
    Object() = default;
    Object(int32_t frames, int32_t channels) {
        kivlib_data_resize(o, frames, channels);
        // The count comes from the shape the object ended up with, not from the arguments, because
        // resize may cap or shrink the request. Widening before the multiplication keeps the
        // product from overflowing 32 bits.
        const int64_t n = int64_t{o->dim} * o->channels;
        for (int64_t i = 0; i < n; ++i) o->data[i] = old_value(i);
    }
    ~Object() { kivlib_data_free(o); }
    // A copy would hold the same pointer and the destructor would free it twice.
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Starts at 1, so no filled sample equals the 0.0 of cleared storage and its value tells which
    // index it came from: index 0 holds 1.0, index 7 holds 8.0.
    static float old_value(int64_t index) { return static_cast<float>(index + 1); }

    DataInfo info() const {
        // Starts from values a fresh object does not have, so a field that kivlib_data_getinfo
        // leaves unwritten shows up in the checks for 0.
        DataInfo i{-1, -1, nullptr};
        EXPECT_EQ(kivlib_data_getinfo(o, &i), 0);
        return i;
    }
    // Index of the first of the first n samples that is not 0.0, or -1.
    int64_t first_nonzero(int64_t n) const {
        // The caller must make sure that storage exists and holds at least n samples; nothing here
        // checks the bound.
        for (int64_t i = 0; i < n; ++i)
            if (o->data[i] != 0.0f) return i;
        return -1;
    }
};

struct Streams {
    std::string out, err;
};

// Runs `resize` with both streams captured and the seam armed by `arm`.
template <typename Arm>
Streams resize_captured(DataObject* o, int32_t frames, int32_t channels, Arm arm) {
    // GoogleTest allows one capture per stream at a time, so this helper must not be called while
    // a test has its own capture open.
    CaptureStdout();
    CaptureStderr();
    {
        // Arming comes last before the resize, so the allocations made by the capture set-up do
        // not use up a count such as fail_nth(1). The inner scope ends the guard before the
        // captured strings are built, which need a working heap.
        alloc_seam::Guard guard;
        arm();
        kivlib_data_resize(o, frames, channels);
    }
    Streams s;
    s.err = GetCapturedStderr();
    s.out = GetCapturedStdout();
    return s;
}

Streams resize_captured(DataObject* o, int32_t frames, int32_t channels) {
    return resize_captured(o, frames, channels, [] {});
}

TEST(DataObject, FreshObjectIsEmptyAndUnshared) {
    EXPECT_EQ(kivlib_obtain_reference_from_string("m_delay_4"), nullptr);
    Object a, b;
    ASSERT_NE(a.o, nullptr);
    ASSERT_NE(b.o, nullptr);
    EXPECT_NE(a.o, b.o);
    const DataInfo i = a.info();
    EXPECT_EQ(i.dim, 0);
    EXPECT_EQ(i.channels, 0);
    EXPECT_EQ(i.data, nullptr);
    EXPECT_EQ(kivlib_data_getcursor(a.o), 0);

    // With the first allocation refused, obtaining an object must return null, and freeing that
    // null must be harmless. The Object destructor relies on the second part if its own object
    // could not be obtained.
    DataObject* failed;
    {
        alloc_seam::Guard guard;
        alloc_seam::fail_nth(1);
        failed = kivlib_obtain_data_from_reference(nullptr);
    }
    EXPECT_EQ(failed, nullptr);
    kivlib_data_free(nullptr);
}

TEST(DataObject, ResizeOfAFreshObjectGivesZeroedStorage) {
    Object x;
    // Runs after the object exists, so that the object's own allocation cannot take the dirty
    // block. The size is 2048 samples of 4 bytes, the same as the request that follows.
    dirty_heap(2048 * 4);
    const Streams s = resize_captured(x.o, 2048, 1);
    const DataInfo i = x.info();
    EXPECT_EQ(i.dim, 2048);
    EXPECT_EQ(i.channels, 1);
    ASSERT_EQ(i.data, x.o->data);
    ASSERT_NE(i.data, nullptr);
    EXPECT_EQ(x.first_nonzero(2048), -1);
    EXPECT_EQ(s.out + s.err, "");
}

TEST(DataObject, CapConstrainsFramesAndWarnsOnStandardOutput) {
    // The limit is 33554432 samples over all channels, and the frames are that limit divided by
    // the channels, rounded down. For 3 channels, 33554432 / 3 gives 11184810 frames, or 33554430
    // samples. A request of exactly the limit passes without a warning, and one frame more is cut.
    // INT32_MAX x 7 also checks that the product is not taken in 32 bits.
    const struct { int32_t frames, channels, expected_frames; bool warns; } cases[] = {
        {20000000, 3, 11184810, true},
        {33554432, 1, 33554432, false},
        {33554433, 1, 33554432, true},
        {16777216, 2, 16777216, false},
        {INT32_MAX, 7, 4793490, true},
    };
    for (const auto& c : cases) {
        Object x;
        const Streams s = resize_captured(x.o, c.frames, c.channels);
        EXPECT_EQ(x.o->dim, c.expected_frames) << c.frames << " x " << c.channels;
        EXPECT_EQ(x.o->channels, c.channels);
        ASSERT_NE(x.o->data, nullptr);
        const int64_t n = int64_t{c.expected_frames} * c.channels;
        EXPECT_EQ(x.o->data[n - 1], 0.0f);  // the last sample exists
        EXPECT_EQ(s.out, c.warns ? cap_warning : "");
        EXPECT_EQ(s.err, "");
    }
}

// Also when the cap leaves no whole frame, and whatever the product of the
// two counts: no overflow, no zero-byte block, no out-of-memory fallback.
TEST(DataObject, RequestForNothingLeavesNoStorage) {
    // Two negative counts have a positive product, so each count has to be tested by itself: -1 x
    // -1 would otherwise pass as one sample. INT32_MIN squared is 2^62, which a 32-bit product
    // would turn into 0. For 1 x 40000000 the cap gives 33554432 / 40000000, which is 0 frames.
    const struct { int32_t frames, channels; } cases[] = {
        {0, 1}, {-1, 1}, {1, 0}, {5, -3}, {-1, -1}, {INT32_MIN, INT32_MIN}, {1, 40000000}, {INT32_MAX, INT32_MAX},
    };
    for (const auto& c : cases) {
        // Runs once with nothing to let go of and once with a block of 100 samples that has to be
        // dropped.
        for (bool had_storage : {false, true}) {
            Object x;
            if (had_storage) kivlib_data_resize(x.o, 100, 1);
            kivlib_data_setcursor(x.o, 9);
            const Streams s = resize_captured(x.o, c.frames, c.channels);
            EXPECT_EQ(x.o->data, nullptr) << c.frames << " x " << c.channels;
            EXPECT_EQ(x.o->dim, 0) << c.frames << " x " << c.channels;
            EXPECT_EQ(kivlib_data_getcursor(x.o), 9);
            EXPECT_EQ(s.err, "") << c.frames << " x " << c.channels;
            // The emptied object must still accept an ordinary request and come back with cleared
            // storage.
            kivlib_data_resize(x.o, 8, 1);
            ASSERT_NE(x.o->data, nullptr);
            EXPECT_EQ(x.first_nonzero(8), -1);
        }
    }
}

// Where the sample count changes, the old samples that fit (frame by frame,
// channel by channel) survive and the rest is 0.0; where it stays, the
// storage is kept and cleared.
TEST(DataObject, ResizeKeepsTheOldSamplesThatFit) {
    // The sample count decides, not the shape: 1024x1 to 512x2 and 6x2 to 4x3 keep their count and
    // are therefore cleared. 10x4 to 20x1 goes from 40 to 20 samples, so channel 0 of the ten old
    // frames survives as 1, 5, 9 and so on up to 37, and frames 10 to 19 are 0.0.
    const struct { int32_t old_frames, old_channels, frames, channels; } cases[] = {
        {100, 1, 200, 1}, {200, 1, 50, 1}, {1000, 2, 500, 3}, {500, 3, 1000, 2},
        {10, 4, 20, 1},   {1024, 1, 512, 2}, {1024, 1, 1024, 1}, {6, 2, 4, 3},
    };
    for (const auto& c : cases) {
        Object x(c.old_frames, c.old_channels);
        kivlib_data_setcursor(x.o, 5);
        const float* old_data = x.o->data;
        const bool same_count = c.old_frames * c.old_channels == c.frames * c.channels;
        const Streams s = resize_captured(x.o, c.frames, c.channels);
        const DataInfo i = x.info();
        ASSERT_EQ(i.dim, c.frames);
        ASSERT_EQ(i.channels, c.channels);
        ASSERT_NE(i.data, nullptr);
        // The address must stay for an equal count and change otherwise.
        EXPECT_EQ(i.data == old_data, same_count);
        for (int32_t f = 0; f < c.frames; ++f)
            for (int32_t ch = 0; ch < c.channels; ++ch) {
                const bool kept = !same_count && f < c.old_frames && ch < c.old_channels;
                // The old index uses the old channel count and the new index the new one. From
                // 1000x2 to 500x3, frame 1 channel 0 sits at new index 3 but comes from old index
                // 2, so it must hold 3.0; channel 2 did not exist before and is 0.0.
                const float expected = kept ? Object::old_value(int64_t{f} * c.old_channels + ch) : 0.0f;
                ASSERT_EQ(i.data[f * c.channels + ch], expected)
                    << c.old_frames << "x" << c.old_channels << " -> " << c.frames << "x" << c.channels
                    << " at frame " << f << " channel " << ch;
            }
        EXPECT_EQ(kivlib_data_getcursor(x.o), 5);
        EXPECT_EQ(s.out + s.err, "");
    }
}

// The smaller request after a failure: 1 channel, and 512 frames unless the
// failed request was at most 512 frames of 1 channel, then 4.
TEST(DataObject, FailedAllocationFallsBackToASmallerRequest) {
    const struct { int32_t frames, channels, fallback_frames; } cases[] = {
        {100000, 1, 512}, {300, 1, 4}, {300, 2, 512}, {512, 1, 4}, {513, 1, 512}, {100, 6, 512},
    };
    for (const auto& c : cases) {
        Object x;
        // The threshold is the exact size of the request, so that it fails while the smaller one
        // succeeds. The margin can be thin: 513x1 asks for 2052 bytes and its fallback of 512x1
        // for 2048. For 512x1 itself the fallback must be 4 frames, as another 2048 bytes would
        // fail again.
        const std::size_t bytes = static_cast<std::size_t>(c.frames) * c.channels * 4;
        const Streams s = resize_captured(x.o, c.frames, c.channels, [&] { alloc_seam::fail_at_least(bytes); });
        EXPECT_EQ(s.err, out_of_memory) << c.frames << " x " << c.channels;
        EXPECT_EQ(s.out, "");
        ASSERT_EQ(x.o->dim, c.fallback_frames) << c.frames << " x " << c.channels;
        EXPECT_EQ(x.o->channels, 1);
        ASSERT_NE(x.o->data, nullptr);
        EXPECT_EQ(x.first_nonzero(c.fallback_frames), -1);
    }

    // The same-size rule applies to the smaller request too.
    Object x(512, 1);
    const float* old_data = x.o->data;
    // The fallback of 512x1 has the count the object already holds, so its block stays in place,
    // but the old values 1 to 512 are cleared.
    const Streams s = resize_captured(x.o, 100000, 1, [] { alloc_seam::fail_at_least(100000 * 4); });
    EXPECT_EQ(s.err, out_of_memory);
    EXPECT_EQ(x.o->data, old_data);
    EXPECT_EQ(x.first_nonzero(512), -1);
}

// When even the smallest request fails the resize ends: a fresh object is
// left without storage, one that had storage keeps it untouched.
TEST(DataObject, RequestThatCanNeverSucceedEnds) {
    // One message is written for each failed attempt. 100000x1 tries itself, 512x1 and 4x1, which
    // makes three; 300x1 goes straight to 4x1, which makes two. 4x1 is tried again once as its own
    // fallback before the resize gives up. 2x3 has more than one channel, so it passes through
    // 512x1 and also gives three.
    const struct { int32_t frames, channels; int messages; } cases[] = {
        {100000, 1, 3}, {300, 1, 2}, {4, 1, 2}, {2, 3, 3}, {20000000, 3, 3},
    };
    for (const auto& c : cases) {
        Object fresh;
        Streams s = resize_captured(fresh.o, c.frames, c.channels, [] { alloc_seam::fail_from(1); });
        EXPECT_EQ(s.err, times(out_of_memory, c.messages)) << c.frames << " x " << c.channels;
        EXPECT_EQ(fresh.o->data, nullptr);
        EXPECT_EQ(fresh.o->dim, 0);

        // None of the requests or their fallbacks comes to 100 samples, so the same-size reuse
        // cannot hide the failures.
        Object sized(100, 1);
        const float* old_data = sized.o->data;
        s = resize_captured(sized.o, c.frames, c.channels, [] { alloc_seam::fail_from(1); });
        EXPECT_EQ(s.err, times(out_of_memory, c.messages)) << c.frames << " x " << c.channels;
        EXPECT_EQ(sized.o->data, old_data);
        EXPECT_EQ(sized.o->dim, 100);
        EXPECT_EQ(sized.o->channels, 1);
        for (int i = 0; i < 100; ++i) ASSERT_EQ(sized.o->data[i], Object::old_value(i));
    }
}

TEST(DataObject, CursorRoundTripsThroughAFloat) {
    // A float holds whole numbers exactly up to 2^24, which is 16777216. Above that a tie goes to
    // the even neighbour: 16777217 drops to 16777216, while 16777219 rises to 16777220. INT32_MIN
    // is a power of two and stays exact.
    const struct { int32_t stored, read; } cases[] = {
        {7, 7},
        {0, 0},
        {-7, -7},
        {16777216, 16777216},
        {16777217, 16777216},
        {16777219, 16777220},
        {INT32_MAX, INT32_MAX},  // rounds up to 2^31 as a float, read back saturated
        {INT32_MIN, INT32_MIN},
    };
    Object x;
    for (const auto& c : cases) {
        kivlib_data_setcursor(x.o, c.stored);
        EXPECT_EQ(kivlib_data_getcursor(x.o), c.read) << c.stored;
    }
}

TEST(DataObject, ReleaseFreesOnlyTheStorageAndCanBeRepeated) {
    Object x(64, 2);
    kivlib_data_setcursor(x.o, 33);
    kivlib_data_release(x.o);
    // The second call finds no storage and must leave the object as it is.
    kivlib_data_release(x.o);
    DataInfo i = x.info();
    EXPECT_EQ(i.data, nullptr);
    // The shape outlives the storage, so dim and channels do not prove that samples exist; code
    // that reads them has to check data as well.
    EXPECT_EQ(i.dim, 64);
    EXPECT_EQ(i.channels, 2);
    EXPECT_EQ(kivlib_data_getcursor(x.o), 33);

    // No storage, so no same-size shortcut: fresh, cleared storage.
    dirty_heap(64 * 2 * 4);
    kivlib_data_resize(x.o, 64, 2);
    i = x.info();
    ASSERT_NE(i.data, nullptr);
    EXPECT_EQ(i.dim, 64);
    EXPECT_EQ(x.first_nonzero(128), -1);
}

TEST(DataObject, SetbufferOnlyComplains) {
    Object x(8, 1);
    kivlib_data_setcursor(x.o, 3);
    const float* old_data = x.o->data;
    CaptureStdout();
    CaptureStderr();
    kivlib_data_setbuffer(x.o, nullptr);
    const std::string err = GetCapturedStderr();
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(err, "not supported for export targets\n\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(x.o->data, old_data);
    EXPECT_EQ(x.o->dim, 8);
    EXPECT_EQ(x.o->channels, 1);
    EXPECT_EQ(kivlib_data_getcursor(x.o), 3);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(x.o->data[i], Object::old_value(i));
    // There is no result to check: the call only has to accept null and return.
    kivlib_reset_complete(nullptr);
}

// A kernel asking for host buffers must see "none" and success codes.
TEST(BufferStubs, FindNothingAndSucceed) {
    // The address of a plain int serves as a non-null reference, so the stubs must not read a
    // buffer structure behind it.
    int token = 0;
    char info[32] = {};
    EXPECT_EQ(kivlib_obtain_buffer_from_reference(&token), nullptr);
    EXPECT_EQ(kivlib_reference_getname(&token), nullptr);
    EXPECT_EQ(kivlib_buffer_edit_begin(&token), 0);
    EXPECT_EQ(kivlib_buffer_edit_end(&token, 10), 0);
    EXPECT_EQ(kivlib_buffer_getinfo(&token, info), 0);
    EXPECT_EQ(kivlib_buffer_perform_begin(&token), 0);
    kivlib_buffer_dirty(&token);
    kivlib_buffer_perform_end(&token);
    // kivlib_buffer_getinfo reports success without writing anything, so a caller sees only what
    // it put into the record beforehand.
    for (char b : info) EXPECT_EQ(b, 0);
}

}  // namespace
