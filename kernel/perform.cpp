// perform: the entry checks, then the block, in chunks where the plan
// allows them (chunk.cpp says why the result is the same), else one sample
// at a time.
#include "_ext.h"
#include "chunk.h"
#include "graph.h"
#include "lines.h"
#include "state.h"

namespace velquist_tilde {

namespace {

// Blocks shorter than this go one sample at a time: planning them costs
// more than it saves.
constexpr long chunk_min_block = 4;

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
// may be the same memory.
void one_sample(State* s, const Params<float> p, float increment, const float* in1, const float* in2, float* out1,
                float* out2, long i) {
    s->m_phase = next_phase(s->m_phase, increment);
    const float modulation = modulation_of(s->m_phase);
    float tap[line_count];
    for_each_line([&](auto row) { tap[row] = read_line<row>(s, modulation); });

    const Filters<float> f =
        filters(tap[line_17], tap[line_16], tap[line_18], s->m_history_1, s->m_history_2, s->m_history_3, p);
    float feed[line_count];
    float o1, o2;
    graph([&](int row) { return tap[row]; }, f, in1[i], in2[i], p, feed, &o1, &o2);

    for_each_line([&](auto row) { delay_write(&line_of(s, row), feed[row]); });
    s->m_history_1 = flush(f.filtered);
    s->m_history_2 = flush(f.damped_16);
    s->m_history_3 = flush(f.damped_18);
    out1[i] = o1;
    out2[i] = o2;
    for_each_line([&](auto row) { delay_advance(&line_of(s, row)); });
}

// A line whose head has not moved since a reset reads with lower bound 0
// and needs the oscillator: such a sample goes one at a time.
bool any_line_fresh(const State* s) {
    for (const LineSpec& l : kiv_lines)
        if ((s->*l.member).reader == (s->*l.member).writer) return true;
    return false;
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
    // What single samples need, made only when some go that way.
    auto samples = [&](long from, long to) {
        const Params<float> p = params_of(*s);
        const float increment = phase_increment(s->inv_samplerate);
        for (long t = from; t < to; ++t) one_sample(s, p, increment, in1, in2, out1, out2, t);
    };
    // The plan refuses lines on their first sample after a reset: that
    // sample goes alone, and the plan is made again.
    long i = 0;
    ChunkPlan plan;
    bool chunks = n >= chunk_min_block && chunk_plan(s, &plan);
    if (!chunks && n > chunk_min_block && any_line_fresh(s)) {
        samples(0, 1);
        i = 1;
        chunks = chunk_plan(s, &plan);
    }
    if (chunks)
        chunk_process(s, plan, in1 + i, in2 + i, out1 + i, out2 + i, n - i);
    else
        samples(i, n);
    return 0;
}

}  // namespace kiv_exported
}  // namespace velquist_tilde
