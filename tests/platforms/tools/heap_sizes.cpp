// The heap family where unsigned long and long are 32 bits but a size is
// 64 (Windows x86-64): prints "heap_sizes: ok", or what went wrong, and
// exits 1 then.
#include <cstdint>
#include <cstdio>
#include <new>

#include "kivlib.h"

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
    if (!ok) {
        std::printf("heap_sizes: %s\n", what);
        ++failures;
    }
}

}  // namespace

int main() {
    // A request above ULONG_MAX fails instead of being cut to its low bits.
    const std::size_t huge = (static_cast<std::size_t>(1) << 32) + 16;
    void* p = ::operator new(huge);
    expect(p == nullptr, "operator new of 2^32 + 16 bytes did not return null");
    ::operator delete(p);

    // The usable size comes from the platform's heap, and a growth clears
    // from there on, keeping what lay below.
    auto* block = static_cast<unsigned char*>(sysmem_newptr(100));
    expect(block != nullptr, "sysmem_newptr(100) failed");
    if (!block) return 1;
    const unsigned long usable = sysmem_ptrsize(block);
    expect(usable >= 100, "sysmem_ptrsize of a 100-byte block is below 100");
    my_memset(block, 0xab, static_cast<long>(usable));
    auto* grown = static_cast<unsigned char*>(sysmem_resizeptrclear(block, 4000));
    expect(grown != nullptr, "sysmem_resizeptrclear to 4000 bytes failed");
    if (!grown) return 1;
    for (unsigned long i = 0; i < 4000; ++i)
        if (grown[i] != (i < usable ? 0xab : 0)) {
            expect(false, "sysmem_resizeptrclear did not keep the old bytes and clear the rest");
            break;
        }
    sysmem_freeptr(grown);
    if (failures == 0) std::printf("heap_sizes: ok\n");
    return failures == 0 ? 0 : 1;
}
