/* Preloaded into Pd: makes the n-th malloc that the velquist~ object itself
 * makes (counted from the start of the process) return null, n taken from
 * ROBUST_FAIL_NTH. Allocations by Pd and by other libraries pass untouched,
 * so Pd keeps working while the object runs out of memory. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

extern void* __libc_malloc(size_t size);

static long target = -1; /* -1: not read yet; 0: never fail */
static long count = 0;

static int from_object(void* address) {
    Dl_info info;
    if (!dladdr(address, &info) || !info.dli_fname) return 0;
    return strstr(info.dli_fname, "velquist~.pd_linux") != NULL;
}

__attribute__((visibility("default"))) void* malloc(size_t size) {
    if (target < 0) {
        const char* text = getenv("ROBUST_FAIL_NTH");
        target = text ? atol(text) : 0;
    }
    if (target > 0 && count < target && from_object(__builtin_return_address(0)) && ++count == target) return NULL;
    return __libc_malloc(size);
}
