// Prefetch hints: the one place where the runs ask for cells before they
// use them. A hint changes nothing but when a cache line arrives. Built
// with VELQUIST_NO_PREFETCH (the CMake option VELQUIST_PREFETCH=OFF), every
// hint is left out, for measurement. Read hints only: the write hint needs
// an instruction that baseline x86-64 lacks. docs/PERFORMANCE.md has the
// measurements behind the choices here.
//
// With many instances, an instance's delay memory leaves the caches
// between its blocks, and a run waits on memory for the cells it takes:
// - On the three long lines (the predelay and the modulated ones), a run
//   takes a few cells at each head and, on the predelay, at its delay:
//   streams too short for the processor to follow, last touched a second
//   ago. Their place in the next run is known now: asked for one run
//   early, they arrive while the other instances run. After a run longer
//   than hinted_cells (64) samples the next is most likely one of run_max
//   in the same block, and every cache line it can touch is asked for;
//   after a shorter one, the first five (64 cells), as for the fixed lines
//   below.
// - On the twelve fixed lines, the places of the run itself, asked for
//   while the feedback filters go through the run's samples one by one, a
//   serial chain that leaves the load units idle: the first cache line of
//   every place, then the second, up to the fifth (the run's first 64
//   cells; further on the processor follows the stream by itself). Only
//   in runs of hinted_run_min to hinted_cells (32 to 64) samples: in
//   longer ones each run's places follow on from the last run's.
//
// A run reaches it in three calls: hint_next_run after its predelay stage,
// run_hints once open_lines has found its places, and give_hints, the hook
// that its feedback chain calls every hint_every (four) samples.
#pragma once

#include <cstdint>
#include <utility>

#include "lines.h"
#include "run_lines.h"
#include "runs.h"
#include "state.h"

namespace velquist_tilde {
namespace {

// The numbers of the hints, from the cache line, run_max and the line
// table, and the two that were measured (docs/PERFORMANCE.md).

constexpr int cache_line_bytes = 64;  // x86-64 and the ARM cores alike
constexpr int cells_per_cache_line = cache_line_bytes / static_cast<int>(sizeof(float));

// The most cache lines that `cells` cells in a row can touch: they may
// start at the last cell of one.
constexpr int cache_lines_touched(int cells) {
    return (cells + 2 * (cells_per_cache_line - 1)) / cells_per_cache_line;
}

// Measured: the runs whose own places are hinted during their chain are
// from hinted_run_min to hinted_cells samples long, and after a run of
// hinted_cells or fewer the next run's hints cover that many cells.
constexpr int hinted_run_min = 32;
constexpr int hinted_cells = 64;
static_assert(hinted_run_min <= hinted_cells && hinted_cells < run_max,
              "short runs without hints, long ones with the whole next run hinted");

// So many cache lines of a place, and of a run's stream on a long line.
constexpr int hinted_cache_lines = cache_lines_touched(hinted_cells);  // 5
constexpr int long_run_cache_lines = cache_lines_touched(run_max);     // 8
// A place's hints, one cache line apart from its first cell, reach the
// last cell they are for.
static_assert((hinted_cache_lines - 1) * cells_per_cache_line >= hinted_cells - 1, "hints reach a hinted run's end");
static_assert((long_run_cache_lines - 1) * cells_per_cache_line >= run_max - 1, "hints reach a long run's end");

// The run's places on the fixed lines: each line's read, then where its
// feeds go.
constexpr int hinted_places = 2 * fixed_lines;

// The chain gives the hook a call every hint_every samples; each call
// hints one group of places at one cache line. The group is the fewest
// places, a whole share of them, with which every hint of a run of
// hinted_cells samples is given within that run (8 of 24, in 15 of its 16
// calls).
constexpr int hint_every = 4;
constexpr int fewest_per_group() {
    const int calls = hinted_cells / hint_every;
    for (int group = 1; group <= hinted_places; ++group)
        if (hinted_places % group == 0 && group * calls >= hinted_cache_lines * hinted_places) return group;
    return 0;
}
constexpr int hints_per_group = fewest_per_group();
static_assert(hints_per_group > 0 && hinted_places % hints_per_group == 0, "each group hints whole groups of places");
static_assert(hints_per_group * (hinted_cells / hint_every) >= hinted_cache_lines * hinted_places,
              "a run of hinted_cells samples gives all its hints");

#if defined(VELQUIST_NO_PREFETCH)
constexpr bool prefetching = false;
#else
constexpr bool prefetching = true;
#endif

__attribute__((always_inline)) inline void hint(const float* p) {
    if constexpr (prefetching) __builtin_prefetch(p);
}

template <int... k>
__attribute__((always_inline)) inline void hint_lines(const float* m, int32_t wrap, int32_t start,
                                                      std::integer_sequence<int, k...>) {
    (hint(m + ((start + k * cells_per_cache_line) & wrap)), ...);
}

template <int... k>
__attribute__((always_inline)) inline void hint_lines_from(const float* p, std::integer_sequence<int, k...>) {
    (hint(p + k * cells_per_cache_line), ...);
}

// `lines` cache lines of a run from `start` on, wrapped as the run wraps:
// from one place where they do not wrap, as nearly always on a long line.
template <int lines>
__attribute__((always_inline)) inline void hint_stream(const float* m, int32_t wrap, int32_t start) {
    constexpr int last = (lines - 1) * cells_per_cache_line;  // the last hint's cell
    const int32_t first = start & wrap;
    if (__builtin_expect(first + last <= wrap, 1))
        hint_lines_from(m + first, std::make_integer_sequence<int, lines>{});
    else
        hint_lines(m, wrap, start, std::make_integer_sequence<int, lines>{});
}

// The next run's cells on the long lines, asked for between the predelay
// stage and the pass over the other lines, after this run's own accesses
// to the predelay line: its head has moved on by this run, the modulated
// lines' heads have `len` to go. The predelay's read is at `delay` (the
// plan's, so the position is in range) from its next head, as the next
// predelay stage will find it. Named lines, not a walk over the table: GCC
// drops a lambda that only prefetches (it finds it free of side effects)
// unless it is inlined.
template <int lines>
__attribute__((always_inline)) inline void hint_long_lines(const State* s, float delay, int len) {
    const Delay& pre = line_of(s, predelay);
    const int32_t wrap = pre.wrap;  // the three lines' [E5]
    hint_stream<lines>(pre.memory, wrap, pre.reader);
    hint_stream<lines>(pre.memory, wrap, static_cast<int32_t>(static_cast<float>(pre.size + pre.reader) - delay));
    hint_stream<lines>(line_of(s, b_modulated).memory, wrap, line_of(s, b_modulated).reader + len);
    hint_stream<lines>(line_of(s, a_modulated).memory, wrap, line_of(s, a_modulated).reader + len);
}

// With as many cache lines on each as the next run most likely takes.
__attribute__((always_inline)) inline void hint_next_run(const State* s, float delay, int len) {
    if (len > hinted_cells)
        hint_long_lines<long_run_cache_lines>(s, delay, len);
    else
        hint_long_lines<hinted_cache_lines>(s, delay, len);
}

struct RunHints {
    const float* place[hinted_places];
    int cache_line;  // of each place hinted next; hinted_cache_lines when done
    int first;       // the next place
    int last;        // the run's last cell, which no hint passes
};

// The places of this run on the fixed lines, which open_lines found, for
// give_hints.
__attribute__((always_inline)) inline RunHints run_hints(const RunLines& r, int len) {
    RunHints h;
    h.cache_line = prefetching && len >= hinted_run_min && len <= hinted_cells ? 0 : hinted_cache_lines;
    h.first = 0;
    h.last = len - 1;
    if (h.cache_line == hinted_cache_lines) return h;
    for_each_line([&](auto row) {
        if constexpr (kiv_lines[row].read == LineRead::fixed) {
            h.place[rank_in_kind.of[row]] = r.tap[row];
            h.place[fixed_lines + rank_in_kind.of[row]] = r.dest[row];
        }
    });
    return h;
}

template <int... i>
__attribute__((always_inline)) inline void hint_each(const float* const* p, int cell, std::integer_sequence<int, i...>) {
    (hint(p[i] + cell), ...);
}

// The hook: the next group of this run's hints, if any are left, given
// every hint_every samples of the feedback chain.
__attribute__((always_inline)) inline void give_hints(RunHints& h) {
    if (!prefetching || h.cache_line >= hinted_cache_lines) return;
    const int ahead = cells_per_cache_line * h.cache_line;
    const int cell = ahead < h.last ? ahead : h.last;
    hint_each(h.place + h.first, cell, std::make_integer_sequence<int, hints_per_group>{});
    h.first += hints_per_group;
    if (h.first == hinted_places) h.first = 0, ++h.cache_line;
}

}  // namespace
}  // namespace velquist_tilde
