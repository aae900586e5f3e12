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
// - The predelay line is read and written sample by sample, as one sample
//   at a time does it, unless its delay is longer than a chunk: then all
//   reads go first, with the per-sample positions and fractions.
// - The modulated lines m_delay_5 and m_delay_6: once a line has moved past
//   its first sample after a reset, the lower bound of its delay is 1, and
//   the oscillator output (1 - cosf(x)) / 2 with x in [0, pi] is at most 1
//   (cosf returns no value below -1 there; a test checks every float of
//   the range where cos comes close to -1). So the clamped delay is exactly
//   1 whatever the oscillator says, and the read is
//   older + (newer - older) * 0 with older the cell written one sample ago
//   and newer the head's own cell before this sample's write, both of
//   which the chunk reads (the product is kept: it turns an infinite
//   difference into NaN and decides the sign of a zero, as the per-sample
//   read does). The oscillator's cosine has no other use, so it is not
//   computed in a chunk; the first sample after a reset, where it matters,
//   goes one at a time.
#include "chunk.h"

#include <cmath>
#include <cstdint>

namespace velquist_tilde {

namespace {

// Lines whose positions stay below 2^23 keep every read position exact in
// single precision, so a constant delay becomes a constant integer offset.
constexpr int32_t largest_size = 1 << 22;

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
// the offsets in chunk_stages.h assume, which all look back at least one
// chunk, and the size that goes with it.
inline bool fixed_line_ok(const Delay& d, int32_t maxdelay, int32_t size) {
    const uint32_t reader = static_cast<uint32_t>(d.reader);
    const uint32_t writer = static_cast<uint32_t>(d.writer);
    return d.memory != nullptr && d.maxdelay == maxdelay && d.size == size && d.wrap == size - 1 &&
           reader < static_cast<uint32_t>(size) && writer < static_cast<uint32_t>(size) && reader != writer;
}

}  // namespace

bool chunk_plan(const State* s, float mix_offset, float increment, ChunkPlan* plan) {
    static_assert(chunk_max <= 107, "the shortest constant delay bounds the chunk");
    bool ok = fixed_line_ok(s->m_delay_11, 142, 256) && fixed_line_ok(s->m_delay_10, 107, 128) &&
              fixed_line_ok(s->m_delay_9, 379, 512) && fixed_line_ok(s->m_delay_8, 277, 512) &&
              fixed_line_ok(s->m_delay_14, 672, 1024) && fixed_line_ok(s->m_delay_18, 4453, 8192) &&
              fixed_line_ok(s->m_delay_4, 1800, 2048) && fixed_line_ok(s->m_delay_13, 3720, 4096) &&
              fixed_line_ok(s->m_delay_12, 908, 1024) && fixed_line_ok(s->m_delay_16, 4217, 8192) &&
              fixed_line_ok(s->m_delay_7, 2656, 4096) && fixed_line_ok(s->m_delay_15, 3163, 4096);
    // The modulated lines read at exactly 1 and need the cell one chunk
    // ahead of the head untouched by the chunk.
    ok = ok && line_usable(s->m_delay_5, 2 * chunk_max) && s->m_delay_5.maxdelay >= 1;
    ok = ok && line_usable(s->m_delay_6, 2 * chunk_max) && s->m_delay_6.maxdelay >= 1;
    ok = ok && line_usable(s->m_delay_17, 2);
    if (!ok) return false;
    const Delay& pre = s->m_delay_17;
    if (pre.maxdelay < 1 || pre.maxdelay > pre.size) return false;
    plan->predelay = clamp_running(pre, s->m_predelay);
    if (!(plan->predelay >= 1.0f)) return false;
    // Every read of the chunk lies between chunk_max + 1 and delay + 2
    // samples back, inside the cells that the chunk leaves alone.
    plan->predelay_by_chunk = plan->predelay >= static_cast<float>(chunk_max + 1) &&
                              plan->predelay + static_cast<float>(chunk_max + 2) <= static_cast<float>(pre.size);

    plan->bandwidth = s->m_bandwidth;
    plan->diff = s->m_diff;
    plan->decay = s->m_decay;
    plan->damp = s->m_damp;
    plan->wet = s->m_wet;
    plan->mix_offset = mix_offset;
    plan->increment = increment;
    return true;
}

int chunk_widest_lanes = 8;

#if defined(__x86_64__)
namespace {
// Asked once, when the library loads (not in the audio path); the answer
// includes whether the system saves the wide registers.
const bool has_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
}  // namespace
#endif

// Eight lanes where the processor has them (chunk_avx2.cpp); the result is
// the same, lane width changes nothing in the arithmetic.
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
