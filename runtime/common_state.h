// The header every kernel record begins with, and the rows of parameter
// metadata it points to. The runtime reads the parameter table through it
// (for the snapshot); nothing else of a kernel is visible here.
#pragma once

#include <cstdint>

struct ParamInfo {
    float initialvalue;
    void* reservedref;
    uint8_t hasaltminmax;
    uint8_t hasminmax;
    float altmin;
    float altmax;
    float min;
    float max;
    const char* name;
    const char* units;
    int32_t reservedint;
    float reservedfloat;
};

struct CommonState {
    float samplerate;
    int32_t vectorsize;
    int32_t numins;
    int32_t numouts;
    const char* const* innames;
    const char* const* outnames;
    int32_t numparams;
    ParamInfo* params;
    void* reserved1;
    void* reserved2;
};
