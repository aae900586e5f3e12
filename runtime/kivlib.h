// The runtime support library: memory, reporting, data objects that back the
// delay lines, and the parameter snapshot. This header is a kernel's only
// view of the runtime.
//
// The data-object, buffer and snapshot functions are exported from whatever
// shared object the runtime is linked into, under their plain names; every
// other symbol stays inside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common_state.h"
#include "export.h"

// ---- heap, clearing and copying -------------------------------------------
void* sysmem_newptr(unsigned long size);
void* sysmem_newptrclear(unsigned long size);
void* sysmem_resizeptr(void* block, unsigned long size);
void* sysmem_resizeptrclear(void* block, unsigned long size);
unsigned long sysmem_ptrsize(void* block);
void sysmem_freeptr(void* block);
void sysmem_copyptr(const void* source, void* destination, unsigned long size);
void my_memset(void* area, int fill, long count);
void my_memcpy(void* destination, const void* source, long count);
void set_zero64(float* samples, long count);

// ---- reporting ------------------------------------------------------------
void kivlib_report_error(const char* text);    // "%s\n" on standard error
void kivlib_report_message(const char* text);  // "%s\n" on standard output
uint32_t systime_ticks();

// ---- data objects ---------------------------------------------------------
struct DataObject {
    int32_t dim;       // frames
    int32_t channels;  // samples per frame
    float* data;       // owned; null when there is none
    float cursor;      // saved position, stored for the owner
};

struct DataInfo {
    int32_t dim;
    int32_t channels;
    float* data;
};

// Largest number of samples one data object may hold (128 MiB of floats).
constexpr int64_t kivlib_data_max_samples = 33554432;

KIVLIB_EXPORT void* kivlib_obtain_reference_from_string(const char* name);
KIVLIB_EXPORT DataObject* kivlib_obtain_data_from_reference(void* reference);
KIVLIB_EXPORT int kivlib_data_getinfo(DataObject* object, DataInfo* info);
KIVLIB_EXPORT int32_t kivlib_data_getcursor(DataObject* object);
KIVLIB_EXPORT void kivlib_data_setcursor(DataObject* object, int32_t position);
KIVLIB_EXPORT void kivlib_data_release(DataObject* object);
KIVLIB_EXPORT void kivlib_data_resize(DataObject* object, int32_t frames, int32_t channels);
KIVLIB_EXPORT void kivlib_data_setbuffer(DataObject* object, void* reference);
KIVLIB_EXPORT void kivlib_reset_complete(void* kernel_record);

// Frees a data object itself (after its release). Not part of the exported
// interface: only the code linked with this runtime uses it.
void kivlib_data_free(DataObject* object);

// ---- buffers: not supported by this runtime, fixed answers ----------------
KIVLIB_EXPORT void* kivlib_obtain_buffer_from_reference(void* reference);
KIVLIB_EXPORT int kivlib_buffer_edit_begin(void* buffer);
KIVLIB_EXPORT int kivlib_buffer_edit_end(void* buffer, long valid_frames);
KIVLIB_EXPORT int kivlib_buffer_getinfo(void* buffer, void* info);
KIVLIB_EXPORT const char* kivlib_reference_getname(void* reference);
KIVLIB_EXPORT void kivlib_buffer_dirty(void* buffer);
KIVLIB_EXPORT int kivlib_buffer_perform_begin(void* buffer);
KIVLIB_EXPORT void kivlib_buffer_perform_end(void* buffer);

// ---- parameter snapshot ---------------------------------------------------
typedef void (*kivlib_getter)(CommonState* state, long index, float* value);
typedef void (*kivlib_setter)(CommonState* state, long index, float value, void* ref);

struct _json_value;
void kivlib_build_json(CommonState* state, _json_value** tree, kivlib_getter getter);
KIVLIB_EXPORT size_t kivlib_getstatesize(CommonState* state, kivlib_getter getter);
KIVLIB_EXPORT short kivlib_getstate(CommonState* state, char* buffer, kivlib_getter getter);
KIVLIB_EXPORT short kivlib_setstate(CommonState* state, const char* text, kivlib_setter setter);
