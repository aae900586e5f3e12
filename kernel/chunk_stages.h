// The stages of one chunk (see chunk.cpp for why they equal the per-sample
// evaluation), written once for a vector width CHUNK_LANES and compiled
// once per width: four lanes for baseline x86-64, eight in chunk_avx2.cpp.
// Everything here has internal linkage and uses only builtins, so no
// function compiled for the wider instruction set can be picked up by code
// built for the baseline.
//
// Before including: CHUNK_LANES (4 or 8) and CHUNK_PROCESS (the name of the
// entry function to define).
#include <cstdint>

#include "chunk.h"

namespace velquist_tilde {
namespace {

constexpr int lanes = CHUNK_LANES;
constexpr int padded = chunk_max + lanes;

typedef float vf __attribute__((vector_size(4 * CHUNK_LANES)));
typedef int32_t vi __attribute__((vector_size(4 * CHUNK_LANES)));
typedef float vf_unaligned __attribute__((vector_size(4 * CHUNK_LANES), aligned(4), may_alias));

inline vf load(const float* p) { return *reinterpret_cast<const vf_unaligned*>(p); }
inline void store(float* p, vf v) { *reinterpret_cast<vf_unaligned*>(p) = v; }
inline vf splat(float x) {
    vf v;
    for (int k = 0; k < lanes; ++k) v[k] = x;
    return v;
}
inline vi splat_int(int32_t x) {
    vi v;
    for (int k = 0; k < lanes; ++k) v[k] = x;
    return v;
}
inline vi iota() {
    vi v;
    for (int k = 0; k < lanes; ++k) v[k] = k;
    return v;
}
// Any lane set, for masks of whole lanes (comparison results).
inline bool any(vi m) {
#if defined(__x86_64__) && CHUNK_LANES == 8
    return __builtin_ia32_movmskps256((vf)m) != 0;
#elif defined(__x86_64__)
    return __builtin_ia32_movmskps((vf)m) != 0;
#else
    int32_t set = 0;
    for (int k = 0; k < lanes; ++k) set |= m[k];
    return set != 0;
#endif
}

inline vf select(vi m, vf yes, vf no) { return (vf)(((vi)yes & m) | ((vi)no & ~m)); }

inline bool finite(float x) { return __builtin_isfinite(x); }
inline float storable(float x) { return finite(x) ? x : 0.0f; }
inline float flush(float x) {
    float a = __builtin_fabsf(x);
    if (x == 0.0f) return x;
    return (a >= 1.17549435e-38f && a <= 3.40282347e+38f) ? x : 0.0f;
}

// Values that are not finite are stored as 0.
inline vf v_storable(vf x) {
    vi magnitude = (vi)x & 0x7fffffff;
    return (vf)((vi)x & (magnitude < 0x7f800000));
}

// By comparisons and bit selects, as one sample at a time limits: min and
// max instructions would return a zero for a subnormal value when
// denormals are treated as zero.
inline vf v_limit(vf v) {
    v = select((v > 1.0f) | (v != v), splat(1.0f), v);
    return select(v < -1.0f, splat(-1.0f), v);
}

// flush(x) != x: subnormal, infinite or NaN.
inline vi v_needs_flush(vf x) {
    vf a = (vf)((vi)x & 0x7fffffff);
    return ((a < 1.17549435e-38f) & (a != 0.0f)) | ~(a <= 3.40282347e+38f);
}

// `len` cells of a line from index `start` (already masked): in place when
// they and the padding lanes lie inside the buffer, else copied into
// `scratch` in two parts around the end. Padding lanes never reach a line
// or an output.
inline const float* cells(const Delay& d, int32_t start, int len, float* scratch) {
    const int rounded = (len + lanes - 1) / lanes * lanes;
    if (start + rounded <= d.size) return d.memory + start;
    const int first = d.size - start < len ? d.size - start : len;
    __builtin_memcpy(scratch, d.memory + start, sizeof(float) * first);
    __builtin_memcpy(scratch + first, d.memory, sizeof(float) * (len - first));
    for (int t = len; t < rounded; ++t) scratch[t] = 0.0f;
    return scratch;
}

// Where a chunk's feeds for a line go: straight into the line when the
// head does not wrap inside the chunk, else into `local`, copied by
// finish_line.
inline float* destination(Delay& d, int len, float* local) {
    return d.reader + len <= d.size ? d.memory + d.reader : local;
}

// The heads after `len` single samples: writer on the last cell written,
// reader one further.
inline void finish_line(Delay& d, const float* dest, int len) {
    const int32_t start = d.reader;
    if (dest != d.memory + start) {
        const int first = d.size - start;  // less than len: the head wraps
        __builtin_memcpy(d.memory + start, dest, sizeof(float) * first);
        __builtin_memcpy(d.memory, dest + first, sizeof(float) * (len - first));
    }
    d.writer = (start + len - 1) & d.wrap;
    d.reader = (start + len) & d.wrap;
}

// Stores the lanes below `count` (all of them when count >= lanes).
inline void put(float* p, vf v, int count) {
    if (count >= lanes) {
        store(p, v);
        return;
    }
    for (int k = 0; k < count; ++k) p[k] = v[k];
}

// Whether the `len` floats from a and from b share memory.
inline bool overlap(const float* a, const float* b, int len) {
    const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    const uintptr_t bytes = sizeof(float) * static_cast<uintptr_t>(len);
    return x < y + bytes && y < x + bytes;
}

// Asks for the cells that the next chunk writes on the long lines, whose
// head region was last touched a whole buffer ago, so that they are in the
// caches when that chunk runs, also after other instances in between. A
// hint only: nothing changes; where the region wraps, the hints past the
// end are wasted, never wrong. Forced inline and written out: the compiler
// drops a function or loop that does nothing but prefetch. Read hints: the
// write hint needs an instruction that baseline x86-64 lacks, and the
// compiler drops it there. Hints for the other lines measured slower: the
// processor follows those streams well enough by itself.
__attribute__((always_inline)) inline void prefetch_next_writes(const Delay& d) {
    static_assert(chunk_max == 64, "four cache lines of sixteen cells");
    const float* p = d.memory + ((d.reader + chunk_max) & d.wrap);
    __builtin_prefetch(p, 0);
    __builtin_prefetch(p + 16, 0);
    __builtin_prefetch(p + 32, 0);
    __builtin_prefetch(p + 48, 0);
}

inline float next_phase(float phase, float increment) {
    if (!finite(increment)) return 0.0f;
    float p = phase + increment;
    if (!(p >= 0.0f && p < 1.0f)) {
        p = p - __builtin_floorf(p);
        if (p >= 1.0f) p = p - 1.0f;
    }
    return p;
}

// The predelay line one sample at a time: read at the clamped delay, write
// the summed inputs, advance.
void predelay_by_sample(Delay& d, float delay, const float* in1, const float* in2, float* tap, int len) {
    float* m = d.memory;
    const int32_t wrap = d.wrap;
    const int32_t size = d.size;
    int32_t r = d.reader;
    for (int t = 0; t < len; ++t) {
        float p = static_cast<float>(size + r) - delay;
        int32_t i = static_cast<int32_t>(p);  // 0 <= p < 2^23
        float f = p - static_cast<float>(i);
        float a = m[i & wrap];
        float b = m[(i + 1) & wrap];
        tap[t] = a + (b - a) * f;
        m[r] = storable((in1[t] + in2[t]) * 1.303f);
        d.writer = r;
        r = r + 1 >= size ? 0 : r + 1;
    }
    d.reader = r;
}

// The predelay line when its delay is at least one chunk plus one sample:
// the position (size + reader) - delay rounds to at most (size + reader) -
// (chunk_max + 1), so both cells of every read were written before the
// chunk and all reads can go first. Positions, fractions and the
// interpolation are the per-sample formulas, lane by lane, with the reader
// wrapped as single samples wrap it; cells are loaded as vectors when the
// indices run consecutively.
void predelay_by_chunk(Delay& d, float delay, const float* in1, const float* in2, float* tap, int len) {
    const float* m = d.memory;
    const int32_t wrap = d.wrap;
    const int rounded = (len + lanes - 1) / lanes * lanes;
    // Without a wrap of the reader the positions are (size + reader + t) -
    // delay. Where the first and the last of them lie in one binade (same
    // exponent), all are exact steps of 1 from the first (an integer plus
    // a multiple of the binade's spacing, at most 1/2 below 2^23): the
    // indices run on by one and the fraction stays the first one's.
    {
        const int32_t start = d.size + d.reader;
        const float p0 = static_cast<float>(start) - delay;
        const float p1 = static_cast<float>(start + len - 1) - delay;
        uint32_t e0, e1;
        __builtin_memcpy(&e0, &p0, 4);
        __builtin_memcpy(&e1, &p1, 4);
        const int32_t i0 = static_cast<int32_t>(p0);
        const int32_t base = i0 & wrap;
        if (d.reader + len <= d.size && (e0 >> 23) == (e1 >> 23) && base + rounded + 1 <= d.size) {
            const vf f = splat(p0 - static_cast<float>(i0));
            for (int t = 0; t < len; t += lanes) {
                vf a = load(m + base + t);
                vf b = load(m + base + 1 + t);
                store(tap + t, a + (b - a) * f);
            }
            alignas(32) float local[padded];
            float* dest = destination(d, len, local);
            for (int t = 0; t < len; t += lanes)
                put(dest + t, v_storable((load(in1 + t) + load(in2 + t)) * 1.303f), len - t);
            finish_line(d, dest, len);
            return;
        }
    }
    const vi size = splat_int(d.size);
    const vi step = iota();
    const vf c = splat(delay);
    alignas(32) int32_t index[padded];
    alignas(32) float fraction[padded];
    bool consecutive = true;
    const int32_t first = static_cast<int32_t>(static_cast<float>(d.size + d.reader) - delay) & wrap;
    for (int t = 0; t < len; t += lanes) {
        vi reader = (d.reader + t + step) & wrap;
        vf p = __builtin_convertvector(size + reader, vf) - c;
        vi i = __builtin_convertvector(p, vi);  // truncation; 0 <= p < 2^23
        store(fraction + t, p - __builtin_convertvector(i, vf));
        vi masked = i & wrap;
        *reinterpret_cast<vi*>(index + t) = masked;
        consecutive = consecutive && !any((masked != first + t + step) & ((t + step) < len));
    }
    if (consecutive && first + rounded + 1 <= d.size) {
        for (int t = 0; t < len; t += lanes) {
            vf a = load(m + first + t);
            vf b = load(m + first + 1 + t);
            store(tap + t, a + (b - a) * load(fraction + t));
        }
    } else {
        for (int t = 0; t < len; ++t) {
            float a = m[index[t]];
            float b = m[(index[t] + 1) & wrap];
            tap[t] = a + (b - a) * fraction[t];
        }
    }
    alignas(32) float local[padded];
    float* dest = destination(d, len, local);
    for (int t = 0; t < len; t += lanes) put(dest + t, v_storable((load(in1 + t) + load(in2 + t)) * 1.303f), len - t);
    finish_line(d, dest, len);
}

// One step of the oscillator phase. With a finite, non-negative increment
// and a phase in [0, 1) the sum is never negative, so the per-sample test
// for a wrap reduces to "1 or more".
inline float wrap_phase(float p) {
    p = p - __builtin_floorf(p);
    return p >= 1.0f ? p - 1.0f : p;
}

bool any_needs_flush(const float* a, const float* b, const float* c, int len) {
    vi bad = splat_int(0);
    for (int t = 0; t < len; t += lanes)
        bad |= v_needs_flush(load(a + t)) | v_needs_flush(load(b + t)) | v_needs_flush(load(c + t));
    return any(bad);
}

// The three feedback recursions and the phase, in sample order (four
// independent chains in one loop). The recursions run first without the
// flush of the stored values: when no value of the chunk needs flushing,
// flush was the identity at every step and the run is exact; otherwise it
// is done again with the flush. Nothing has been written to any line yet,
// so the taps are unchanged for the second run.
void recursions(State* s, const ChunkPlan& plan, const float* tap_17, const float* tap_16, const float* tap_18,
                float* filtered, float* damped_16, float* damped_18, int len) {
    const float bw = plan.bandwidth;
    const float damp = plan.damp;
    const float increment = plan.increment;
    float phase = s->m_phase;
    const bool simple_phase = finite(increment) && increment >= 0.0f && phase >= 0.0f && phase < 1.0f;
    float h1 = s->m_history_1, h2 = s->m_history_2, h3 = s->m_history_3;
    auto filters = [&](int t) __attribute__((always_inline)) {
        h1 = bw * tap_17[t] - bw * h1;
        h2 = (h2 + tap_16[t]) * damp;
        h3 = (tap_18[t] + h3) * damp;
        filtered[t] = h1;
        damped_16[t] = h2;
        damped_18[t] = h3;
    };
    if (simple_phase) {
        auto step = [&](int t) __attribute__((always_inline)) {
            filters(t);
            float p = phase + increment;
            phase = __builtin_expect(p >= 1.0f, 0) ? wrap_phase(p) : p;
        };
        int t = 0;
        for (; t + 4 <= len; t += 4) step(t), step(t + 1), step(t + 2), step(t + 3);
        for (; t < len; ++t) step(t);
    } else {
        for (int t = 0; t < len; ++t) {
            filters(t);
            phase = next_phase(phase, increment);
        }
    }
    s->m_phase = phase;
    const int rounded = (len + lanes - 1) / lanes * lanes;
    for (int t = len; t < rounded; ++t) filtered[t] = damped_16[t] = damped_18[t] = 0.0f;
    if (__builtin_expect(any_needs_flush(filtered, damped_16, damped_18, len), 0)) {
        h1 = s->m_history_1, h2 = s->m_history_2, h3 = s->m_history_3;
        for (int t = 0; t < len; ++t) {
            float y = bw * tap_17[t] - bw * h1;
            float d16 = (h2 + tap_16[t]) * damp;
            float d18 = (tap_18[t] + h3) * damp;
            filtered[t] = y;
            damped_16[t] = d16;
            damped_18[t] = d18;
            h1 = flush(y);
            h2 = flush(d16);
            h3 = flush(d18);
        }
    }
    s->m_history_1 = h1;
    s->m_history_2 = h2;
    s->m_history_3 = h3;
}

}  // namespace

void CHUNK_PROCESS(State* s, const ChunkPlan& plan, const float* in1, const float* in2, float* out1, float* out2,
                   int len) {
    prefetch_next_writes(s->m_delay_5);
    prefetch_next_writes(s->m_delay_6);
    prefetch_next_writes(s->m_delay_17);
    // The inputs are copied first when an output vector overlaps one of
    // them (they may be the same memory) or when the last group is partial
    // (its padding lanes are loaded); else they are read in place.
    const int whole = len / lanes * lanes;
    const int rounded = (len + lanes - 1) / lanes * lanes;
    alignas(32) float copy_1[padded], copy_2[padded];
    const float* x1 = in1;
    const float* x2 = in2;
    if (whole != len || overlap(out1, in1, len) || overlap(out1, in2, len) || overlap(out2, in1, len) ||
        overlap(out2, in2, len)) {
        for (int t = 0; t < whole; t += lanes) store(copy_1 + t, load(in1 + t)), store(copy_2 + t, load(in2 + t));
        for (int t = whole; t < len; ++t) copy_1[t] = in1[t], copy_2[t] = in2[t];
        for (int t = len; t < rounded; ++t) copy_1[t] = copy_2[t] = 0.0f;
        x1 = copy_1;
        x2 = copy_2;
    }

    alignas(32) float tap_17[padded];
    if (plan.predelay_by_chunk)
        predelay_by_chunk(s->m_delay_17, plan.predelay, x1, x2, tap_17, len);
    else
        predelay_by_sample(s->m_delay_17, plan.predelay, x1, x2, tap_17, len);

    // Reads of every constant-delay line, all before any write to it; the
    // offsets are the cells written k + 1 samples ago for delays k + 0.5
    // (chunk_plan checked the lines' max delays).
    alignas(32) float scratch[12][padded];
    auto taps = [&](const Delay& d, int32_t back, int k) {
        return cells(d, (d.reader - back) & d.wrap, len, scratch[k]);
    };
    const float* tap_11 = taps(s->m_delay_11, 142, 0);
    const float* tap_10 = taps(s->m_delay_10, 107, 1);
    const float* tap_9 = taps(s->m_delay_9, 379, 2);
    const float* tap_8 = taps(s->m_delay_8, 277, 3);
    const float* tap_14 = taps(s->m_delay_14, 672, 4);
    const float* tap_18 = taps(s->m_delay_18, 4453, 5);
    const float* tap_4 = taps(s->m_delay_4, 1800, 6);
    const float* tap_13 = taps(s->m_delay_13, 3720, 7);
    const float* tap_12 = taps(s->m_delay_12, 908, 8);
    const float* tap_16 = taps(s->m_delay_16, 4217, 9);
    const float* tap_7 = taps(s->m_delay_7, 2656, 10);
    const float* tap_15 = taps(s->m_delay_15, 3163, 11);

    // The modulated lines: `newer` is the head's own cell before the
    // chunk's writes; `older` is the cell one sample back, which inside the
    // chunk is what the previous sample stored there (the pass-through
    // feed).
    Delay& line_5 = s->m_delay_5;
    Delay& line_6 = s->m_delay_6;
    alignas(32) float scratch_5[padded], scratch_6[padded];
    alignas(32) float older_5[padded + 1], older_6[padded + 1];
    const float* newer_5 = cells(line_5, line_5.reader, len, scratch_5);
    const float* newer_6 = cells(line_6, line_6.reader, len, scratch_6);
    older_5[0] = line_5.memory[(line_5.reader - 1) & line_5.wrap];
    older_6[0] = line_6.memory[(line_6.reader - 1) & line_6.wrap];
    for (int t = 0; t < len; t += lanes) {
        store(older_5 + 1 + t, v_storable(load(tap_12 + t)));
        store(older_6 + 1 + t, v_storable(load(tap_14 + t)));
    }

    alignas(32) float local[12][padded];
    float* dest_4 = destination(s->m_delay_4, len, local[0]);
    float* dest_7 = destination(s->m_delay_7, len, local[1]);
    float* dest_8 = destination(s->m_delay_8, len, local[2]);
    float* dest_9 = destination(s->m_delay_9, len, local[3]);
    float* dest_10 = destination(s->m_delay_10, len, local[4]);
    float* dest_11 = destination(s->m_delay_11, len, local[5]);
    float* dest_12 = destination(s->m_delay_12, len, local[6]);
    float* dest_13 = destination(s->m_delay_13, len, local[7]);
    float* dest_14 = destination(s->m_delay_14, len, local[8]);
    float* dest_15 = destination(s->m_delay_15, len, local[9]);
    float* dest_16 = destination(s->m_delay_16, len, local[10]);
    float* dest_18 = destination(s->m_delay_18, len, local[11]);
    alignas(32) float local_5[padded], local_6[padded];
    float* dest_5 = destination(line_5, len, local_5);
    float* dest_6 = destination(line_6, len, local_6);

    alignas(32) float filtered[padded], damped_16[padded], damped_18[padded];
    recursions(s, plan, tap_17, tap_16, tap_18, filtered, damped_16, damped_18, len);

    const vf g = splat(plan.diff), decay = splat(plan.decay), wet = splat(plan.wet), mix = splat(plan.mix_offset);
    const vf zero = splat(0.0f);
    // Everything else, elementwise, in the per-sample grouping. Feeds go
    // straight into the lines unless a head wraps inside the chunk; every
    // cell written was read (if at all) by an earlier group or earlier in
    // the same group: a cell read at sample t and written at sample j of
    // the chunk always has j >= t, as the reads look back at least one
    // chunk. Whole groups first, where every store is a full vector, then
    // the partial group at the end, if any.
    auto group = [&](int t, int count) __attribute__((always_inline)) {
        const vf t11 = load(tap_11 + t), t10 = load(tap_10 + t), t9 = load(tap_9 + t), t8 = load(tap_8 + t);
        const vf feed_11 = load(filtered + t) - g * t11;
        const vf feed_10 = (t11 - g * t10) + g * feed_11;
        const vf feed_9 = (t10 - g * t9) + g * feed_10;
        const vf feed_8 = (t9 - g * t8) + g * feed_9;
        const vf diffused = t8 + g * feed_8;

        const vf tank_a = diffused + decay * load(tap_15 + t);
        const vf tank_b = diffused + decay * load(tap_13 + t);

        const vf in_1 = load(x1 + t), in_2 = load(x2 + t);
        put(out1 + t, v_limit((mix + in_1) + wet * (tank_a - in_1)), count);
        put(out2 + t, v_limit((mix + in_2) + wet * (tank_b - in_2)), count);

        const vf t7 = load(tap_7 + t), t4 = load(tap_4 + t);
        const vf feed_7 = decay * load(damped_16 + t) - g * t7;
        const vf feed_15 = t7 + g * feed_7;
        const vf feed_4 = decay * load(damped_18 + t) - g * t4;
        const vf feed_13 = t4 + g * feed_4;

        const vf a5 = load(older_5 + t), a6 = load(older_6 + t);
        const vf tap_5 = a5 + (load(newer_5 + t) - a5) * zero;
        const vf tap_6 = a6 + (load(newer_6 + t) - a6) * zero;
        const vf feed_12 = tank_b + g * tap_5;
        const vf feed_16 = tap_5 - g * feed_12;
        const vf feed_14 = tank_a + g * tap_6;
        const vf feed_18 = tap_6 - g * feed_14;

        put(dest_4 + t, v_storable(feed_4), count);
        put(dest_7 + t, v_storable(feed_7), count);
        put(dest_8 + t, v_storable(feed_8), count);
        put(dest_9 + t, v_storable(feed_9), count);
        put(dest_10 + t, v_storable(feed_10), count);
        put(dest_11 + t, v_storable(feed_11), count);
        put(dest_12 + t, v_storable(feed_12), count);
        put(dest_13 + t, v_storable(feed_13), count);
        put(dest_14 + t, v_storable(feed_14), count);
        put(dest_15 + t, v_storable(feed_15), count);
        put(dest_16 + t, v_storable(feed_16), count);
        put(dest_18 + t, v_storable(feed_18), count);
        // The pass-through feeds, over the cells whose old values `newer`
        // held (loaded above).
        put(dest_5 + t, load(older_5 + 1 + t), count);
        put(dest_6 + t, load(older_6 + 1 + t), count);
    };
    for (int t = 0; t < whole; t += lanes) group(t, lanes);
    if (whole < len) group(whole, len - whole);

    finish_line(s->m_delay_4, dest_4, len);
    finish_line(s->m_delay_7, dest_7, len);
    finish_line(s->m_delay_8, dest_8, len);
    finish_line(s->m_delay_9, dest_9, len);
    finish_line(s->m_delay_10, dest_10, len);
    finish_line(s->m_delay_11, dest_11, len);
    finish_line(s->m_delay_12, dest_12, len);
    finish_line(s->m_delay_13, dest_13, len);
    finish_line(s->m_delay_14, dest_14, len);
    finish_line(s->m_delay_15, dest_15, len);
    finish_line(s->m_delay_16, dest_16, len);
    finish_line(s->m_delay_18, dest_18, len);

    finish_line(line_5, dest_5, len);
    finish_line(line_6, dest_6, len);

}

}  // namespace velquist_tilde
