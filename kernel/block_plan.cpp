// The runs the plan chooses (block_plan.h).
#include "block_plan.h"

namespace velquist_tilde {

namespace {

// The widest runs this processor runs, asked once, when the library loads
// (not in the audio path); the answer includes whether the system saves
// the wide registers. The lane width changes no result [E2].
RunsOfBlock* widest_runs() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return runs_avx2;
#endif
    return runs_baseline;
}

}  // namespace

RunsOfBlock* const runs_on_this_processor = widest_runs();
RunsOfBlock* runs_chosen = runs_on_this_processor;

}  // namespace velquist_tilde
