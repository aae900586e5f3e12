// The runs on four-lane vectors: SSE2, part of every x86-64; NEON on
// arm64; on armv7 (no NEON in the baseline) the compiler splits them into
// single VFP operations.
#include "run_stages.h"

namespace velquist_tilde {

// Flattened: everything it calls is inlined into it, as one function.
__attribute__((flatten)) void runs_baseline(State* s, float predelay, const float* in1, const float* in2, float* out1,
                                            float* out2, long n) {
    runs_of<4>(s, predelay, in1, in2, out1, out2, n);
}

}  // namespace velquist_tilde
