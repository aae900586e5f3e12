// A plain, one-sample-at-a-time evaluation of the reverb graph, kept apart
// from the kernel's own perform so that every faster arrangement of the
// kernel can be checked against it bit for bit. It works on a State of its
// own (a second kernel record) and uses none of the kernel's delay helpers.
#pragma once

#include "state.h"

namespace reference {

// Same contract as kiv_exported::perform: entry checks, then n samples.
int reference_perform(velquist_tilde::State* s, float** ins, float** outs, long n);

}  // namespace reference
