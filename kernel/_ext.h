// The reverb kernel's interface: free functions over the record, which
// travels as a pointer to its CommonState header.
#pragma once

#include <cstddef>

#include "common_state.h"

namespace velquist_tilde {
namespace kiv_exported {

// A new record, fully reset, with its delay memory acquired; null when the
// record or its parameter table cannot be allocated.
CommonState* create(float samplerate, long vectorsize);
void reset(CommonState* state);
void destroy(CommonState* state);

// Status: 0, or 101 (sticky until reset) when a signal vector is missing.
int perform(CommonState* state, float** ins, long numins, float** outs, long numouts, long n);

int num_inputs();
int num_outputs();
int num_params();

void setparameter(CommonState* state, long index, float value, void* ref);
void getparameter(CommonState* state, long index, float* value);
const char* getparametername(CommonState* state, long index);
float getparametermin(CommonState* state, long index);
float getparametermax(CommonState* state, long index);
char getparameterhasminmax(CommonState* state, long index);
const char* getparameterunits(CommonState* state, long index);

size_t getstatesize(CommonState* state);
short getstate(CommonState* state, char* buffer);
short setstate(CommonState* state, const char* text);

}  // namespace kiv_exported
}  // namespace velquist_tilde
