// Placeholder until the snapshot lands.
#include "kivlib.h"

void kivlib_build_json(CommonState*, _json_value** tree, kivlib_getter) { *tree = nullptr; }
size_t kivlib_getstatesize(CommonState*, kivlib_getter) { return 0; }
short kivlib_getstate(CommonState*, char*, kivlib_getter) { return 0; }
short kivlib_setstate(CommonState*, const char*, kivlib_setter) { return 1; }
