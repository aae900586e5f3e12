// Heap family over the system heap, and byte and sample clearing/copying.
// No state: the usable size of a block is asked of the heap itself.
#include <malloc.h>

#include <climits>
#include <cstdlib>

#include "kivlib.h"

namespace {
// The byte functions count in long, which is 32 bits on 64-bit Windows and
// on armv7: an area of more than LONG_MAX bytes goes in parts.
template <typename Bytes>
void in_parts(unsigned long size, Bytes bytes) {
    for (unsigned long done = 0; done < size;) {
        const unsigned long part = size - done < LONG_MAX ? size - done : LONG_MAX;
        bytes(done, static_cast<long>(part));
        done += part;
    }
}

void clear_bytes(void* area, unsigned long size) {
    in_parts(size, [area](unsigned long at, long count) { my_memset(static_cast<char*>(area) + at, 0, count); });
}
}  // namespace

void* sysmem_newptr(unsigned long size) { return std::malloc(size); }

void* sysmem_newptrclear(unsigned long size) {
    void* p = std::malloc(size);
    if (p) clear_bytes(p, size);
    return p;
}

void* sysmem_resizeptr(void* block, unsigned long size) { return std::realloc(block, size); }

void* sysmem_resizeptrclear(void* block, unsigned long size) {
    unsigned long used = sysmem_ptrsize(block);
    void* p = std::realloc(block, size);
    if (p && used < size) clear_bytes(static_cast<char*>(p) + used, size - used);
    return p;
}

#ifdef _WIN32
unsigned long sysmem_ptrsize(void* block) { return block ? static_cast<unsigned long>(_msize(block)) : 0; }
#else
unsigned long sysmem_ptrsize(void* block) { return block ? malloc_usable_size(block) : 0; }
#endif

void sysmem_freeptr(void* block) { std::free(block); }

void sysmem_copyptr(const void* source, void* destination, unsigned long size) {
    in_parts(size, [source, destination](unsigned long at, long count) {
        my_memcpy(static_cast<char*>(destination) + at, static_cast<const char*>(source) + at, count);
    });
}

void my_memset(void* area, int fill, long count) {
    auto* p = static_cast<unsigned char*>(area);
    const auto byte = static_cast<unsigned char>(fill & 0xff);
    for (long i = 0; i < count; ++i) p[i] = byte;
}

// Front to back, byte by byte: on overlapping areas the result is that of
// this order, which memmove would not give.
void my_memcpy(void* destination, const void* source, long count) {
    auto* d = static_cast<unsigned char*>(destination);
    const auto* s = static_cast<const unsigned char*>(source);
    for (long i = 0; i < count; ++i) d[i] = s[i];
}

void set_zero64(float* samples, long count) {
    for (long i = 0; i < count; ++i) samples[i] = 0.0f;
}
