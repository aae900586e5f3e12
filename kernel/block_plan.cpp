// The plan of a block: runs where the record is in the shape that makes
// them exact (runs.h), one sample at a time elsewhere.
#include "block_plan.h"

#include "delay.h"
#include "lines.h"

namespace velquist_tilde {

namespace {

// Blocks shorter than this go one sample at a time: planning them costs
// more than it saves.
constexpr long runs_min_samples = 4;

// What a block checks of the lines: each has memory, and the predelay
// line's positions are exact [E4]. Everything else that the runs rely on
// holds from the first reset on ([E4], [E5]).
bool lines_fit_runs(const State* s) {
    bool ok = true;
    for_each_line([&](auto row) { ok = ok && line_of(s, row).memory != nullptr; });
    return ok && line_of(s, predelay).size <= largest_exact_size;
}

// The predelay's delay after the clamp of a line past its first sample,
// NaN at the bound as delay_clamp has it.
float clamp_running(const Delay& d, float delay) {
    float c = delay > 1.0f ? delay : 1.0f;
    float hi = static_cast<float>(d.maxdelay);
    return c > hi ? hi : c;
}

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

BlockPlan plan_block(const State* s, long n) {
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

}  // namespace velquist_tilde
