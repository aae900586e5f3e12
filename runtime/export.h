// How a function is exported under its plain name from the shared object
// the runtime is linked into: every other symbol stays inside it (hidden
// visibility and a version script on ELF; on PE, once one symbol is marked
// for export, only the marked ones are).
#pragma once

#ifdef _WIN32
#define KIVLIB_EXPORT extern "C" __declspec(dllexport)
#else
#define KIVLIB_EXPORT extern "C" __attribute__((visibility("default")))
#endif
