// How a run of up to chunk_max samples finds and moves the lines other
// than the predelay: the places it reads (the fixed lines at the offsets of
// their rows, the modulated ones at the head and one cell behind it), the
// places its feeds go, and the heads moved on, in one pass before any
// write; and at the end the feeds of lines whose head wrapped inside the
// run. The block stages (chunk_stages.h) and the memory floor of the
// benchmark (bench/memory_floor_run.h) both go through it, so the floor
// makes exactly the accesses of a run.
//
// Before including: vectors.h (CHUNK_LANES).
#pragma once

#include <cstdint>
#include <utility>

#include "chunk.h"
#include "lines.h"

namespace velquist_tilde {
namespace {

constexpr int padded = chunk_max + lanes;

inline int rounded_up(int len) { return (len + lanes - 1) / lanes * lanes; }

// `len` cells of a line from index `start` (already masked), copied into
// `scratch` in two parts around the end of its `size` cells, when they or
// the padding lanes do not lie inside the buffer. Padding lanes never reach
// a line or an output.
inline const float* cells_around(const float* m, int32_t size, int32_t start, int len, float* scratch) {
    const int first = size - start < len ? size - start : len;
    __builtin_memcpy(scratch, m + start, sizeof(float) * first);
    __builtin_memcpy(scratch + first, m, sizeof(float) * (len - first));
    for (int t = len; t < rounded_up(len); ++t) scratch[t] = 0.0f;
    return scratch;
}

// The same, in place where they lie inside the buffer.
inline const float* cells(const Delay& d, int32_t start, int len, float* scratch) {
    if (start + rounded_up(len) <= d.size) return d.memory + start;
    return cells_around(d.memory, d.size, start, len, scratch);
}

// A run's feeds of a line whose head wraps inside the run, written to a
// local buffer first: copied into the line from the head `start` on, around
// its end.
inline void feeds_around(float* m, int32_t size, int32_t start, const float* local, int len) {
    const int first = size - start;  // less than len: the head wraps
    __builtin_memcpy(m + start, local, sizeof(float) * first);
    __builtin_memcpy(m, local + first, sizeof(float) * (len - first));
}

// The heads after `len` single samples from the head `reader`: writer on
// the last cell written, reader one further.
inline void move_heads(Delay& d, int32_t reader, int32_t wrap, int len) {
    d.writer = (reader + len - 1) & wrap;
    d.reader = (reader + len) & wrap;
}

constexpr int cells_per_cache_line = 16;

// Hints for the cells of a line's next run from `start` on: the five cache
// lines its first 64 cells can touch, sixteen to a line, wrapped as the run
// wraps (a longer run is a stream the processor follows by itself). The
// long lines (the predelay and the modulated ones) hold a second of cells:
// the cells a run takes at their heads were last touched a second ago, and
// with many instances those and the predelay's cells at its delay have left
// the inner caches by the time the run comes; its few cells on each of
// these streams are too short for the processor to follow. Asked for one
// run early, they arrive while the other instances run. A hint only:
// nothing changes. Read hints: the write hint needs an instruction that
// baseline x86-64 lacks. Hints a run ahead for the fixed lines measured no
// better; their cells are asked for during the run itself (PlaceHints).
__attribute__((always_inline)) inline void prefetch_next_run(const float* m, int32_t wrap, int32_t start) {
    constexpr int c = cells_per_cache_line;
    __builtin_prefetch(m + (start & wrap));
    __builtin_prefetch(m + ((start + c) & wrap));
    __builtin_prefetch(m + ((start + 2 * c) & wrap));
    __builtin_prefetch(m + ((start + 3 * c) & wrap));
    __builtin_prefetch(m + ((start + 4 * c) & wrap));
}

// The same for the predelay line, its heads moved on: its next head and
// the cells the next run reads at `delay` (chunk_plan's, so the position
// is in range), found as predelay_line finds them.
__attribute__((always_inline)) inline void prefetch_predelay_next(const Delay& d, float delay) {
    prefetch_next_run(d.memory, d.wrap, d.reader);
    prefetch_next_run(d.memory, d.wrap, static_cast<int32_t>(static_cast<float>(d.size + d.reader) - delay));
}

constexpr int fixed_lines = lines_read(LineRead::fixed);
constexpr int modulated_lines = lines_read(LineRead::modulation);

// Hints for the cells a run's groups read and write on the fixed lines,
// given eight at a time while the recursions run. The recursions are a
// serial chain that leaves the load units idle, and with many instances
// most of these cells come from the last level or beyond: first cache
// line of every place, then the second, and so on to the fifth, which
// covers the run's first 64 cells (further on, the stream runs by itself).
// All given at once before the chain, the same hints measured no faster
// (probably because they then queue ahead of the chain's own reads). Only
// runs of 32 to 64 samples take them: the shorter ones measured slower with
// them, and in the longer runs of a large block each run's places follow
// on from the one before.
constexpr int hinted_places = 2 * fixed_lines;
constexpr int hints_per_step = 8;
constexpr int hinted_lines = 5;
static_assert(hinted_places % hints_per_step == 0, "each step hints whole groups of places");

struct PlaceHints {
    const float* place[hinted_places];  // each fixed line's read, then where its feeds go
    int line;                           // the cache line of each place hinted next; hinted_lines when done
    int first;                          // the next place
    int last;                           // the run's last cell, which no hint passes
};

template <int... i>
__attribute__((always_inline)) inline void hint_each(const float* const* p, int cell, std::integer_sequence<int, i...>) {
    (__builtin_prefetch(p[i] + cell), ...);
}

__attribute__((always_inline)) inline void hint_places(PlaceHints& h) {
    if (h.line >= hinted_lines) return;
    const int ahead = cells_per_cache_line * h.line;
    const int cell = ahead < h.last ? ahead : h.last;
    hint_each(h.place + h.first, cell, std::make_integer_sequence<int, hints_per_step>{});
    h.first += hints_per_step;
    if (h.first == hinted_places) h.first = 0, ++h.line;
}

// The places of a run whose reads and feeds open_lines found.
inline PlaceHints place_hints(const float* const* tap, float* const* dest, int len) {
    PlaceHints h;
    h.line = len >= 32 && len <= 64 ? 0 : hinted_lines;
    h.first = 0;
    h.last = len - 1;
    if (h.line == hinted_lines) return h;
    for_each_line([&](auto row) {
        if constexpr (kiv_lines[row].read == LineRead::fixed) {
            h.place[rank_in_kind.of[row]] = tap[row];
            h.place[fixed_lines + rank_in_kind.of[row]] = dest[row];
        }
    });
    return h;
}

// Where a run copies cells or feeds that wrap round the end of a line.
// Arrays kept for one kind of line go by rank_in_kind: a stack frame with
// gaps measured slower.
struct LineScratch {
    alignas(32) float fixed_cells[fixed_lines][padded], newer_cells[modulated_lines][padded];
    alignas(32) float fixed_local[fixed_lines][padded], modulated_local[modulated_lines][padded];
};

// The pass, before any write to these lines: each line's memory and head
// are loaded once, its reads located, its feeds' place chosen and its heads
// moved on (nothing after this pass reads them). A fixed line has the size
// its row gives it (chunk.cpp), so its wrap tests and mask are constants.
// behind(rank, value) takes the cell one behind a modulated line's head.
// The head cells of a modulated line are read in place where the group of
// the run that writes a cell reads it first, else copied before any write.
// Feeds go straight into a line unless its head wraps inside the run. By
// row: tap, a fixed line's cells at its offset; newer, a modulated line's
// cells from the head on; dest, where the feeds go. Returns the rows whose
// dest is a scratch buffer (bit `row`).
template <class Behind>
__attribute__((always_inline)) inline uint32_t open_lines(State* s, int len, LineScratch& scratch, const float** tap,
                                                          const float** newer, float** dest, const Behind& behind) {
    const int rounded = rounded_up(len);
    uint32_t wrapped = 0;
    for_each_line([&](auto row) {
        constexpr const LineSpec& l = kiv_lines[row];
        constexpr int rank = rank_in_kind.of[row];
        if constexpr (l.read != LineRead::predelay) {
            Delay& d = s->*l.member;
            float* const m = d.memory;
            const int32_t reader = d.reader;
            const int32_t size = l.read == LineRead::fixed ? delay_size_for(l.maxdelay) : d.size;
            const int32_t wrap = size - 1;
            float* local;
            if constexpr (l.read == LineRead::fixed) {
                const int32_t from = (reader - line_back(l)) & wrap;
                tap[row] = from + rounded <= size ? m + from : cells_around(m, size, from, len, scratch.fixed_cells[rank]);
                local = scratch.fixed_local[rank];
            } else {
                behind(rank, m[(reader - 1) & wrap]);
                newer[row] =
                    reader + rounded <= size ? m + reader : cells_around(m, size, reader, len, scratch.newer_cells[rank]);
                local = scratch.modulated_local[rank];
            }
            if (__builtin_expect(reader + len <= size, 1)) {
                dest[row] = m + reader;
            } else {
                dest[row] = local;
                wrapped |= 1u << row;
            }
            move_heads(d, reader, wrap, len);
            if constexpr (l.read == LineRead::modulation) prefetch_next_run(m, wrap, d.reader);
        }
    });
    return wrapped;
}

// The feeds of the lines whose head wrapped, into the lines.
__attribute__((always_inline)) inline void close_lines(State* s, int len, uint32_t wrapped, float* const* dest) {
    if (__builtin_expect(wrapped == 0, 1)) return;
    for_each_line([&](auto row) {
        if constexpr (kiv_lines[row].read != LineRead::predelay) {
            Delay& d = line_of(s, row);  // its heads moved on: the first feed went to reader - len
            if (wrapped >> row & 1) feeds_around(d.memory, d.size, (d.reader - len) & d.wrap, dest[row], len);
        }
    });
}

}  // namespace
}  // namespace velquist_tilde
