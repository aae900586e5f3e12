// Which samples of a block go one at a time and which in runs.
#pragma once

#include "runs.h"
#include "state.h"

namespace velquist_tilde {

struct BlockPlan {
    RunsOfBlock* runs;  // on the widest vectors the processor has; null: the whole block one sample at a time
    float predelay;     // the predelay line's delay after its clamp, for the runs
    bool first_alone;   // the first sample after a reset goes one at a time, before the runs
};

// The one place that chooses the path of a block of n samples.
BlockPlan plan_block(const State* s, long n);

}  // namespace velquist_tilde
