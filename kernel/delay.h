// A circular delay line of power-of-two length, backed by a data object.
// The head (`reader`) marks the cell the current sample writes; reads count
// back from it.
#pragma once

#include <cstdint>

#include "kivlib.h"
#include "scalar.h"

namespace velquist_tilde {

struct Delay {
    float* memory;  // the data object's storage; null when the line has none
    int32_t size;
    int32_t wrap;
    int32_t maxdelay;
    int32_t reader;
    int32_t writer;
    DataObject* dataRef;
};

// A sample rate as a line's max delay: truncated toward zero, with NaN as 0
// and the value saturated to [INT32_MIN, 2^30] so that no conversion or size
// computation overflows. Every length above the data-object cap is refused
// by the runtime anyway.
int32_t delay_maxdelay_for_rate(float samplerate);

void delay_reset(Delay* line, const char* name, int32_t maxdelay);
void delay_release(Delay* line);

// The operations of the sample loop, and the size rule, which the runs
// rely on. Internal linkage (lines.h says why).
namespace {

// Smallest power of two not below maxdelay and not below 2. maxdelay is at
// most 2^30 (see delay_maxdelay_for_rate), so the result fits.
constexpr int32_t delay_size_for(int32_t maxdelay) {
    uint32_t v = static_cast<uint32_t>(maxdelay < 2 ? 2 : maxdelay) - 1;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return static_cast<int32_t>(v + 1);
}

// The requested delay bounded to [lo, maxdelay]; lo is 0 only on the first
// sample after a reset, when the head's own cell still holds its old value.
// Written so that a NaN delay reads at lo: a NaN position would make the
// integer conversion below undefined.
inline float delay_clamp(const Delay* line, float d) {
    float lo = line->reader == line->writer ? 0.0f : 1.0f;
    float c = d > lo ? d : lo;
    float hi = static_cast<float>(line->maxdelay);
    return c > hi ? hi : c;
}

// The read position before folding. The reads convert it to an integer
// through 64 bits: for a line with a negative max delay the position lies
// beyond size + reader, and may exceed the 32-bit range.
inline float delay_position(const Delay* line, float d) {
    return static_cast<float>(line->size + line->reader) - delay_clamp(line, d);
}

inline float delay_read_truncated(const Delay* line, float d) {
    if (!line->memory) return 0.0f;
    int64_t i = static_cast<int64_t>(delay_position(line, d));
    return line->memory[i & line->wrap];
}

inline float delay_read_interpolated(const Delay* line, float d) {
    if (!line->memory) return 0.0f;
    float p = delay_position(line, d);
    int64_t i = static_cast<int64_t>(p);
    float f = p - static_cast<float>(i);
    float a = line->memory[i & line->wrap];
    float b = line->memory[(i + 1) & line->wrap];
    return a + (b - a) * f;
}

inline void delay_write(Delay* line, float x) {
    if (line->memory) line->memory[line->reader] = storable(x);
    line->writer = line->reader;
}

inline void delay_advance(Delay* line) {
    int32_t next = line->reader + 1;
    line->reader = next >= line->size ? 0 : next;
}

}  // namespace

}  // namespace velquist_tilde
