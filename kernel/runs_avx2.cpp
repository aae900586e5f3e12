// The runs on eight-lane vectors. Built with -mavx2 and without FMA
// (CMakeLists.txt); the plan chooses them only where the processor reports
// AVX2.
#include "run_stages.h"

namespace velquist_tilde {

// Flattened: everything it calls is inlined into it, as one function.
__attribute__((flatten)) void runs_avx2(State* s, float predelay, const float* in1, const float* in2, float* out1,
                                        float* out2, long n) {
    runs_of<8>(s, predelay, in1, in2, out1, out2, n);
}

}  // namespace velquist_tilde
