// Which samples of a block go one at a time and which in runs: runs where
// the record is in the shape that makes them exact (runs.h), one sample at
// a time elsewhere. Inline: most blocks of one sample ask it nothing more
// than their length.
#pragma once

#include "delay.h"
#include "lines.h"
#include "runs.h"
#include "state.h"

namespace velquist_tilde {

struct BlockPlan {
    RunsOfBlock* runs;  // on the widest vectors the processor has; null: the whole block one sample at a time
    float predelay;     // the predelay line's delay after its clamp, for the runs
    bool first_alone;   // the first sample after a reset goes one at a time, before the runs
};

namespace {

// Blocks shorter than this go one sample at a time: planning them costs
// more than it saves.
constexpr long runs_min_samples = 4;

// What a block checks of the lines: each has memory, and the predelay
// line's positions are exact [E4]. Everything else that the runs rely on
// holds from the first reset on ([E4], [E5]).
inline bool lines_fit_runs(const State* s) {
    bool ok = true;
    for_each_line([&](auto row) { ok = ok && line_of(s, row).memory != nullptr; });
    return ok && line_of(s, predelay).size <= largest_exact_size;
}

// The predelay's delay after the clamp of a line past its first sample,
// NaN at the bound as delay_clamp has it.
inline float clamp_running(const Delay& d, float delay) {
    float c = delay > 1.0f ? delay : 1.0f;
    float hi = static_cast<float>(d.maxdelay);
    return c > hi ? hi : c;
}

// The one place that chooses the path of a block of n samples.
inline BlockPlan plan_block(const State* s, long n) {
    const BlockPlan samples{nullptr, 0.0f, false};
    if (n < runs_min_samples || !lines_fit_runs(s)) return samples;
    const Delay& pre = line_of(s, predelay);
    const float delay = clamp_running(pre, s->m_predelay);
    // A delay of at least 1 keeps the reads behind the head, and the room
    // behind it keeps them off the cells a run writes [E8].
    if (!(delay >= 1.0f && delay + predelay_room <= static_cast<float>(pre.size))) return samples;
    const bool first_alone = pre.reader == pre.writer;  // the first sample after a reset [E5], [E10]
    if (n - first_alone < runs_min_samples) return samples;
    return {runs_chosen, delay, first_alone};
}

}  // namespace

}  // namespace velquist_tilde
