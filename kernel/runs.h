// Runs: the samples of a block taken up to run_max at a time and computed
// stage by stage (run_stages.h) instead of one sample at a time
// (perform.cpp), with the same result in every bit. The plan
// (block_plan.cpp) decides which samples of a block go which way.
//
// Why a run gives the bits of one sample at a time. The code cites these
// claims as [E1] to [E11].
//
// [E1] Lines are independent. A line's cells are touched only by its own
//      reads and writes, so the operations on different lines may run in
//      any order as long as each line sees its reads and writes in the
//      per-sample order and every value comes from the same operands.
// [E2] Same operations. Every value of a run is computed with graph.h's
//      formulas, elementwise over the run's samples, each product, sum and
//      difference rounded on its own (no contraction, no reassociation).
//      The lane width changes nothing.
// [E3] Fixed reads look back a run. Each fixed line is read at its max
//      delay less one half, the cell written maxdelay samples ago, and the
//      shortest of them (diffuser_2, 107) is at least run_max. So every
//      cell a run reads from a fixed line was written before the run, and
//      a cell that sample t reads and sample j of the same run writes has
//      j >= t: reading a group of lanes before writing it, and earlier
//      groups before later ones, sees what one sample at a time sees.
// [E4] Fixed reads at constant offsets. Every field of a line but its
//      cells and heads is set at its first reset and kept: a fixed line
//      with memory has its row's max delay, size and mask, and is shorter
//      than 2^22 cells, so the position (size + reader) - (k + 0.5) is
//      exact in single precision and truncates to size + reader - (k + 1).
// [E5] The lines move together. Every reset resets all lines, and every
//      sample and every run moves all of them on, after which each writer
//      is on the cell behind its reader (a size of at least 2 keeps them
//      apart). So all lines are on their first sample after a reset, or
//      none: the plan asks the predelay line, and sends that sample alone.
//      The heads stay inside the cells. The three lines as long as a
//      second have one max delay and one size (the record's sample rate).
// [E6] The recursions. The three feedback filters and the oscillator's
//      phase are the only recursions inside a run; they run in sample
//      order, in one scalar loop, first without the flush of the values
//      kept for the next sample, which is the identity unless a value is
//      subnormal, infinite or NaN. The run checks every value and, if one
//      needs the flush, runs the loop again with it: nothing has been
//      written to any line yet, so the taps are the same.
// [E7] The phase, n samples at once. With a finite, non-negative
//      increment and the phase in [0, 1), every sum is non-negative and
//      its wrap leaves a sum below 1 as it is; adding a non-negative
//      number never gives less (rounding keeps the order), so when the
//      last of n sums is below 1, none of them wrapped.
// [E8] The predelay line. Its feeds depend on the inputs alone: all of a
//      run's feeds are written first and every read is taken afterwards.
//      Sample t reads the cells i and i + 1 of the truncated position
//      p = (size + reader_t) - delay, reader_t the head of sample t. With
//      delay >= 1 both cells lie at most at the head, so the cells the run
//      wrote there were written by earlier samples, as one at a time has
//      them; cells further back hold what they held before the run, since
//      the reads reach at most delay + 2.25 cells back (below 2^23 the
//      position rounds by at most 1/4) and the plan keeps that below
//      size - run_max. The exception is cell i + 1 when it is the head
//      itself (p exactly size + reader_t - 1, fraction 0), which one
//      sample at a time reads before that sample's write: it can happen
//      only below a delay of 2, and then the head cells are saved before
//      the writes and read in place of the new ones.
// [E9] Predelay positions in steps of one. Without a wrap of the head the
//      positions are (size + reader + t) - delay. Where the first and the
//      last of them lie in one binade (same exponent), all are exact steps
//      of 1 from the first, an integer plus a multiple of the binade's
//      spacing: the indices run on by one and the fraction stays the
//      first one's.
// [E10] The modulated lines read at exactly 1. Past the first sample after
//      a reset the lower bound of their delay is 1, and the oscillator's
//      output (1 - cosf(x)) / 2 for x in [0, pi] is at most 1 (a test
//      checks every float where cos comes close to -1), so the clamped
//      delay is 1 whatever the oscillator says, and the read is
//      older + (newer - older) * 0, older the cell written one sample ago
//      and newer the head's own cell before this sample's write. A run
//      therefore leaves out the cosine. older is the cell behind the head,
//      then the values passed on inside the run; newer is the head cells
//      as the run finds them: each is read by the sample that writes it,
//      before the write, and no earlier sample of the run writes it. The
//      cell behind the head is not one of the run's cells: the line has
//      the predelay line's size, which the plan keeps above run_max.
// [E11] Storable after the fact. A sum, difference or product with an
//      infinite or NaN operand is never finite, so a finite sum of all the
//      fixed lines' feeds of a run means that each was finite and storable
//      the identity on it; otherwise storable is applied to them after the
//      run's writes. Nothing reads a cell the run wrote ([E3], [E10]), so
//      no value is read before storable has had its say. The modulated
//      lines pass on cells, which hold finite values.
#pragma once

#include "delay.h"
#include "lines.h"
#include "state.h"

namespace velquist_tilde {

constexpr int run_max = 104;

// The largest number of lanes of any width, and the length of the buffers
// that hold one value per sample of a run and its last vector's padding.
constexpr int max_lanes = 8;
constexpr int padded = run_max + max_lanes;

// The n samples of a block (n >= 1) in runs, the predelay line read at
// `predelay` (already clamped). On four-lane vectors (SSE2 on x86-64, NEON
// on arm64, single operations on armv7), and on x86-64 on eight-lane ones
// (AVX2), which block_plan.cpp chooses where the processor has them.
using RunsOfBlock = void(State* s, float predelay, const float* in1, const float* in2, float* out1, float* out2,
                         long n);
RunsOfBlock runs_baseline;
RunsOfBlock runs_avx2;

// The runs the plan chooses: those on the widest vectors this processor
// has, unless tests choose runs_baseline to cover the four-lane runs on
// any machine.
extern RunsOfBlock* const runs_on_this_processor;
extern RunsOfBlock* runs_chosen;

namespace {

// Lines no longer than this keep every read position exact [E4].
constexpr int32_t largest_exact_size = 1 << 22;

// How far behind the delay the predelay's reads can reach, in cells, and
// how many cells a run writes [E8].
constexpr float predelay_room = run_max + 3;

constexpr bool fixed_reads_at_their_max_delay() {
    for (const LineSpec& l : kiv_lines)
        if (l.read == LineRead::fixed && (l.delay + 0.5f != static_cast<float>(l.maxdelay) || line_back(l) != l.maxdelay))
            return false;
    return true;
}
static_assert(fixed_reads_at_their_max_delay(), "[E3] fixed reads at max delay - 0.5");

constexpr bool fixed_reads_look_back_a_run() {
    for (const LineSpec& l : kiv_lines)
        if (l.read == LineRead::fixed && line_back(l) < run_max) return false;
    return true;
}
static_assert(fixed_reads_look_back_a_run(), "[E3] the shortest fixed delay bounds the run");

constexpr bool fixed_lines_exact() {
    for (const LineSpec& l : kiv_lines)
        if (l.read == LineRead::fixed && delay_size_for(l.maxdelay) > largest_exact_size) return false;
    return true;
}
static_assert(fixed_lines_exact(), "[E4] fixed lines are short enough for exact positions");

static_assert(delay_size_for(1 + static_cast<int32_t>(predelay_room)) >= run_max + 1,
              "[E10] a predelay line with room for a run leaves the modulated lines' cell behind the head alone");

}  // namespace

}  // namespace velquist_tilde
