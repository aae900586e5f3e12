/*
 * Counts each wrapped allocation and decides from one shared mode whether it yields null or goes
 * on to the real allocator.
 */
#include "alloc_seam.h"

#include <cstdlib>

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_realloc(void* block, std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
}

namespace alloc_seam {
namespace {

enum class Mode { off, nth, from, at_least };

Mode mode = Mode::off;
long target = 0;
std::size_t min_bytes = 0;
long counter = 0;

bool should_fail(std::size_t bytes) {
    // Counted in every mode, off included, so a disarmed run can be measured with seen() and then
    // repeated under fail_nth. After fail_nth(3) the counter reads 1, 2, 3 and the third call
    // fails.
    ++counter;
    switch (mode) {
        case Mode::off: return false;
        case Mode::nth: return counter == target;
        case Mode::from: return counter >= target;
        case Mode::at_least: return bytes >= min_bytes;
    }
    return false;
}

}  // namespace

void fail_nth(long n) { mode = Mode::nth, target = n, counter = 0; }
void fail_from(long n) { mode = Mode::from, target = n, counter = 0; }
void fail_at_least(std::size_t bytes) { mode = Mode::at_least, min_bytes = bytes, counter = 0; }
void disarm() { mode = Mode::off, counter = 0; }
long seen() { return counter; }

}  // namespace alloc_seam

extern "C" {

void* __wrap_malloc(std::size_t size) {
    if (alloc_seam::should_fail(size)) return nullptr;
    return __real_malloc(size);
}

void* __wrap_realloc(void* block, std::size_t size) {
    // Returns before the real realloc runs, so the old block stays valid and still belongs to the
    // caller.
    if (alloc_seam::should_fail(size)) return nullptr;
    return __real_realloc(block, size);
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
    if (alloc_seam::should_fail(count * size)) return nullptr;
    return __real_calloc(count, size);
}
}
