// Two floors under the kernel's time per frame, on the rows of the
// instance table (bench_setup.h):
// - BM_memory_floor: the memory a block reads and writes, and nothing else
//   (memory_floor.h), on instances made and warmed up as BM_instances makes
//   them. Its time is what the record's layout costs at that scale
//   whatever the arithmetic.
// - BM_recursion_floor: the three one-sample feedback recursions and the
//   oscillator phase, computed as a run computes them (scalar, in sample
//   order, every operation rounded on its own) and nothing else, per
//   instance per block: the cost of the serial chain no vector shortens.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_setup.h"
#include "chunk.h"
#include "graph.h"
#include "memory_floor.h"

namespace bench {

namespace {
using namespace velquist_tilde;

#if defined(__x86_64__)
const bool has_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
#endif
}  // namespace

// The steps of perform around its runs: the entry checks, the block plan
// (which reads every line's record) and the runs of up to chunk_max.
bool memory_floor_block(CommonState* k, const float* in1, const float* in2, float* out1, float* out2, long n) {
    State* s = as_state(k);
    s->vectorsize = static_cast<int32_t>(n);
    if (s->error_code != 0) return false;
    s->inv_samplerate = 1.0f / s->samplerate;
    ChunkPlan plan;
    if (!chunk_plan(s, &plan)) return false;
    auto run = memory_floor_run_baseline;
#if defined(__x86_64__)
    if (chunk_widest_lanes >= 8 && has_avx2) run = memory_floor_run_avx2;
#endif
    for (long i = 0; i < n; i += chunk_max) {
        const int len = n - i < chunk_max ? static_cast<int>(n - i) : chunk_max;
        run(s, plan.predelay, in1 + i, in2 + i, out1 + i, out2 + i, len);
    }
    return true;
}

namespace {

// Arguments as BM_instances: instances, predelay, block length.
void BM_memory_floor(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const long n = state.range(2);
    Instances run(state, count, static_cast<float>(state.range(1)), n);
    for (auto _ : state) {
        run.next_inputs();
        bool ran = true;
        for (auto* p : run.k) ran &= memory_floor_block(p, run.ins[0], run.ins[1], run.outs[0], run.outs[1], n);
        benchmark::ClobberMemory();
        if (!ran) {
            state.SkipWithError("a block would not go in runs");
            break;
        }
    }
    report_ns_per_frame(state, n * count);
}

// What the recursions carry from one sample to the next.
struct Chain {
    float h1 = 0.0f, h2 = 0.0f, h3 = 0.0f, phase = 0.0f;
};

// One run of len samples: the filters of graph.h on the three taps, the
// outputs stored for the rest of the graph, the phase moved on four
// samples at a time where no step can wrap, as the block stages do.
void recursion_run(Chain& c, const Params<float>& p, float increment, const float* tap_17, const float* tap_16,
                   const float* tap_18, float* filtered, float* damped_16, float* damped_18, int len) {
    float h1 = c.h1, h2 = c.h2, h3 = c.h3, phase = c.phase;
    auto step = [&](int t) {
        const Filters<float> f = filters(tap_17[t], tap_16[t], tap_18[t], h1, h2, h3, p);
        filtered[t] = h1 = f.filtered;
        damped_16[t] = h2 = f.damped_16;
        damped_18[t] = h3 = f.damped_18;
    };
    auto advance = [increment](float ph, int n) {
        float sum = ph;
        for (int k = 0; k < n; ++k) sum = sum + increment;
        if (__builtin_expect(sum < 1.0f, 1)) return sum;
        for (int k = 0; k < n; ++k) ph = next_phase(ph, increment);
        return ph;
    };
    int t = 0;
    for (; t + 4 <= len; t += 4) step(t), step(t + 1), step(t + 2), step(t + 3), phase = advance(phase, 4);
    for (; t < len; ++t) step(t), phase = advance(phase, 1);
    c = {h1, h2, h3, phase};
}

// Arguments: instances, block length. The parameters are those of the
// bench instances.
void BM_recursion_floor(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const long n = state.range(1);
    Instances one(state, 1, 100.0f, n);
    if (state.error_occurred()) return;
    const State* s = as_state(one.k[0]);
    const Params<float> p = params_of(*s);
    const float increment = phase_increment(1.0f / s->samplerate);

    // One block of taps, in the first-level cache: no branch depends on
    // their values, and the chain should pay for no memory.
    std::vector<Chain> chains(count);
    Noise noise;
    std::vector<float> tap_17(n), tap_16(n), tap_18(n), filtered(n), damped_16(n), damped_18(n);
    for (long i = 0; i < n; ++i) tap_17[i] = noise.next(), tap_16[i] = noise.next(), tap_18[i] = noise.next();
    for (auto _ : state) {
        for (auto& c : chains)
            for (long i = 0; i < n; i += chunk_max) {
                const int len = n - i < chunk_max ? static_cast<int>(n - i) : chunk_max;
                recursion_run(c, p, increment, tap_17.data() + i, tap_16.data() + i, tap_18.data() + i, filtered.data() + i,
                              damped_16.data() + i, damped_18.data() + i, len);
            }
        benchmark::ClobberMemory();
    }
    report_ns_per_frame(state, n * count);
}

void recursion_table(benchmark::internal::Benchmark* b) {
    b->ArgNames({"instances", "block"});
    for (long instances : {1, 16, 64, 256}) b->Args({instances, 64});
    for (long block : {16, 1024}) b->Args({16, block});
}

}  // namespace
}  // namespace bench

BENCHMARK(bench::BM_memory_floor)->Apply(bench::instance_table);
BENCHMARK(bench::BM_recursion_floor)->Apply(bench::recursion_table);
