// How a run finds and moves the lines other than the predelay: where it
// reads them (a fixed line at the offset of its row [E4], a modulated one
// at its head and one cell behind it [E10]), where its feeds go, and the
// heads moved on, in one pass before any write; at the end, the feeds of
// lines whose head wrapped inside the run. Also the cell copies and head
// moves the predelay stage shares.
#pragma once

#include <cstdint>

#include "lines.h"
#include "runs.h"

namespace velquist_tilde {
namespace {

template <int L>
inline int rounded_up(int len) {
    return (len + L - 1) / L * L;
}

// `len` cells of a line from index `start` (already masked), copied into
// `scratch` in two parts around the end of its `size` cells, when they or
// the padding lanes do not lie inside the buffer. Padding lanes never reach
// a line or an output.
template <int L>
inline const float* cells_around(const float* m, int32_t size, int32_t start, int len, float* scratch) {
    const int first = size - start < len ? size - start : len;
    __builtin_memcpy(scratch, m + start, sizeof(float) * first);
    __builtin_memcpy(scratch + first, m, sizeof(float) * (len - first));
    for (int t = len; t < rounded_up<L>(len); ++t) scratch[t] = 0.0f;
    return scratch;
}

// The same, in place where they lie inside the buffer.
template <int L>
inline const float* cells(const float* m, int32_t size, int32_t start, int len, float* scratch) {
    if (start + rounded_up<L>(len) <= size) return m + start;
    return cells_around<L>(m, size, start, len, scratch);
}

// A run's feeds of a line whose head wraps inside the run, written to a
// local buffer first: copied into the line from `head` on, around its end.
inline void feeds_around(float* m, int32_t size, int32_t head, const float* local, int len) {
    const int first = size - head;  // less than len: the head wraps
    __builtin_memcpy(m + head, local, sizeof(float) * first);
    __builtin_memcpy(m, local + first, sizeof(float) * (len - first));
}

// The heads after `len` single samples from `head`, the cell the first of
// them writes: writer on the last cell written, reader one further.
inline void move_heads(Delay& d, int32_t head, int32_t wrap, int len) {
    d.writer = (head + len - 1) & wrap;
    d.reader = (head + len) & wrap;
}

constexpr int fixed_lines = lines_read(LineRead::fixed);
constexpr int modulated_lines = lines_read(LineRead::modulation);

// The run's places on the lines other than the predelay, by row: arrays
// of the run (one_run), which open_lines fills.
struct RunLines {
    const float** tap;    // a fixed line's cells at its offset
    const float** newer;  // a modulated line's cells from its head on, before the run's writes
    float** dest;         // where the line's feeds go
    // A modulated line's older cell of each sample, by rank_in_kind: the
    // cell behind the head, then the values its fixed line passes on.
    float (*older)[padded + 1];
};

// Where cells or feeds that wrap round the end of a line are copied, by
// rank_in_kind.
struct LineScratch {
    alignas(32) float fixed_cells[fixed_lines][padded], newer_cells[modulated_lines][padded];
    alignas(32) float fixed_local[fixed_lines][padded], modulated_local[modulated_lines][padded];
};

// Where a line's feeds go: straight into the line unless its head wraps
// inside the run. Its heads are then moved on; nothing after the pass
// reads them. m, head and size are the line's, loaded once.
// Returns the row's bit in `wrapped` (below).
template <int row>
__attribute__((always_inline)) inline uint32_t place_feeds(Delay& d, float* m, int32_t head, int32_t size, int len,
                                                           float* local, const RunLines& r) {
    uint32_t wrapped = 0;
    if (__builtin_expect(head + len <= size, 1)) {
        r.dest[row] = m + head;
    } else {
        r.dest[row] = local;
        wrapped = 1u << row;
    }
    move_heads(d, head, size - 1, len);
    return wrapped;
}

// A fixed line has the size of its row [E4]: its wrap tests and mask are
// constants.
template <int L, int row>
__attribute__((always_inline)) inline uint32_t open_fixed(Delay& d, int len, LineScratch& scratch, const RunLines& r) {
    constexpr const LineSpec& l = kiv_lines[row];
    constexpr int rank = rank_in_kind.of[row];
    constexpr int32_t size = delay_size_for(l.maxdelay);
    float* const m = d.memory;
    const int32_t head = d.reader;
    const int32_t from = (head - line_back(l)) & (size - 1);
    r.tap[row] = from + rounded_up<L>(len) <= size ? m + from : cells_around<L>(m, size, from, len, scratch.fixed_cells[rank]);
    return place_feeds<row>(d, m, head, size, len, scratch.fixed_local[rank], r);
}

// The head cells of a modulated line are read in place where the group of
// the run that writes a cell reads it first, else copied before any write.
template <int L, int row>
__attribute__((always_inline)) inline uint32_t open_modulated(Delay& d, int len, LineScratch& scratch, const RunLines& r) {
    constexpr int rank = rank_in_kind.of[row];
    float* const m = d.memory;
    const int32_t head = d.reader, size = d.size;
    r.older[rank][0] = m[(head - 1) & (size - 1)];
    r.newer[row] = cells<L>(m, size, head, len, scratch.newer_cells[rank]);
    return place_feeds<row>(d, m, head, size, len, scratch.modulated_local[rank], r);
}

// The pass over the lines, before any write to them. Returns the rows
// whose dest is a local buffer (bit `row`): their heads wrap in the run.
template <int L>
__attribute__((always_inline)) inline uint32_t open_lines(State* s, int len, LineScratch& scratch, const RunLines& r) {
    uint32_t wrapped = 0;
    for_each_line([&](auto row) {
        if constexpr (kiv_lines[row].read == LineRead::fixed) wrapped |= open_fixed<L, row>(line_of(s, row), len, scratch, r);
        if constexpr (kiv_lines[row].read == LineRead::modulation)
            wrapped |= open_modulated<L, row>(line_of(s, row), len, scratch, r);
    });
    return wrapped;
}

// The feeds of the lines whose head wrapped, into the lines.
__attribute__((always_inline)) inline void close_lines(State* s, int len, uint32_t wrapped, const RunLines& r) {
    if (__builtin_expect(wrapped == 0, 1)) return;
    for_each_line([&](auto row) {
        if constexpr (kiv_lines[row].read != LineRead::predelay) {
            Delay& d = line_of(s, row);  // its heads moved on: the first feed went to reader - len
            if (wrapped >> row & 1) feeds_around(d.memory, d.size, (d.reader - len) & d.wrap, r.dest[row], len);
        }
    });
}

}  // namespace
}  // namespace velquist_tilde
