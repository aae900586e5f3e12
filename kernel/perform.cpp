// perform: the entry checks, then the block as the plan has it: one sample
// at a time, in runs (runs.h says why the result is the same), or both.
#include "_ext.h"
#include "block_plan.h"
#include "graph.h"
#include "lines.h"
#include "state.h"

namespace velquist_tilde {

namespace {

// The read of one line at the start of a sample.
template <int row>
inline float read_line(const State* s, float modulation) {
    constexpr const LineSpec& l = kiv_lines[row];
    const Delay* d = &(s->*l.member);
    if constexpr (l.read == LineRead::fixed)
        return delay_read_truncated(d, l.delay);
    else if constexpr (l.read == LineRead::predelay)
        return delay_read_interpolated(d, s->m_predelay);
    else
        return delay_read_interpolated(d, modulation);
}

// One sample: the oscillator, every read at the heads as they stand, the
// graph, every write, the flushed feedback values, and the heads moved on.
// The sample's inputs are read before its outputs are stored: the vectors
// may be the same memory. Out of line, so that the compiler lays out one
// sample on its own rather than within the loop of a block.
__attribute__((noinline)) void one_sample(State* s, const Params<float> p, float increment, const float* in1,
                                          const float* in2, float* out1, float* out2, long i) {
    s->m_phase = next_phase(s->m_phase, increment);
    const float modulation = modulation_of(s->m_phase);
    float tap[line_count];
    for_each_line([&](auto row) { tap[row] = read_line<row>(s, modulation); });

    const Filters<float> f = filters(tap[predelay], tap[b_long_1], tap[a_long_1], previous_filters(*s), p);
    float feed[line_count];
    float o1, o2;
    graph([&](int line) { return tap[line]; }, f, in1[i], in2[i], p, feed, &o1, &o2);

    for_each_line([&](auto row) { delay_write(&line_of(s, row), feed[row]); });
    keep_filters(*s, flushed(f));
    out1[i] = o1;
    out2[i] = o2;
    for_each_line([&](auto row) { delay_advance(&line_of(s, row)); });
}

void samples(State* s, const float* in1, const float* in2, float* out1, float* out2, long n) {
    const Params<float> p = params_of(*s);
    const float increment = phase_increment(s->inv_samplerate);
    for (long t = 0; t < n; ++t) one_sample(s, p, increment, in1, in2, out1, out2, t);
}

}  // namespace

namespace kiv_exported {

int perform(CommonState* state, float** ins, long /*numins*/, float** outs, long /*numouts*/, long n) {
    State* s = as_state(state);
    s->vectorsize = static_cast<int32_t>(n);
    if (s->error_code != 0) return s->error_code;
    if (!ins[0] || !ins[1] || !outs[0] || !outs[1]) {
        s->error_code = kiv_kernel_status_missing_vector;
        return s->error_code;
    }
    s->inv_samplerate = 1.0f / s->samplerate;
    const float* in1 = ins[0];
    const float* in2 = ins[1];
    float* out1 = outs[0];
    float* out2 = outs[1];
    const BlockPlan plan = plan_block(s, n);
    if (!plan.runs) {
        samples(s, in1, in2, out1, out2, n);
        return 0;
    }
    if (plan.first_alone) {
        samples(s, in1, in2, out1, out2, 1);
        ++in1, ++in2, ++out1, ++out2, --n;
    }
    plan.runs(s, plan.predelay, in1, in2, out1, out2, n);
    return 0;
}

}  // namespace kiv_exported
}  // namespace velquist_tilde
