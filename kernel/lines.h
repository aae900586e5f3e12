// The fifteen delay lines of the record, one row each: the member, its data
// name, its max delay, how the graph reads it and its role in the graph.
// Everything that walks the lines goes by this table: reset and release
// (lifecycle.cpp), the heads and the taps of one sample (perform.cpp), the
// block plan and the block stages (chunk.cpp, chunk_stages.h). The role
// column is the map of the graph; graph.h has its formulas.
#pragma once

#include <cstdint>
#include <utility>

#include "state.h"

namespace velquist_tilde {

enum class LineRead : uint8_t {
    fixed,       // truncated, at the row's `delay`
    predelay,    // interpolated, at m_predelay
    modulation,  // interpolated, at the oscillator's output
};

// The max delay of the lines as long as a second: the sample rate,
// truncated (delay_maxdelay_for_rate).
constexpr int32_t line_rate = -1;

struct LineSpec {
    Delay State::*member;
    const char* name;  // the data name
    int32_t maxdelay;  // or line_rate
    LineRead read;
    float delay;  // of a fixed read; k + 0.5 reads the value written k + 1 samples ago
    const char* role;
};

// Rows of kiv_lines, by line number, in the order reset visits the lines.
enum LineIndex : int {
    line_4, line_5, line_6, line_7, line_8, line_9, line_10, line_11,
    line_12, line_13, line_14, line_15, line_16, line_17, line_18,
    line_count
};

// Half A runs from its junction (diffused + decay x tap_15) through 14, 6,
// 18, the damping filter, 4 and 13, whose end enters half B's junction;
// half B runs the same way through 12, 5, 16, 7 and 15.
inline constexpr LineSpec kiv_lines[line_count] = {
    {&State::m_delay_4, "m_delay_4", 1800, LineRead::fixed, 1799.5f, "half A, second all-pass"},
    {&State::m_delay_5, "m_delay_5", line_rate, LineRead::modulation, 0.0f,
     "half B, modulated all-pass, modulated part, after m_delay_12"},
    {&State::m_delay_6, "m_delay_6", line_rate, LineRead::modulation, 0.0f,
     "half A, modulated all-pass, modulated part, after m_delay_14"},
    {&State::m_delay_7, "m_delay_7", 2656, LineRead::fixed, 2655.5f, "half B, second all-pass"},
    {&State::m_delay_8, "m_delay_8", 277, LineRead::fixed, 276.5f, "input diffuser 4"},
    {&State::m_delay_9, "m_delay_9", 379, LineRead::fixed, 378.5f, "input diffuser 3"},
    {&State::m_delay_10, "m_delay_10", 107, LineRead::fixed, 106.5f, "input diffuser 2"},
    {&State::m_delay_11, "m_delay_11", 142, LineRead::fixed, 141.5f, "input diffuser 1"},
    {&State::m_delay_12, "m_delay_12", 908, LineRead::fixed, 907.5f, "half B, modulated all-pass, fixed part"},
    {&State::m_delay_13, "m_delay_13", 3720, LineRead::fixed, 3719.5f, "half A, last delay, into half B"},
    {&State::m_delay_14, "m_delay_14", 672, LineRead::fixed, 671.5f, "half A, modulated all-pass, fixed part"},
    {&State::m_delay_15, "m_delay_15", 3163, LineRead::fixed, 3162.5f, "half B, last delay, into half A"},
    {&State::m_delay_16, "m_delay_16", 4217, LineRead::fixed, 4216.5f,
     "half B, long delay, into its damping filter"},
    {&State::m_delay_17, "m_delay_17", line_rate, LineRead::predelay, 0.0f,
     "predelay, into the bandwidth filter"},
    {&State::m_delay_18, "m_delay_18", 4453, LineRead::fixed, 4452.5f,
     "half A, long delay, into its damping filter"},
};

// Functions here and in the other kernel headers have internal linkage:
// each instruction-set unit (chunk_avx2.cpp) keeps its own copy, and no
// copy built for a wider instruction set can stand in for another.
namespace {

// The cell a fixed read takes: k + 1 samples back for a delay of k + 0.5.
constexpr int32_t line_back(const LineSpec& l) { return static_cast<int32_t>(l.delay) + 1; }

constexpr bool rows_in_line_order() {
    for (int row = 0; row < line_count; ++row) {
        int number = 0;
        for (const char* c = kiv_lines[row].name + 8; *c; ++c) number = number * 10 + (*c - '0');
        if (number != row + 4) return false;
    }
    return true;
}
static_assert(rows_in_line_order(), "kiv_lines[line_N] is m_delay_N");

// Each fixed line is read at its max delay less one half: one cell a
// sample, and the truncated position is exact (chunk.cpp relies on it).
constexpr bool fixed_reads_at_their_max_delay() {
    for (const LineSpec& l : kiv_lines)
        if (l.read == LineRead::fixed && (l.delay + 0.5f != static_cast<float>(l.maxdelay) || line_back(l) != l.maxdelay))
            return false;
    return true;
}
static_assert(fixed_reads_at_their_max_delay(), "fixed reads at max delay - 0.5");

// How many lines are read the way `read` says, and for each row how many
// lines read as it is come before it in the table: indices into arrays
// kept for one kind of line.
constexpr int lines_read(LineRead read) {
    int n = 0;
    for (const LineSpec& l : kiv_lines) n += l.read == read;
    return n;
}

struct LineRanks {
    int of[line_count];
};
constexpr LineRanks ranks_in_kind() {
    LineRanks r{};
    for (int row = 0; row < line_count; ++row)
        for (int before = 0; before < row; ++before) r.of[row] += kiv_lines[before].read == kiv_lines[row].read;
    return r;
}
inline constexpr LineRanks rank_in_kind = ranks_in_kind();

inline Delay& line_of(State* s, int row) { return s->*kiv_lines[row].member; }
inline const Delay& line_of(const State* s, int row) { return s->*kiv_lines[row].member; }

template <class F, int... rows>
__attribute__((always_inline)) inline void each_line(F& f, std::integer_sequence<int, rows...>) {
    (f(std::integral_constant<int, rows>{}), ...);
}

// Calls f once per row, in table order, with the row as a constant
// (std::integral_constant), so that the sample loops are written out with
// each line's member, delay and kind of read known at compile time.
template <class F>
__attribute__((always_inline)) inline void for_each_line(F&& f) {
    each_line(f, std::make_integer_sequence<int, line_count>{});
}

}  // namespace

}  // namespace velquist_tilde
