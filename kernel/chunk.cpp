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
//   time.
// - That read is older itself, and newer need not be read, unless older is
//   -0, subnormal or at least 2^100 in magnitude. Every cell holds a finite
//   value (a line stores only finite values and is cleared to 0), so newer
//   - older is finite or, when it overflows, infinite; overflow needs
//   |older| >= 2^103 (half an ulp of the largest float). A finite
//   difference times 0 is a zero, and older plus a zero is older unless
//   older is a zero: +0 plus either zero is +0, -0 plus +0 is +0. Where
//   denormals are treated as zero (Pd's floating-point mode), a subnormal
//   older is read as a zero of its sign. So a chunk reads the head cells of
//   a modulated line only when one of its older values is one of those
//   (needs_second_cell in vectors.h), and then computes the whole formula.
#include "chunk.h"

#include <cstdint>

#include "delay.h"
#include "lines.h"

namespace velquist_tilde {

namespace {

// Lines whose positions stay below 2^23 keep every read position exact in
// single precision, so a constant delay becomes a constant integer offset.
constexpr int32_t largest_size = 1 << 22;

// The modulated lines read at exactly 1 and need the cell one chunk ahead
// of the head untouched by the chunk.
constexpr uint32_t modulated_min_size = 2 * chunk_max;

// The predelay's reads reach at most delay + 2.25 cells back: they must
// not wrap round into the cells that the chunk writes.
constexpr float predelay_room = chunk_max + 3;

constexpr bool fixed_reads_look_back_a_chunk() {
    for (const LineSpec& l : kiv_lines)
        if (l.read == LineRead::fixed && line_back(l) < chunk_max) return false;
    return true;
}
static_assert(fixed_reads_look_back_a_chunk(), "the shortest fixed delay bounds the chunk");

// A line the chunk stages can use: memory, a power-of-two size of at
// least `smallest` cells with its mask, both heads inside the buffer and
// apart (the line has moved past its first sample after a reset).
inline bool line_usable(const Delay& d, uint32_t smallest) {
    const uint32_t size = static_cast<uint32_t>(d.size);
    const uint32_t reader = static_cast<uint32_t>(d.reader);
    const uint32_t writer = static_cast<uint32_t>(d.writer);
    return d.memory != nullptr && size - smallest <= static_cast<uint32_t>(largest_size) - smallest &&
           (size & (size - 1)) == 0 && d.wrap == d.size - 1 && reader < size && writer < size && reader != writer;
}

// The delay after the clamp of a line that is past its first sample.
float clamp_running(const Delay& d, float delay) {
    float c = delay > 1.0f ? delay : 1.0f;  // NaN reads at the bound, as delay_clamp does
    float hi = static_cast<float>(d.maxdelay);
    return c > hi ? hi : c;
}

// A truncated read at delay k + 0.5 on a line whose max delay is at least
// k + 1 reads the cell written k + 1 samples ago: the position
// (size + reader) - (k + 0.5) is exact below 2^23 and truncates to
// size + reader - (k + 1). The lines' max delays (and so their sizes) are
// fixed at their first reset; this checks that a line has the max delay
// of its row, whose offset the chunk stages use, and the size that goes
// with it.
template <int32_t maxdelay>
inline bool fixed_line_ok(const Delay& d) {
    constexpr int32_t size = delay_size_for(maxdelay);
    const uint32_t reader = static_cast<uint32_t>(d.reader);
    const uint32_t writer = static_cast<uint32_t>(d.writer);
    return d.memory != nullptr && d.maxdelay == maxdelay && d.size == size && d.wrap == size - 1 &&
           reader < static_cast<uint32_t>(size) && writer < static_cast<uint32_t>(size) && reader != writer;
}

template <int row>
bool line_ok(const State* s) {
    constexpr const LineSpec& l = kiv_lines[row];
    const Delay& d = s->*l.member;
    if constexpr (l.read == LineRead::fixed)
        return fixed_line_ok<l.maxdelay>(d);
    else if constexpr (l.read == LineRead::modulation)
        return line_usable(d, modulated_min_size) && d.maxdelay >= 1;
    else
        return line_usable(d, 2) && d.maxdelay >= 1 && d.maxdelay <= d.size;
}

}  // namespace

bool chunk_plan(const State* s, ChunkPlan* plan) {
    bool ok = true;
    for_each_line([&](auto row) { ok = ok && line_ok<row>(s); });
    if (!ok) return false;
    const Delay& pre = line_of(s, line_17);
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
                   int len) {
#if defined(__x86_64__)
    if (chunk_widest_lanes >= 8 && has_avx2) {
        chunk_process_avx2(s, plan, in1, in2, out1, out2, len);
        return;
    }
#endif
    chunk_process_baseline(s, plan, in1, in2, out1, out2, len);
}

}  // namespace velquist_tilde
