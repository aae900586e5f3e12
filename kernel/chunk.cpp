// Stage-by-stage evaluation of a run of samples ("chunk"); the stages are
// in chunk_stages.h, this file decides whether a block may use them.
//
// Why a chunk equals the per-sample evaluation bit for bit:
// - Each line's memory is touched only by its own reads and writes, so the
//   order of operations on different lines may change freely as long as
//   each line sees its reads and writes in the per-sample order and every
//   value is computed from the same operands with the same operations.
// - Every constant-delay read looks back at least `chunk_max` samples
//   (the shortest, m_delay_10, 107), so every cell a chunk reads from such
//   a line was written before the chunk; a cell read at sample t and
//   written at sample j of the same chunk always has j >= t. Reading a
//   group of lanes before writing it (and earlier groups before later
//   ones) therefore sees what one sample at a time sees.
// - The three one-sample feedback values are the only true recursions
//   inside a chunk; they run in one scalar loop in sample order, first
//   without the flush of the stored values, which is the identity unless a
//   value is subnormal, infinite or NaN: the chunk checks every value and
//   runs the loop again with the flush if one is. Everything else is
//   elementwise across the chunk and computed in vectors with the same
//   operations, each rounded on its own (no contraction, no
//   reassociation).
// - The oscillator phase is a recursion too, in the same loop, with the
//   same sums and the same wrap.
// - The predelay line's feeds depend on the inputs alone: all of them are
//   written first and every read taken afterwards, with the per-sample
//   positions and fractions (predelay_line in chunk_stages.h says why that
//   is exact).
// - The modulated lines m_delay_5 and m_delay_6: once a line has moved past
//   its first sample after a reset, the lower bound of its delay is 1, and
//   the oscillator output (1 - cosf(x)) / 2 with x in [0, pi] is at most 1
//   (cosf returns no value below -1 there; a test checks every float of
//   the range where cos comes close to -1). So the clamped delay is exactly
//   1 whatever the oscillator says, and the read is
//   older + (newer - older) * 0 with older the cell written one sample ago
//   and newer the head's own cell before this sample's write. The
//   oscillator's cosine has no other use, so it is not computed in a
//   chunk; the first sample after a reset, where it matters, goes one at a
//   time. The chunk computes that formula lane by lane, with older from the
//   cell behind the head and then the values passed on, and newer from the
//   head cells as the chunk finds them: each head cell is read by the
//   sample that writes it, before that write, and no earlier sample of the
//   chunk writes it.
#include "chunk.h"

#include <cstdint>

#include "delay.h"
#include "lines.h"

namespace velquist_tilde {

namespace {

// Lines whose positions stay below 2^23 keep every read position exact in
// single precision, so a constant delay becomes a constant integer offset.
constexpr int32_t largest_size = 1 << 22;

// The modulated lines read at exactly 1: the cell behind the head, before
// the chunk writes anything, and each of the len cells from the head on
// before the sample that writes it; so the cell behind the head must not
// be one of those.
constexpr uint32_t modulated_min_size = chunk_max + 1;

// The predelay's reads reach at most delay + 2.25 cells back: they must
// not wrap round into the cells that the chunk writes.
constexpr float predelay_room = chunk_max + 3;

// chunk_plan checks the modulated lines' size through the predelay line's.
static_assert(delay_size_for(1 + static_cast<int32_t>(predelay_room)) >= static_cast<int32_t>(modulated_min_size),
              "a predelay line with room for a chunk is long enough for the modulated reads");

constexpr bool fixed_reads_look_back_a_chunk() {
    for (const LineSpec& l : kiv_lines)
        if (l.read == LineRead::fixed && line_back(l) < chunk_max) return false;
    return true;
}
static_assert(fixed_reads_look_back_a_chunk(), "the shortest fixed delay bounds the chunk");

// What a block must check, and what it need not. Every field of a line but
// its memory and its heads is set at the line's first reset and kept from
// then on: the max delay (the row's own for a fixed line, one for the
// sample rate otherwise), the size delay_size_for gives it (a power of
// two, at least 2, and the storage holds exactly that many cells, or the
// line gets no memory) and the mask size - 1: a fixed line that has
// memory has its row's size and mask, which the chunk stages take as
// constants. The heads stay inside the cells: a reset puts them at 0 or
// at a saved cursor it has checked, a sample moves the reader on by one
// and wraps it, a chunk masks both. The record's sample rate is that of
// its creation, so the three lines whose length follows it have one max
// delay and one size.
//
// So a block checks each line's memory, the predelay line's size (the
// room its reads need keeps it at modulated_min_size or more, all that the
// modulated lines need), and whether the lines are on their first sample
// after a reset (reader on writer). That last one it asks of one line:
// every reset resets all of them, and every sample and every chunk moves
// all of them on, after which each writer is on the cell behind its
// reader (a size of at least 2 keeps them apart).
constexpr bool fixed_lines_fit() {
    for (const LineSpec& l : kiv_lines)
        if (l.read == LineRead::fixed && delay_size_for(l.maxdelay) > largest_size) return false;
    return true;
}
static_assert(fixed_lines_fit(), "fixed lines are short enough for exact positions");

// The delay after the clamp of a line that is past its first sample.
float clamp_running(const Delay& d, float delay) {
    float c = delay > 1.0f ? delay : 1.0f;  // NaN reads at the bound, as delay_clamp does
    float hi = static_cast<float>(d.maxdelay);
    return c > hi ? hi : c;
}

// A truncated read at delay k + 0.5 on a line whose max delay is at least
// k + 1 reads the cell written k + 1 samples ago: the position
// (size + reader) - (k + 0.5) is exact below 2^23 and truncates to
// size + reader - (k + 1). A fixed line has its row's max delay (see
// above), whose offset the chunk stages use.
template <int row>
bool line_ok(const State* s) {
    constexpr const LineSpec& l = kiv_lines[row];
    const Delay& d = s->*l.member;
    if constexpr (l.read == LineRead::predelay)  // a max delay below 1 fails the clamp's test
        return d.memory != nullptr && d.size <= largest_size;
    else
        return d.memory != nullptr;
}

}  // namespace

bool chunk_plan(const State* s, ChunkPlan* plan) {
    bool ok = true;
    for_each_line([&](auto row) { ok = ok && line_ok<row>(s); });
    const Delay& pre = line_of(s, line_17);
    if (!ok || pre.reader == pre.writer) return false;
    plan->predelay = clamp_running(pre, s->m_predelay);
    return plan->predelay >= 1.0f && plan->predelay + predelay_room <= static_cast<float>(pre.size);
}

// The one place that knows the processor: eight lanes where it has AVX2
// (chunk_avx2.cpp, built for x86 only); the result is the same, lane width
// changes nothing in the arithmetic.
int chunk_widest_lanes = 8;

#if defined(__x86_64__)
namespace {
// Asked once, when the library loads (not in the audio path); the answer
// includes whether the system saves the wide registers.
const bool has_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
}  // namespace
#endif

void chunk_process(State* s, const ChunkPlan& plan, const float* in1, const float* in2, float* out1, float* out2,
                   long n) {
#if defined(__x86_64__)
    if (chunk_widest_lanes >= 8 && has_avx2) {
        chunk_process_avx2(s, plan, in1, in2, out1, out2, n);
        return;
    }
#endif
    chunk_process_baseline(s, plan, in1, in2, out1, out2, n);
}

}  // namespace velquist_tilde
