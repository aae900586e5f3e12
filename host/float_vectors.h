// Double-precision Pd (t_sample double) hands the object double vectors;
// the kernel reads and writes floats. Each block goes through float vectors
// on the stack, in pieces of at most float_piece frames. The kernel's output
// does not depend on how a block is cut: what its block setup computes
// follows from the parameters and the sample rate, which change only
// between Pd's blocks (its tests run one input through blocks of 1, 64 and
// 1000 samples to the same bits). The same 16 KB serve every instance, so
// they stay in the cache. Four values an instruction where the processor
// has AVX (x86-64, chosen at run time).
#pragma once

#include <m_pd.h>

#include "common_state.h"

namespace velquist_tilde {

// The most kernel inputs and outputs together the pieces have room for:
// this kernel's two and two.
constexpr int float_vectors_most = 4;
constexpr long float_piece = 1024;

// One block of n frames through the kernel in single precision: each input
// rounded to float, each output widened; nin + nout at most
// float_vectors_most.
void perform_in_floats(CommonState* kernel, t_sample* const* ins, int nin, t_sample* const* outs, int nout, long n);

}  // namespace velquist_tilde
