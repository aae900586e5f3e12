// The block stages: one chunk of up to chunk_max samples, stage by stage
// (chunk.cpp says why the result is that of one sample at a time). The
// formulas are graph.h's; this file is the plumbing around them: the reads
// of the lines at the offsets of their rows (run_lines.h), the recursions
// in sample order, and the writes. Written once for a vector width CHUNK_LANES
// and compiled once per width: four lanes in chunk_baseline.cpp, eight in
// chunk_avx2.cpp. Everything here has internal linkage and uses only
// builtins, so no function compiled for the wider instruction set can be
// picked up by code built for the baseline.
//
// Before including: CHUNK_LANES (4 or 8) and CHUNK_PROCESS (the name of the
// entry function to define).
#include <cstdint>

#include "vectors.h"  // first: the formulas of graph.h find its vector forms
#include "chunk.h"
#include "graph.h"
#include "lines.h"
#include "run_lines.h"

namespace velquist_tilde {
namespace {

// Whether the `len` floats from a and from b share memory.
inline bool overlap(const float* a, const float* b, int len) {
    const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    const uintptr_t bytes = sizeof(float) * static_cast<uintptr_t>(len);
    return x < y + bytes && y < x + bytes;
}

// The predelay line: all of a chunk's feeds are written first and every
// read is taken afterwards. Why that reads what one sample at a time reads:
// - The feeds depend on the inputs alone.
// - Sample t reads the cells i and i + 1, where i is the truncated position
//   p = (size + reader_t) - delay and reader_t the head of sample t. With
//   delay >= 1, p <= size + reader_t - 1, so both cells lie at most at the
//   head: cells before it that the chunk writes were written by earlier
//   samples, as one at a time sees them. Cells further back hold what they
//   held before the chunk: the chunk's own writes cover len cells, and the
//   reads reach at most delay + 2.25 back (the position rounds by at most
//   1/4 below 2^23), which chunk_plan keeps below size - len (no wrap into
//   the chunk's cells).
// - The one exception is cell i + 1 when it is the head itself (p exactly
//   size + reader_t - 1, so the fraction is 0): one sample at a time reads
//   it before the sample's write. With delay >= 2 the position is at most
//   size + reader_t - 2 and this never happens; below 2 the head cells are
//   saved before the writes and read in place of the new ones.
// Positions, fractions and the interpolation are the per-sample formulas,
// lane by lane, with the reader wrapped as single samples wrap it; cells
// are loaded as vectors when the indices run consecutively.
void predelay_line(Delay& d, float delay, const float* in1, const float* in2, float* tap, int len) {
    const int rounded = rounded_up(len);
    const int32_t reader = d.reader;
    alignas(32) float saved[padded];
    const bool reads_head = delay < 2.0f;
    if (reads_head) {
        const float* head = cells(d, reader, len, saved);
        if (head != saved) __builtin_memcpy(saved, head, sizeof(float) * rounded);
    }
    {
        alignas(32) float local[padded];
        const bool in_place = reader + len <= d.size;
        float* dest = in_place ? d.memory + reader : local;
        for (int t = 0; t < len; t += lanes) put(dest + t, storable(predelay_feed(load(in1 + t), load(in2 + t))), len - t);
        if (!in_place) feeds_around(d.memory, d.size, reader, local, len);
        move_heads(d, reader, d.wrap, len);
        prefetch_predelay_next(d, delay);
    }

    const float* m = d.memory;
    const int32_t wrap = d.wrap;
    // Without a wrap of the reader the positions are (size + reader + t) -
    // delay. Where the first and the last of them lie in one binade (same
    // exponent), all are exact steps of 1 from the first (an integer plus
    // a multiple of the binade's spacing, at most 1/2 below 2^23): the
    // indices run on by one and the fraction stays the first one's; the
    // second cell is the head for every lane or for none.
    {
        const int32_t start = d.size + reader;
        const float p0 = static_cast<float>(start) - delay;
        const float p1 = static_cast<float>(start + len - 1) - delay;
        uint32_t e0, e1;
        __builtin_memcpy(&e0, &p0, 4);
        __builtin_memcpy(&e1, &p1, 4);
        const int32_t i0 = static_cast<int32_t>(p0);
        const int32_t base = i0 & wrap;
        if (reader + len <= d.size && (e0 >> 23) == (e1 >> 23) && base + rounded + 1 <= d.size) {
            const vf f = splat(p0 - static_cast<float>(i0));
            const float* second = base + 1 == reader ? saved : m + base + 1;
            for (int t = 0; t < len; t += lanes) {
                vf a = load(m + base + t);
                vf b = load(second + t);
                store(tap + t, a + (b - a) * f);
            }
            return;
        }
    }
    const vi size = splat_int(d.size);
    const vi step = iota();
    const vf c = splat(delay);
    alignas(32) int32_t index[padded];
    alignas(32) float fraction[padded];
    bool consecutive = true;
    const int32_t first = static_cast<int32_t>(static_cast<float>(d.size + reader) - delay) & wrap;
    for (int t = 0; t < len; t += lanes) {
        vi head = (reader + t + step) & wrap;
        vf p = __builtin_convertvector(size + head, vf) - c;
        vi i = __builtin_convertvector(p, vi);  // truncation; 0 <= p < 2^23
        store(fraction + t, p - __builtin_convertvector(i, vf));
        vi masked = i & wrap;
        *reinterpret_cast<vi*>(index + t) = masked;
        consecutive = consecutive && !any((masked != first + t + step) & ((t + step) < len));
    }
    if (consecutive && first + rounded + 1 <= d.size && !(reads_head && first + 1 == reader)) {
        for (int t = 0; t < len; t += lanes) {
            vf a = load(m + first + t);
            vf b = load(m + first + 1 + t);
            store(tap + t, a + (b - a) * load(fraction + t));
        }
    } else {
        for (int t = 0; t < len; ++t) {
            const int32_t next = (index[t] + 1) & wrap;
            float a = m[index[t]];
            float b = next == ((reader + t) & wrap) ? saved[t] : m[next];
            tap[t] = a + (b - a) * fraction[t];
        }
    }
}

bool any_needs_flush(const float* a, const float* b, const float* c, int len) {
    FlushWatch w = flush_watch();
    for (int t = 0; t < len; t += lanes) watch(w, load(a + t)), watch(w, load(b + t)), watch(w, load(c + t));
    return may_need_flush(w);
}

// The three feedback recursions and the phase, in sample order (four
// independent chains in one loop). The recursions run first without the
// flush of the stored values: when no value of the chunk needs flushing,
// flush was the identity at every step and the run is exact; otherwise it
// is done again with the flush. Nothing has been written to any line yet,
// so the taps are unchanged for the second run. The pass without the
// flush also gives the hints for the groups' cells (run_lines.h).
void recursions(State* s, const float* tap_17, const float* tap_16, const float* tap_18, float* filtered,
                float* damped_16, float* damped_18, int len, PlaceHints& hints) {
    const Params<float> p = params_of(*s);
    const float increment = phase_increment(s->inv_samplerate);
    float phase = s->m_phase;
    float h1 = s->m_history_1, h2 = s->m_history_2, h3 = s->m_history_3;
    // keep: what is stored of each value for the next sample.
    auto filter_step = [&](int t, auto keep) {
        const Filters<float> f = filters(tap_17[t], tap_16[t], tap_18[t], h1, h2, h3, p);
        filtered[t] = f.filtered;
        damped_16[t] = f.damped_16;
        damped_18[t] = f.damped_18;
        h1 = keep(f.filtered);
        h2 = keep(f.damped_16);
        h3 = keep(f.damped_18);
    };
    auto step = [&](int t) { filter_step(t, [](float v) { return v; }); };
    // advance(phase, n): the phase n samples on.
    auto run = [&](auto advance) {
        int t = 0;
        for (; t + 4 <= len; t += 4)
            hint_places(hints), step(t), step(t + 1), step(t + 2), step(t + 3), phase = advance(phase, 4);
        for (; t < len; ++t) step(t), phase = advance(phase, 1);
    };
    // With a finite, non-negative increment and the phase in [0, 1), the
    // sum is never negative: next_phase is its wrap, which below 1 leaves
    // the sum as it is. Adding a non-negative number never gives less
    // (rounding keeps the order), so the sums of n steps only grow: when
    // the last one is below 1, none of them wrapped.
    if (__builtin_isfinite(increment) && increment >= 0.0f && phase >= 0.0f && phase < 1.0f) {
        run([increment](float ph, int n) {
            float sum = ph;
            for (int k = 0; k < n; ++k) sum = sum + increment;
            if (__builtin_expect(sum < 1.0f, 1)) return sum;
            for (int k = 0; k < n; ++k) {
                sum = ph + increment;
                ph = sum < 1.0f ? sum : wrapped_phase(sum);
            }
            return ph;
        });
    } else {
        run([increment](float ph, int n) {
            for (int k = 0; k < n; ++k) ph = next_phase(ph, increment);
            return ph;
        });
    }
    s->m_phase = phase;
    for (int t = len; t < rounded_up(len); ++t) filtered[t] = damped_16[t] = damped_18[t] = 0.0f;
    if (__builtin_expect(any_needs_flush(filtered, damped_16, damped_18, len), 0)) {
        h1 = s->m_history_1, h2 = s->m_history_2, h3 = s->m_history_3;
        for (int t = 0; t < len; ++t) filter_step(t, [](float v) { return flush(v); });
    }
    s->m_history_1 = h1;
    s->m_history_2 = h2;
    s->m_history_3 = h3;
}

// One chunk of `len` samples.
void one_chunk(State* s, const ChunkPlan& plan, const float* in1, const float* in2, float* out1, float* out2,
               int len) {
    const Params<float> p = params_of(*s);
    // The inputs are copied first when an output vector overlaps one of
    // them (they may be the same memory) or when the last group is partial
    // (its padding lanes are loaded); else they are read in place.
    const int whole = len / lanes * lanes;
    const int rounded = rounded_up(len);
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
    predelay_line(line_of(s, line_17), plan.predelay, x1, x2, tap_17, len);

    // The other lines (run_lines.h). The modulated ones read at delay 1:
    // `older` is the cell one sample back, which inside the chunk holds what
    // the previous sample passed on to it; `newer` the head's own cells
    // before the chunk's writes.
    LineScratch scratch;
    alignas(32) float older[modulated_lines][padded + 1];
    const float* tap[line_count];
    const float* newer[line_count];
    float* dest[line_count];
    const uint32_t wrapped = open_lines(s, len, scratch, tap, newer, dest, [&](int rank, float v) { older[rank][0] = v; });
    for (int t = 0; t < len; t += lanes) {
        vf passed[line_count];
        pass_through([&](int row) { return load(tap[row] + t); }, passed);
        for_each_line([&](auto row) {
            if constexpr (kiv_lines[row].read == LineRead::modulation) {
                constexpr int rank = rank_in_kind.of[row];
                store(older[rank] + 1 + t, passed[row]);
            }
        });
    }

    alignas(32) float filtered[padded], damped_16[padded], damped_18[padded];
    PlaceHints hints = place_hints(tap, dest, len);
    recursions(s, tap_17, tap[line_16], tap[line_18], filtered, damped_16, damped_18, len, hints);

    const Params<vf> pv = {splat(p.bandwidth), splat(p.damp),  splat(p.decay),
                           splat(p.diff),      splat(p.wet),   splat(p.mix_offset)};
    const vf zero = splat(0.0f);
    // The rest of the graph, elementwise. Feeds go straight into the lines
    // unless a head wraps inside the chunk; every cell written was read (if
    // at all) by an earlier group or earlier in the same group: a cell read
    // at sample t and written at sample j of the chunk always has j >= t, as
    // the fixed reads look back at least one chunk and a modulated line's
    // head cell is read by the sample that writes it, before the write (the
    // graph's reads come before the group's stores). Whole groups first, where
    // every store is a full vector, then the partial group at the end, if
    // any.
    //
    // The fixed lines' feeds are stored as they are, and storable applied
    // afterwards only if one of them is not finite: a sum, difference or
    // product with an operand that is infinite or NaN is never finite, so a
    // finite sum of all the feeds means every feed was finite and storable
    // the identity on each. A sum that overflows although every feed is
    // finite only sends the chunk the slow way. No cell the chunk writes is
    // read by the chunk after its write (above), so nothing reads a value
    // before storable has had its say. The modulated lines pass on cells,
    // which hold finite values.
    vf feeds_sum = zero;
    auto group = [&](int t, int count) {
        auto read = [&](int row) {
            if (kiv_lines[row].read == LineRead::fixed) return load(tap[row] + t);
            const vf a = load(older[rank_in_kind.of[row]] + t);  // a modulated line, at delay 1
            return a + (load(newer[row] + t) - a) * zero;
        };
        const Filters<vf> f = {load(filtered + t), load(damped_16 + t), load(damped_18 + t)};
        vf feed[line_count], o1, o2;
        graph(read, f, load(x1 + t), load(x2 + t), pv, feed, &o1, &o2);
        put(out1 + t, o1, count);
        put(out2 + t, o2, count);
        vf sum;
        for_each_line([&](auto row) {
            constexpr LineRead kind = kiv_lines[row].read;
            if constexpr (kind == LineRead::fixed) {
                put(dest[row] + t, feed[row], count);
                sum = rank_in_kind.of[row] == 0 ? feed[row] : sum + feed[row];
            } else if constexpr (kind == LineRead::modulation) {
                put(dest[row] + t, load(older[rank_in_kind.of[row]] + 1 + t), count);  // passed on above
            }
        });
        feeds_sum = feeds_sum + sum;
    };
    for (int t = 0; t < whole; t += lanes) group(t, lanes);
    if (whole < len) group(whole, len - whole);
    if (__builtin_expect(!all_finite(feeds_sum), 0)) {
        for_each_line([&](auto row) {
            if constexpr (kiv_lines[row].read == LineRead::fixed)
                for (int t = 0; t < len; ++t) dest[row][t] = storable(dest[row][t]);
        });
    }

    close_lines(s, len, wrapped, dest);
}

}  // namespace

// Flattened: everything it calls is inlined into it, as one function (the
// compiler's own limits left pieces outlined, which measured slower).
__attribute__((flatten)) void CHUNK_PROCESS(State* s, const ChunkPlan& plan, const float* in1, const float* in2,
                                             float* out1, float* out2, long n) {
    for (long i = 0; i < n; i += chunk_max)
        one_chunk(s, plan, in1 + i, in2 + i, out1 + i, out2 + i, n - i < chunk_max ? static_cast<int>(n - i) : chunk_max);
}

}  // namespace velquist_tilde
