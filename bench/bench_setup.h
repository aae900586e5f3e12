// What the benchmarks share: the noise they play, the settings, the
// instances made and warmed up as a Pd patch would have them, and the
// counter they report.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "_ext.h"
#include "params.h"

namespace bench {

namespace kiv = velquist_tilde::kiv_exported;

// Deterministic white noise in [-1, 1).
struct Noise {
    uint32_t x = 22222u;
    float next() {
        x = x * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(x)) * (1.0f / 2147483648.0f);
    }
};

namespace param = velquist_tilde::param;

inline void set_bench_parameters(CommonState* k) {
    const float values[param::count] = {0.7f, 0.4f, 0.8f, 0.6f, 100.0f, 0.5f};  // by index
    for (long i = 0; i < param::count; ++i) kiv::setparameter(k, i, values[i], nullptr);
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

inline void report_ns_per_frame(benchmark::State& state, long frames_per_iteration) {
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations() * frames_per_iteration) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// `count` instances at the bench settings and `predelay`, run in turn one
// block of n each, as a Pd patch with that many objects runs them, through
// a warm-up of 1.6 s that cycles every line once; `block` is the index of
// the next block of noise.
struct Instances {
    std::vector<CommonState*> k;
    NoiseBlocks input;
    std::vector<float> out1, out2;
    float* ins[2];
    float* outs[2];
    long block = 0;

    Instances(benchmark::State& state, int count, float predelay, long n)
        : k(count, nullptr), input(n), out1(n), out2(n), outs{out1.data(), out2.data()} {
        for (auto& p : k) {
            p = kiv::create(44100.0f, n);
            if (!p) {
                state.SkipWithError("create failed");
                return;
            }
            set_bench_parameters(p);
            kiv::setparameter(p, param::predelay, predelay, nullptr);
        }
        warm_up(n);
    }
    ~Instances() {
        for (auto* p : k)
            if (p) kiv::destroy(p);
    }
    Instances(const Instances&) = delete;
    Instances& operator=(const Instances&) = delete;

    // Out of line, so that a profile (valgrind's callgrind) tells the
    // warm-up's calls of perform from those of the timed loop
    // (instructions.py).
    __attribute__((noinline)) void warm_up(long n) {
        for (; block < 44100 * 16 / 10 / n; ++block) {
            input.inputs(block, ins);
            for (auto* p : k) kiv::perform(p, ins, 2, outs, 2, n);
        }
    }

    // The inputs of the next block.
    void next_inputs() { input.inputs(block++, ins); }
};

// The rows of the instance table: 1, 16, 64 and 256 instances in blocks
// of 64, and 16 in blocks of 16 and 1024, each at four predelays.
inline void instance_table(benchmark::internal::Benchmark* b) {
    b->ArgNames({"instances", "predelay", "block"});
    for (long instances : {1, 16, 64, 256})
        for (long predelay : {0, 30, 100, 300}) b->Args({instances, predelay, 64});
    for (long block : {16, 1024})
        for (long predelay : {0, 30, 100, 300}) b->Args({16, predelay, block});
}

}  // namespace bench
