// Every new and delete of the code linked with this runtime goes through the
// sysmem family. A failed allocation yields null instead of throwing; the
// build passes -fcheck-new so that callers' null tests are kept.
#include <climits>
#include <cstdint>
#include <new>

#include "kivlib.h"

namespace {
// unsigned long is 32 bits on 64-bit Windows: a larger request cannot be
// handed on, and fails as one the heap cannot satisfy.
void* allocate(std::size_t size) {
#if SIZE_MAX > ULONG_MAX
    if (size > ULONG_MAX) return nullptr;
#endif
    return sysmem_newptr(static_cast<unsigned long>(size));
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { sysmem_freeptr(block); }
void operator delete[](void* block) noexcept { sysmem_freeptr(block); }

// The sized forms do what the default ones do, call the unsized operator.
// Defined here so that code compiled with sized deallocation (a test
// framework, say) cannot reach another allocator's sized delete with a block
// that came from this one.
void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { ::operator delete[](block); }
