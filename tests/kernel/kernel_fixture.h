// Helpers shared by the kernel tests: an owning handle, block runners over
// the public interface, and a table of the fifteen lines of the record.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "_ext.h"
#include "state.h"

namespace kt {

namespace kiv = velquist_tilde::kiv_exported;
using velquist_tilde::Delay;
using velquist_tilde::State;

enum Param : long { bandwidth = 0, damp = 1, decay = 2, diff = 3, predelay = 4, wet = 5 };

// Destroys the record when the test ends, also after a failed assertion.
struct Kernel {
    CommonState* k = nullptr;
    explicit Kernel(float samplerate, long vectorsize = 64) : k(kiv::create(samplerate, vectorsize)) {}
    struct Adopt {};
    Kernel(Adopt, CommonState* made) : k(made) {}
    ~Kernel() {
        if (k) kiv::destroy(k);
    }
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;
    State* s() const { return velquist_tilde::as_state(k); }
    void set(long index, float value) const { kiv::setparameter(k, index, value, nullptr); }
    float get(long index) const {
        float v = -12345.0f;
        kiv::getparameter(k, index, &v);
        return v;
    }
};

struct Signal {
    std::vector<float> in1, in2, out1, out2;
    explicit Signal(size_t n) : in1(n, 0.0f), in2(n, 0.0f), out1(n, 0.0f), out2(n, 0.0f) {}
    size_t size() const { return in1.size(); }
};

// One perform call over samples [from, from + n) of the signal.
inline int perform_span(CommonState* k, Signal& sig, size_t from, long n) {
    float* ins[] = {sig.in1.data() + from, sig.in2.data() + from};
    float* outs[] = {sig.out1.data() + from, sig.out2.data() + from};
    return kiv::perform(k, ins, 2, outs, 2, n);
}

// The whole signal in blocks of `block` samples (the last one may be short).
inline void run(CommonState* k, Signal& sig, long block = 64) {
    for (size_t at = 0; at < sig.size(); at += static_cast<size_t>(block)) {
        long n = static_cast<long>(sig.size() - at) < block ? static_cast<long>(sig.size() - at) : block;
        ASSERT_EQ(perform_span(k, sig, at, n), 0) << "block at " << at;
    }
}

inline uint32_t bits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Deterministic noise in [-amp, amp).
struct Noise {
    uint32_t x;
    explicit Noise(uint32_t seed) : x(seed ? seed : 1u) {}
    float next(float amp) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return amp * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
    }
    void fill(std::vector<float>& v, float amp) {
        for (float& s : v) s = next(amp);
    }
};

// The lines in the order the record acquires them, with their data names
// and the max delays of the twelve fixed lines (-1: the sample rate).
struct LineRow {
    const char* name;
    int number;
    Delay State::*member;
    int32_t maxdelay;
    int32_t size;
};

inline const LineRow (&line_table())[15] {
    static const LineRow rows[15] = {
        {"m_delay_4", 4, &State::m_delay_4, 1800, 2048},   {"m_delay_5", 5, &State::m_delay_5, -1, -1},
        {"m_delay_6", 6, &State::m_delay_6, -1, -1},       {"m_delay_7", 7, &State::m_delay_7, 2656, 4096},
        {"m_delay_8", 8, &State::m_delay_8, 277, 512},     {"m_delay_9", 9, &State::m_delay_9, 379, 512},
        {"m_delay_10", 10, &State::m_delay_10, 107, 128},  {"m_delay_11", 11, &State::m_delay_11, 142, 256},
        {"m_delay_12", 12, &State::m_delay_12, 908, 1024}, {"m_delay_13", 13, &State::m_delay_13, 3720, 4096},
        {"m_delay_14", 14, &State::m_delay_14, 672, 1024}, {"m_delay_15", 15, &State::m_delay_15, 3163, 4096},
        {"m_delay_16", 16, &State::m_delay_16, 4217, 8192}, {"m_delay_17", 17, &State::m_delay_17, -1, -1},
        {"m_delay_18", 18, &State::m_delay_18, 4453, 8192},
    };
    return rows;
}

inline Delay& line(State* s, int number) {
    for (const LineRow& r : line_table())
        if (r.number == number) return s->*r.member;
    ADD_FAILURE() << "no line " << number;
    return s->m_delay_4;
}

// True when no cell of any line with memory, and no feedback value, holds
// a NaN or an infinity.
inline bool all_finite(State* s) {
    for (const LineRow& r : line_table()) {
        const Delay& d = s->*r.member;
        if (!d.memory) continue;
        for (int32_t i = 0; i < d.size; ++i)
            if (!std::isfinite(d.memory[i])) return false;
    }
    return std::isfinite(s->m_history_1) && std::isfinite(s->m_history_2) && std::isfinite(s->m_history_3);
}

}  // namespace kt
