#include <cstdio>

#include "kivlib.h"

void kivlib_report_error(const char* text) { std::fprintf(stderr, "%s\n", text); }

void kivlib_report_message(const char* text) { std::fprintf(stdout, "%s\n", text); }

// This runtime has no clock.
uint32_t systime_ticks() { return 0; }
