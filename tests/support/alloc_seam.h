// Makes chosen heap allocations of the test binary fail. Every malloc,
// realloc and calloc of the binary passes through here (linker --wrap);
// while disarmed nothing changes.
#pragma once

#include <cstddef>

namespace alloc_seam {

// The n-th allocation from now (1 = the next one) fails; only that one.
void fail_nth(long n);
// The n-th allocation from now and every one after it fail.
void fail_from(long n);
// Every allocation of at least `bytes` bytes fails.
void fail_at_least(std::size_t bytes);
// Back to normal.
void disarm();
// Allocations seen since the last arm or disarm, failed ones included.
long seen();

// Disarms when it goes out of scope, so a failing assertion cannot leave
// the binary's heap broken.
struct Guard {
    Guard() = default;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { disarm(); }
};

}  // namespace alloc_seam
