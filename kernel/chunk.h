// The block-wise evaluation of the reverb graph: runs of up to
// `chunk_max` samples computed stage by stage instead of sample by sample,
// with results identical to the per-sample evaluation in every bit.
#pragma once

#include "state.h"

namespace velquist_tilde {

constexpr int chunk_max = 104;

// What a block needs to know once, before its chunks: the predelay after
// its clamp. Filled by chunk_plan, which refuses (returns false) whenever
// the lines are not in the shape the chunk stages rely on.
struct ChunkPlan {
    float predelay;  // the clamped delay of m_delay_17
};

bool chunk_plan(const State* s, ChunkPlan* plan);

// The n samples of a block (n >= 1), in chunks of up to chunk_max. No
// line may be on its first sample after a reset (the caller runs that
// sample one at a time).
void chunk_process(State* s, const ChunkPlan& plan, const float* in1, const float* in2, float* out1, float* out2,
                   long n);

// The widest vectors chunk_process may use: 8 (AVX2 when the processor
// has it) or 4 (SSE2 always). Tests lower it to cover the four-lane stages
// on any machine.
extern int chunk_widest_lanes;

// The same on four-lane vectors (SSE2 on x86-64) and, on x86 only, on
// eight-lane ones (AVX2).
void chunk_process_baseline(State* s, const ChunkPlan& plan, const float* in1, const float* in2, float* out1,
                            float* out2, long n);
void chunk_process_avx2(State* s, const ChunkPlan& plan, const float* in1, const float* in2, float* out1,
                        float* out2, long n);

}  // namespace velquist_tilde
