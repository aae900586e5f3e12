// Logs of calls the kernel makes into the runtime, through linker --wrap
// (binaries that link acquire_log.cpp use the options in CMakeLists.txt).
// Fixed arrays: a logging wrapper must not allocate, or it would shift the
// allocation seam's count.
#pragma once

#include <cstdint>

struct DataObject;

namespace kt {

// Each data-name lookup, with how many allocations the seam had seen
// before it, so that a test can make the allocations of one line fail.
struct Acquired {
    char name[24];
    long allocations_before;
};
extern Acquired acquired[64];
extern int acquired_count;

// Each cursor store and release of a data object, in call order.
struct Handed {
    bool release;  // false: a cursor store
    DataObject* object;
    int32_t position;
};
extern Handed handed[64];
extern int handed_count;

}  // namespace kt
