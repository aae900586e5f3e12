// The kernel next to the reference model: the model takes what the kernel
// stored (the clamped parameters, which lines got memory), runs the same
// blocks, and the two are compared to the bit.
#pragma once

#include <string>

#include "kernel_support.h"
#include "reference_model.h"

namespace kt {

// The model takes the kernel's six parameters as stored.
void mirror_parameters(CommonState* k, model::Reverb& m);
// The model has as dead the lines that have no memory in the kernel.
void mirror_memory(CommonState* k, model::Reverb& m);

// One model perform over samples [from, from + n) of the signal.
int model_span(model::Reverb& m, Signal& sig, size_t from, long n);

// Empty when the kernel and the model hold the same sound state, else the
// first thing that differs. Of a dead line only that it is dead counts.
std::string difference(CommonState* k, const model::Reverb& m);

}  // namespace kt
