// Host-owned buffers are not supported by this runtime: fixed answers.
#include "kivlib.h"

void* kivlib_obtain_buffer_from_reference(void* /*reference*/) { return nullptr; }
int kivlib_buffer_edit_begin(void* /*buffer*/) { return 0; }
int kivlib_buffer_edit_end(void* /*buffer*/, long /*valid_frames*/) { return 0; }
int kivlib_buffer_getinfo(void* /*buffer*/, void* /*info*/) { return 0; }
const char* kivlib_reference_getname(void* /*reference*/) { return nullptr; }
void kivlib_buffer_dirty(void* /*buffer*/) {}
int kivlib_buffer_perform_begin(void* /*buffer*/) { return 0; }
void kivlib_buffer_perform_end(void* /*buffer*/) {}
