// The memory floor: one block of perform's memory accesses without its
// arithmetic. Every line of the record (lines.h) is read where a run
// reads it (a fixed line at its offset, the predelay line at its delay, a
// modulated line one cell behind the head) and written at its head, in the
// same runs of up to chunk_max samples, the same order and the same sizes,
// with the heads moved on and wrapped as a run moves them; the inputs are
// read and the outputs written. Loaded values are stored where the run
// would store its results, or held in a register by an empty asm, so that
// no load is dropped; nothing of the graph is computed.
#pragma once

#include "state.h"

namespace bench {

// False where perform would not run the block in runs of chunk_max.
bool memory_floor_block(CommonState* k, const float* in1, const float* in2, float* out1, float* out2, long n);

// One run of len samples (1 to chunk_max) at the clamped predelay, on
// vectors of four lanes (SSE2) and, on x86-64 only, of eight (AVX2), as
// the kernel chooses them.
void memory_floor_run_baseline(velquist_tilde::State* s, float predelay, const float* in1, const float* in2,
                               float* out1, float* out2, int len);
void memory_floor_run_avx2(velquist_tilde::State* s, float predelay, const float* in1, const float* in2,
                           float* out1, float* out2, int len);

}  // namespace bench
