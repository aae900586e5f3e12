// The fifteen delay lines of the record: each line's role in the graph,
// the member that holds it, its data name, its max delay and how the graph
// reads it. Everything that walks the lines goes by this table: reset and
// release (lifecycle.cpp), one sample (perform.cpp), the block plan
// (block_plan.cpp) and the runs (run_stages.h). graph.h has the formulas.
//
// The signal flow of one sample. [role, max delay, member] is a line, sr
// the sample rate. Each line is written once a sample, with what the arrow
// into it carries, and read where the arrow out of it starts: a fixed line
// at its max delay less one half, which is the value written max delay
// samples ago; the predelay and the two modulated lines as marked.
//
//   in1, in2: (in1 + in2) x 1.303
//        |
//   [predelay, sr, m_delay_17]           read at m_predelay, interpolated
//        |
//   bandwidth filter, y = b x - b y'     y' kept in m_history_1
//        |
//   all-pass [diffuser_1, 142, m_delay_11]
//   all-pass [diffuser_2, 107, m_delay_10]
//   all-pass [diffuser_3, 379, m_delay_9]
//   all-pass [diffuser_4, 277, m_delay_8]
//        |
//     diffused ---------------------------------+
//        |                                       |
//   half A                                  half B
//   tank_a = diffused + decay x end of B    tank_b = diffused + decay x end of A
//   (out1: tank_a crossfaded with in1)      (out2: tank_b crossfaded with in2)
//        |                                       |
//   modulated all-pass:                     modulated all-pass:
//   [a_allpass_1, 672, m_delay_14]          [b_allpass_1, 908, m_delay_12]
//     its tap passed on into                  its tap passed on into
//   [a_modulated, sr, m_delay_6]            [b_modulated, sr, m_delay_5]
//     read at the oscillator's output         read at the oscillator's output
//     (1 after a reset's first sample)        (likewise)
//        |                                       |
//   [a_long_1, 4453, m_delay_18]            [b_long_1, 4217, m_delay_16]
//        |                                       |
//   damping filter, y = (x + y') d          damping filter, y = (y' + x) d
//   y' kept in m_history_3                  y' kept in m_history_2
//        | x decay                               | x decay
//   all-pass [a_allpass_2, 1800, m_delay_4] all-pass [b_allpass_2, 2656, m_delay_7]
//        |                                       |
//   [a_long_2, 3720, m_delay_13]            [b_long_2, 3163, m_delay_15]
//        |                                       |
//     end of A, into tank_b                   end of B, into tank_a
#pragma once

#include <cstdint>
#include <utility>

#include "state.h"

namespace velquist_tilde {

// The lines by role, each the index of its row in kiv_lines. The rows go by
// line number, m_delay_4 first: the order in which reset visits the lines.
//
// The input path runs from the predelay through the four diffusers. Each
// half of the tank begins at its junction (the diffused signal plus the
// decayed end of the other half) and runs through its modulated all-pass
// (a fixed line, then a line read at the oscillator's delay), its first
// long delay, its damping filter, its second all-pass and its second long
// delay, whose end enters the other half's junction.
enum Line : int {
    a_allpass_2,  // m_delay_4
    b_modulated,  // m_delay_5: half B's modulated all-pass, modulated part
    a_modulated,  // m_delay_6: half A's modulated all-pass, modulated part
    b_allpass_2,  // m_delay_7
    diffuser_4,   // m_delay_8
    diffuser_3,   // m_delay_9
    diffuser_2,   // m_delay_10
    diffuser_1,   // m_delay_11
    b_allpass_1,  // m_delay_12: half B's modulated all-pass, fixed part
    a_long_2,     // m_delay_13: into half B's junction
    a_allpass_1,  // m_delay_14: half A's modulated all-pass, fixed part
    b_long_2,     // m_delay_15: into half A's junction
    b_long_1,     // m_delay_16: into half B's damping filter
    predelay,     // m_delay_17: into the bandwidth filter
    a_long_1,     // m_delay_18: into half A's damping filter
    line_count
};

enum class LineRead : uint8_t {
    fixed,       // truncated, at the row's `delay`
    predelay,    // interpolated, at m_predelay
    modulation,  // interpolated, at the oscillator's output
};

// The max delay of the lines as long as a second: the sample rate,
// truncated (delay_maxdelay_for_rate).
constexpr int32_t line_rate = -1;

struct LineSpec {
    Line line;
    Delay State::*member;
    const char* name;  // the data name
    int32_t maxdelay;  // or line_rate
    LineRead read;
    float delay;  // of a fixed read; k + 0.5 reads the value written k + 1 samples ago
};

inline constexpr LineSpec kiv_lines[line_count] = {
    {a_allpass_2, &State::m_delay_4, "m_delay_4", 1800, LineRead::fixed, 1799.5f},
    {b_modulated, &State::m_delay_5, "m_delay_5", line_rate, LineRead::modulation, 0.0f},
    {a_modulated, &State::m_delay_6, "m_delay_6", line_rate, LineRead::modulation, 0.0f},
    {b_allpass_2, &State::m_delay_7, "m_delay_7", 2656, LineRead::fixed, 2655.5f},
    {diffuser_4, &State::m_delay_8, "m_delay_8", 277, LineRead::fixed, 276.5f},
    {diffuser_3, &State::m_delay_9, "m_delay_9", 379, LineRead::fixed, 378.5f},
    {diffuser_2, &State::m_delay_10, "m_delay_10", 107, LineRead::fixed, 106.5f},
    {diffuser_1, &State::m_delay_11, "m_delay_11", 142, LineRead::fixed, 141.5f},
    {b_allpass_1, &State::m_delay_12, "m_delay_12", 908, LineRead::fixed, 907.5f},
    {a_long_2, &State::m_delay_13, "m_delay_13", 3720, LineRead::fixed, 3719.5f},
    {a_allpass_1, &State::m_delay_14, "m_delay_14", 672, LineRead::fixed, 671.5f},
    {b_long_2, &State::m_delay_15, "m_delay_15", 3163, LineRead::fixed, 3162.5f},
    {b_long_1, &State::m_delay_16, "m_delay_16", 4217, LineRead::fixed, 4216.5f},
    {predelay, &State::m_delay_17, "m_delay_17", line_rate, LineRead::predelay, 0.0f},
    {a_long_1, &State::m_delay_18, "m_delay_18", 4453, LineRead::fixed, 4452.5f},
};

// Functions here and in the other kernel headers have internal linkage:
// each instruction-set unit (runs_avx2.cpp) keeps its own copy, and no
// copy built for a wider instruction set can stand in for another.
namespace {

// The cell a fixed read takes: k + 1 samples back for a delay of k + 0.5.
constexpr int32_t line_back(const LineSpec& l) { return static_cast<int32_t>(l.delay) + 1; }

// Row `row` is the line of that role, and its data name is m_delay_N with
// N = row + 4.
constexpr bool rows_in_line_order() {
    for (int row = 0; row < line_count; ++row) {
        int number = 0;
        for (const char* c = kiv_lines[row].name + 8; *c; ++c) number = number * 10 + (*c - '0');
        if (number != row + 4 || kiv_lines[row].line != row) return false;
    }
    return true;
}
static_assert(rows_in_line_order(), "kiv_lines[row] is its role's line, m_delay_(row + 4)");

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
