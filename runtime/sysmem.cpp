// Heap family over the system heap, and byte and sample clearing/copying.
// No state: the usable size of a block is asked of the heap itself.
#include <malloc.h>

#include <cstdlib>

#include "kivlib.h"

void* sysmem_newptr(unsigned long size) { return std::malloc(size); }

void* sysmem_newptrclear(unsigned long size) {
    void* p = std::malloc(size);
    if (p) my_memset(p, 0, static_cast<long>(size));
    return p;
}

void* sysmem_resizeptr(void* block, unsigned long size) { return std::realloc(block, size); }

void* sysmem_resizeptrclear(void* block, unsigned long size) {
    unsigned long used = sysmem_ptrsize(block);
    void* p = std::realloc(block, size);
    if (p && used < size) my_memset(static_cast<char*>(p) + used, 0, static_cast<long>(size - used));
    return p;
}

unsigned long sysmem_ptrsize(void* block) { return block ? malloc_usable_size(block) : 0; }

void sysmem_freeptr(void* block) { std::free(block); }

void sysmem_copyptr(const void* source, void* destination, unsigned long size) {
    my_memcpy(destination, source, static_cast<long>(size));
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
