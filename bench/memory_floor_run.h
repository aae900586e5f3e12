// The body of a memory-floor run (memory_floor.h), written once for a
// vector width CHUNK_LANES and compiled once per width, as the kernel's
// block stages are: CHUNK_LANES (4 or 8) and FLOOR_RUN (the function to
// define) are set before including. The vectors and the pass over the lines
// are the kernel's own (vectors.h, run_lines.h).
#include <cstdint>

#include "vectors.h"
#include "chunk.h"
#include "lines.h"
#include "memory_floor.h"
#include "run_lines.h"

namespace bench {
namespace {

using namespace velquist_tilde;

// An empty asm that takes the value in a register: the compiler must
// load it, and cannot see through it to merge the copies into memcpy.
#if defined(__x86_64__) || defined(__i386__)
#define FLOOR_REGISTER "x"
#else
#define FLOOR_REGISTER "m"
#endif
template <class T>
inline T kept(T v) {
    asm("" : "+" FLOOR_REGISTER(v));
    return v;
}
template <class T>
inline void sink(T v) {
    asm volatile("" : : FLOOR_REGISTER(v));
}

// The predelay line: the feeds at the head first, then the two cells of
// every interpolated read at the delay, into `tap`; below a delay of 2 the
// head's cells are also taken before they are written.
void predelay_cells(Delay& d, float delay, const float* in1, const float* in2, float* tap, int len) {
    const int32_t reader = d.reader;
    alignas(32) float saved[padded];
    if (delay < 2.0f) {
        const float* head = cells(d, reader, len, saved);
        for (int t = 0; t < len; t += lanes) put(saved + t, kept(load(head + t)), len - t);
    }
    {
        alignas(32) float local[padded];
        const bool in_place = reader + len <= d.size;
        float* dest = in_place ? d.memory + reader : local;
        for (int t = 0; t < len; t += lanes) {
            sink(load(in2 + t));
            put(dest + t, kept(load(in1 + t)), len - t);
        }
        if (!in_place) feeds_around(d.memory, d.size, reader, local, len);
        move_heads(d, reader, d.wrap, len);
        prefetch_predelay_next(d, delay);
    }
    const float* m = d.memory;
    const int32_t base = static_cast<int32_t>(static_cast<float>(d.size + reader) - delay) & d.wrap;
    if (reader + len <= d.size && base + rounded_up(len) + 1 <= d.size) {
        for (int t = 0; t < len; t += lanes) {
            sink(load(m + base + 1 + t));
            put(tap + t, kept(load(m + base + t)), len - t);
        }
        return;
    }
    for (int t = 0; t < len; ++t) {
        const int32_t i = static_cast<int32_t>(static_cast<float>(d.size + ((reader + t) & d.wrap)) - delay) & d.wrap;
        sink(m[(i + 1) & d.wrap]);
        tap[t] = kept(m[i]);
    }
}

}  // namespace

__attribute__((flatten)) void FLOOR_RUN(State* s, float predelay, const float* in1, const float* in2, float* out1,
                                         float* out2, int len) {
    alignas(32) float tap_17[padded];
    predelay_cells(line_of(s, line_17), predelay, in1, in2, tap_17, len);

    LineScratch scratch;
    const float* tap[line_count];
    const float* newer[line_count];
    float* dest[line_count];
    const uint32_t wrapped = open_lines(s, len, scratch, tap, newer, dest, [](int, float v) { sink(v); });
    // The state's scalars, read and written back as a run does.
    s->m_history_1 = kept(s->m_history_1);
    s->m_history_2 = kept(s->m_history_2);
    s->m_history_3 = kept(s->m_history_3);
    s->m_phase = kept(s->m_phase);

    // Group by group, every line's cells are stored back at its head (a
    // modulated line's own head cells, read before the store as a run reads
    // them), the outputs get the inputs, and the predelay's tap is read.
    for (int t = 0; t < len; t += lanes) {
        const vf x1 = kept(load(in1 + t)), x2 = kept(load(in2 + t));
        sink(load(tap_17 + t));
        for_each_line([&](auto row) {
            constexpr LineRead kind = kiv_lines[row].read;
            if constexpr (kind == LineRead::fixed)
                put(dest[row] + t, kept(load(tap[row] + t)), len - t);
            else if constexpr (kind == LineRead::modulation)
                put(dest[row] + t, kept(load(newer[row] + t)), len - t);
        });
        put(out1 + t, x1, len - t);
        put(out2 + t, x2, len - t);
    }
    close_lines(s, len, wrapped, dest);
}

}  // namespace bench
