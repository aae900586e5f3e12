// perform on 64-sample blocks at 44100 Hz with a dense tail and stereo
// noise, reported as nanoseconds per stereo frame ("ns_per_frame").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "_ext.h"
#include "chunk.h"

namespace kiv = velquist_tilde::kiv_exported;

namespace {

// Deterministic white noise in [-1, 1).
struct Noise {
    uint32_t x = 22222u;
    float next() {
        x = x * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(x)) * (1.0f / 2147483648.0f);
    }
};

void set_bench_parameters(CommonState* k) {
    const float values[] = {0.7f, 0.4f, 0.8f, 0.6f, 100.0f, 0.5f};  // index order of the parameter table
    for (long i = 0; i < 6; ++i) kiv::setparameter(k, i, values[i], nullptr);
}

// Stereo noise for a ring of 256 blocks of n frames, played round and
// round: long enough to defeat branch predictors.
struct NoiseBlocks {
    static constexpr int ring = 256;
    long n;
    std::vector<float> in1, in2;
    explicit NoiseBlocks(long frames) : n(frames), in1(ring * frames), in2(ring * frames) {
        Noise noise;
        for (auto& v : in1) v = noise.next();
        for (auto& v : in2) v = noise.next();
    }
    void inputs(long b, float** ins) {
        ins[0] = &in1[(b % ring) * n];
        ins[1] = &in2[(b % ring) * n];
    }
};

void report_ns_per_frame(benchmark::State& state, long frames_per_iteration) {
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations() * frames_per_iteration) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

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
    const long n = state.range(2);
    std::vector<CommonState*> k(count, nullptr);
    for (auto& p : k) {
        p = kiv::create(44100.0f, n);
        if (!p) {
            state.SkipWithError("create failed");
            break;
        }
        set_bench_parameters(p);
        kiv::setparameter(p, 4, static_cast<float>(state.range(1)), nullptr);
    }
    NoiseBlocks input(n);
    std::vector<float> out1(n), out2(n);
    float* ins[2];
    float* outs[] = {out1.data(), out2.data()};
    long b = 0;
    for (; !state.error_occurred() && b < 44100 * 16 / 10 / n; ++b) {
        input.inputs(b, ins);
        for (auto* p : k) kiv::perform(p, ins, 2, outs, 2, n);
    }
    for (auto _ : state) {
        input.inputs(b++, ins);
        for (auto* p : k) benchmark::DoNotOptimize(kiv::perform(p, ins, 2, outs, 2, n));
        benchmark::ClobberMemory();
    }
    report_ns_per_frame(state, n * count);
    for (auto* p : k)
        if (p) kiv::destroy(p);
}

void instance_table(benchmark::internal::Benchmark* b) {
    b->ArgNames({"instances", "predelay", "block"});
    for (long instances : {1, 16, 64, 256})
        for (long predelay : {0, 30, 100, 300}) b->Args({instances, predelay, 64});
    for (long block : {16, 1024})
        for (long predelay : {0, 30, 100, 300}) b->Args({16, predelay, block});
}

// The same on the four-lane (SSE2) stages, which processors without AVX2
// run.
void BM_perform_sse2(benchmark::State& state) {
    velquist_tilde::chunk_widest_lanes = 4;
    BM_perform(state);
    velquist_tilde::chunk_widest_lanes = 8;
}

}  // namespace

BENCHMARK(BM_instances)->Apply(instance_table)->MinTime(0.5);
BENCHMARK(BM_perform_sse2)->Arg(64)->MinTime(0.5);
BENCHMARK(BM_perform)->Arg(64)->Arg(1)->Arg(7)->Arg(2048)->MinTime(0.5);

BENCHMARK_MAIN();
