// The body of a memory-floor run (memory_floor.h), written once for a
// vector width FLOOR_LANES and compiled once per width, as the kernel's
// block stages are: FLOOR_LANES (4 or 8) and FLOOR_RUN (the function to
// define) are set before including.
#include <cstdint>

#include "chunk.h"
#include "lines.h"
#include "memory_floor.h"

namespace bench {
namespace {

using namespace velquist_tilde;

constexpr int lanes = FLOOR_LANES;
constexpr int padded = chunk_max + lanes;

typedef float vf __attribute__((vector_size(4 * FLOOR_LANES)));
typedef float vf_unaligned __attribute__((vector_size(4 * FLOOR_LANES), aligned(4), may_alias));

inline vf load(const float* p) { return *reinterpret_cast<const vf_unaligned*>(p); }

// Stores the lanes below `count` (all of them when count >= lanes).
inline void put(float* p, vf v, int count) {
    if (count >= lanes) {
        *reinterpret_cast<vf_unaligned*>(p) = v;
        return;
    }
    for (int k = 0; k < count; ++k) p[k] = v[k];
}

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

inline int rounded_up(int len) { return (len + lanes - 1) / lanes * lanes; }

// `len` cells from index `start` (masked) of a line of `size` cells, in
// place when they and the padding lanes lie inside the buffer, else copied
// into `scratch` in two parts around the end, as a run takes them.
inline const float* cells(const float* m, int32_t size, int32_t start, int len, float* scratch) {
    if (start + rounded_up(len) <= size) return m + start;
    const int first = size - start < len ? size - start : len;
    __builtin_memcpy(scratch, m + start, sizeof(float) * first);
    __builtin_memcpy(scratch + first, m, sizeof(float) * (len - first));
    for (int t = len; t < rounded_up(len); ++t) scratch[t] = 0.0f;
    return scratch;
}

// Feeds written to `local` because the head wraps inside the run: copied
// into the line from `start` on, around its end.
inline void feeds_around(float* m, int32_t size, int32_t start, const float* local, int len) {
    const int first = size - start;
    __builtin_memcpy(m + start, local, sizeof(float) * first);
    __builtin_memcpy(m, local + first, sizeof(float) * (len - first));
}

inline void move_heads(Delay& d, int32_t reader, int32_t wrap, int len) {
    d.writer = (reader + len - 1) & wrap;
    d.reader = (reader + len) & wrap;
}

// The predelay line: the feeds at the head first, then the two cells of
// every interpolated read at the delay, into `tap`; below a delay of 2 the
// head's cells are also taken before they are written.
void predelay_cells(Delay& d, float delay, const float* in1, const float* in2, float* tap, int len) {
    const int32_t reader = d.reader;
    alignas(32) float saved[padded];
    if (delay < 2.0f) {
        const float* head = cells(d.memory, d.size, reader, len, saved);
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

    constexpr int fixed_lines = lines_read(LineRead::fixed);
    constexpr int modulated_lines = lines_read(LineRead::modulation);
    alignas(32) float fixed_cells[fixed_lines][padded];
    alignas(32) float fixed_local[fixed_lines][padded], modulated_local[modulated_lines][padded];
    alignas(32) float newer_cells[modulated_lines][padded];
    const float* tap[line_count];
    const float* newer[line_count];
    float* dest[line_count];
    uint32_t wrapped = 0;
    // One pass over the lines, as a run makes it: a fixed line's size is its
    // row's, the heads move on at once.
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
                tap[row] = cells(m, size, (reader - line_back(l)) & wrap, len, fixed_cells[rank]);
                local = fixed_local[rank];
            } else {
                sink(m[(reader - 1) & wrap]);
                newer[row] = cells(m, size, reader, len, newer_cells[rank]);
                local = modulated_local[rank];
            }
            if (__builtin_expect(reader + len <= size, 1)) {
                dest[row] = m + reader;
            } else {
                dest[row] = local;
                wrapped |= 1u << row;
            }
            move_heads(d, reader, wrap, len);
        }
    });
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
    if (__builtin_expect(wrapped != 0, 0)) {
        for_each_line([&](auto row) {
            if constexpr (kiv_lines[row].read != LineRead::predelay) {
                Delay& d = line_of(s, row);
                if (wrapped >> row & 1) feeds_around(d.memory, d.size, (d.reader - len) & d.wrap, dest[row], len);
            }
        });
    }
}

}  // namespace bench
