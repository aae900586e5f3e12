// perform on 64-sample blocks at 44100 Hz with a dense tail and stereo
// noise, reported as nanoseconds per stereo frame ("ns_per_frame").
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_setup.h"
#include "runs.h"

namespace {

using namespace bench;

void BM_perform(benchmark::State& state) {
    const long n = state.range(0);
    CommonState* k = kiv::create(44100.0f, n);
    if (!k) {
        state.SkipWithError("create failed");
        return;
    }
    set_bench_parameters(k);
    NoiseBlocks input(n);
    std::vector<float> out1(n), out2(n);
    float* ins[2];
    float* outs[] = {out1.data(), out2.data()};
    // A few seconds of noise first, so that the lines hold a tail.
    long b = 0;
    for (; b < 44100 * 3 / n; ++b) {
        input.inputs(b, ins);
        kiv::perform(k, ins, 2, outs, 2, n);
    }
    for (auto _ : state) {
        input.inputs(b++, ins);
        benchmark::DoNotOptimize(kiv::perform(k, ins, 2, outs, 2, n));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    report_ns_per_frame(state, n);
    kiv::destroy(k);
}

// Instances in turn, one block each, as a Pd patch with that many objects
// runs them: the delay memory of all of them competes for the caches, and
// with many instances no cache holds it. Arguments: instances, predelay,
// block length. A warm-up of 1.6 s cycles every line once first.
void BM_instances(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Instances run(state, count, static_cast<float>(state.range(1)), state.range(2));
    const long n = state.range(2);
    for (auto _ : state) {
        run.next_inputs();
        for (auto* p : run.k) benchmark::DoNotOptimize(kiv::perform(p, run.ins, 2, run.outs, 2, n));
        benchmark::ClobberMemory();
    }
    report_ns_per_frame(state, n * count);
}

// The same on the four-lane (SSE2) runs, which processors without AVX2
// run.
void BM_perform_sse2(benchmark::State& state) {
    velquist_tilde::runs_chosen = velquist_tilde::runs_baseline;
    BM_perform(state);
    velquist_tilde::runs_chosen = velquist_tilde::runs_on_this_processor;
}

}  // namespace

BENCHMARK(BM_instances)->Apply(instance_table);
BENCHMARK(BM_perform_sse2)->Arg(64)->MinTime(0.5);
BENCHMARK(BM_perform)->Arg(64)->Arg(1)->Arg(7)->Arg(2048)->MinTime(0.5);

BENCHMARK_MAIN();
