/*
 * Records calls in fixed arrays, then forwards them unchanged to the __real_ functions, so the
 * runtime behaves as usual. After 64 entries, calls are still forwarded but no longer logged.
 */
#include "acquire_log.h"

#include <cstring>

#include "alloc_seam.h"

namespace kt {
Acquired acquired[64];
int acquired_count = 0;
Handed handed[64];
int handed_count = 0;
}  // namespace kt

extern "C" {
void* __real_kivlib_obtain_reference_from_string(const char* name);
void __real_kivlib_data_setcursor(DataObject* object, int32_t position);
void __real_kivlib_data_release(DataObject* object);

void* __wrap_kivlib_obtain_reference_from_string(const char* name) {
    if (kt::acquired_count < 64) {
        kt::Acquired& a = kt::acquired[kt::acquired_count++];
        // strncpy adds no terminator when the name fills its 23 bytes, so the last byte is set by
        // hand; longer names are cut.
        std::strncpy(a.name, name ? name : "(null)", sizeof a.name - 1);
        a.name[sizeof a.name - 1] = '\0';
        a.allocations_before = alloc_seam::seen();
    }
    return __real_kivlib_obtain_reference_from_string(name);
}

void __wrap_kivlib_data_setcursor(DataObject* object, int32_t position) {
    if (kt::handed_count < 64) kt::handed[kt::handed_count++] = {false, object, position};
    __real_kivlib_data_setcursor(object, position);
}

void __wrap_kivlib_data_release(DataObject* object) {
    if (kt::handed_count < 64) kt::handed[kt::handed_count++] = {true, object, 0};
    __real_kivlib_data_release(object);
}
}
