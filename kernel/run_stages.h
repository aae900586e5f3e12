// The stages of a run of up to run_max samples, on vectors of L lanes:
// inputs, predelay, lines opened, recursions, graph, lines closed
// (one_run, at the end). The formulas are graph.h's; runs.h says why the
// result is that of one sample at a time, in claims [E1] to [E11] cited
// here. Included by one unit per vector width (runs_baseline.cpp,
// runs_avx2.cpp); everything has internal linkage and uses only builtins,
// so no function compiled for the wider instruction set can be picked up
// by code built for the baseline.
#pragma once

#include <cstdint>

#include "graph.h"
#include "lines.h"
#include "prefetch.h"
#include "run_lines.h"
#include "runs.h"
#include "vectors.h"

namespace velquist_tilde {
namespace {

// ---- inputs ----------------------------------------------------------------

// The inputs of a run, read in place or from copies.
struct RunInputs {
    const float* in1;
    const float* in2;
};

struct InputCopies {
    alignas(32) float in1[padded], in2[padded];
};

// Whether the `len` floats from a and from b share memory.
inline bool overlap(const float* a, const float* b, int len) {
    const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    const uintptr_t bytes = sizeof(float) * static_cast<uintptr_t>(len);
    return x < y + bytes && y < x + bytes;
}

// The inputs are copied first when an output vector overlaps one of them
// (they may be the same memory, and a group's outputs are stored before
// later groups' inputs are read) or when the last group is partial (its
// padding lanes are loaded).
template <int L>
inline RunInputs take_inputs(const float* in1, const float* in2, const float* out1, const float* out2, int len,
                             InputCopies& copy) {
    const int whole = len / L * L;
    if (whole == len && !overlap(out1, in1, len) && !overlap(out1, in2, len) && !overlap(out2, in1, len) &&
        !overlap(out2, in2, len))
        return {in1, in2};
    for (int t = 0; t < whole; t += L) store(copy.in1 + t, load<L>(in1 + t)), store(copy.in2 + t, load<L>(in2 + t));
    for (int t = whole; t < len; ++t) copy.in1[t] = in1[t], copy.in2[t] = in2[t];
    for (int t = len; t < rounded_up<L>(len); ++t) copy.in1[t] = copy.in2[t] = 0.0f;
    return {copy.in1, copy.in2};
}

// ---- predelay [E8] -----------------------------------------------------------

// The head's cells before the run writes them, for reads below a delay of 2.
template <int L>
inline void save_head_cells(const Delay& d, int len, float* saved) {
    const float* head = cells<L>(d.memory, d.size, d.reader, len, saved);
    if (head != saved) __builtin_memcpy(saved, head, sizeof(float) * rounded_up<L>(len));
}

// All of the run's feeds, from the head on, and the heads moved on.
template <int L>
inline void write_predelay_feeds(Delay& d, const float* in1, const float* in2, int len) {
    const int32_t head = d.reader;
    alignas(32) float local[padded];
    const bool in_place = head + len <= d.size;
    float* dest = in_place ? d.memory + head : local;
    for (int t = 0; t < len; t += L) put(dest + t, storable(predelay_feed(load<L>(in1 + t), load<L>(in2 + t))), len - t);
    if (!in_place) feeds_around(d.memory, d.size, head, local, len);
    move_heads(d, head, d.wrap, len);
}

// The interpolation of two cells at fraction f, as delay_read_interpolated
// has it.
template <class V>
__attribute__((always_inline)) inline V interpolated(V older, V newer, V f) {
    return older + (newer - older) * f;
}

inline bool same_binade(float a, float b) {
    uint32_t x, y;
    __builtin_memcpy(&x, &a, 4);
    __builtin_memcpy(&y, &b, 4);
    return x >> 23 == y >> 23;
}

// The reads where the positions run on in steps of one from the first
// [E9]: one fraction, cells loaded as vectors; the second cell is the head
// for every lane or for none. False where they do not.
template <int L>
inline bool read_predelay_in_steps(const Delay& d, int32_t head, float delay, const float* saved, float* tap, int len) {
    const int32_t start = d.size + head;
    const float p0 = static_cast<float>(start) - delay;
    const float p1 = static_cast<float>(start + len - 1) - delay;
    const int32_t i0 = static_cast<int32_t>(p0);
    const int32_t base = i0 & d.wrap;
    if (!(head + len <= d.size && same_binade(p0, p1) && base + rounded_up<L>(len) + 1 <= d.size)) return false;
    const vf<L> f = splat<L>(p0 - static_cast<float>(i0));
    const float* older = d.memory + base;
    const float* newer = base + 1 == head ? saved : older + 1;
    for (int t = 0; t < len; t += L) store(tap + t, interpolated(load<L>(older + t), load<L>(newer + t), f));
    return true;
}

// Each lane's position as one sample at a time finds it, its head wrapped
// as single samples wrap it: the older cell's index and the fraction.
struct PredelayPlaces {
    alignas(32) int32_t index[padded];
    alignas(32) float fraction[padded];
    bool consecutive;  // whether the indices run on by one from the first
};

template <int L>
inline void predelay_places(const Delay& d, int32_t head, float delay, int32_t first, int len, PredelayPlaces& q) {
    const vi<L> size = splat_int<L>(d.size);
    const vi<L> step = iota<L>();
    const vf<L> c = splat<L>(delay);
    q.consecutive = true;
    for (int t = 0; t < len; t += L) {
        vi<L> lane_head = (head + t + step) & d.wrap;
        vf<L> p = __builtin_convertvector(size + lane_head, vf<L>) - c;
        vi<L> i = __builtin_convertvector(p, vi<L>);  // truncation; 0 <= p < 2^23
        store(q.fraction + t, p - __builtin_convertvector(i, vf<L>));
        vi<L> masked = i & d.wrap;
        *reinterpret_cast<vi<L>*>(q.index + t) = masked;
        q.consecutive = q.consecutive && !any<L>((masked != first + t + step) & ((t + step) < len));
    }
}

// The reads where the positions do not stay in one binade or the head
// wraps: cells as vectors where the indices still run on by one, else one
// by one, with the head's saved cells where a read takes one.
template <int L>
inline void read_predelay_by_lanes(const Delay& d, int32_t head, float delay, const float* saved, float* tap,
                                   int len) {
    const float* m = d.memory;
    const int32_t first = static_cast<int32_t>(static_cast<float>(d.size + head) - delay) & d.wrap;
    PredelayPlaces q;
    predelay_places<L>(d, head, delay, first, len, q);
    if (q.consecutive && first + rounded_up<L>(len) + 1 <= d.size && !(delay < 2.0f && first + 1 == head)) {
        for (int t = 0; t < len; t += L)
            store(tap + t, interpolated(load<L>(m + first + t), load<L>(m + first + 1 + t), load<L>(q.fraction + t)));
        return;
    }
    for (int t = 0; t < len; ++t) {
        const int32_t next = (q.index[t] + 1) & d.wrap;
        const float newer = next == ((head + t) & d.wrap) ? saved[t] : m[next];
        tap[t] = interpolated(m[q.index[t]], newer, q.fraction[t]);
    }
}

// The predelay line: the feeds first, then every read, into `tap`.
template <int L>
inline void predelay_stage(Delay& d, float delay, const float* in1, const float* in2, float* tap, int len) {
    const int32_t head = d.reader;
    alignas(32) float saved[padded];
    if (delay < 2.0f) save_head_cells<L>(d, len, saved);
    write_predelay_feeds<L>(d, in1, in2, len);
    if (!read_predelay_in_steps<L>(d, head, delay, saved, tap, len))
        read_predelay_by_lanes<L>(d, head, delay, saved, tap, len);
}

// ---- the modulated lines' older cells [E10] ---------------------------------

// What each fixed line passes on to its modulated line, sample by sample:
// the older cell of the modulated line's next sample.
template <int L>
inline void pass_on(const RunLines& r, int len) {
    for (int t = 0; t < len; t += L) {
        vf<L> passed[line_count];
        pass_through([&](int line) { return load<L>(r.tap[line] + t); }, passed);
        for_each_line([&](auto row) {
            if constexpr (kiv_lines[row].read == LineRead::modulation)
                store(r.older[rank_in_kind.of[row]] + 1 + t, passed[row]);
        });
    }
}

// ---- recursions [E6] ---------------------------------------------------------

// The taps the filters take, by sample.
struct FilterTaps {
    const float* predelayed;
    const float* b_long;
    const float* a_long;
};

// One sample of the filters: its outputs stored into `out` (by sample),
// and returned.
__attribute__((always_inline)) inline Filters<float> filter_step(const FilterTaps& in, const Filters<float>& previous,
                                                                 const Params<float>& p, const Filters<float*>& out,
                                                                 int t) {
    const Filters<float> f = filters(in.predelayed[t], in.b_long[t], in.a_long[t], previous, p);
    out.filtered[t] = f.filtered;
    out.damped_b[t] = f.damped_b;
    out.damped_a[t] = f.damped_a;
    return f;
}

// The phase n samples on [E7]. Where it rises (phase_rises): "with a
// finite, non-negative increment and the phase in [0, 1), every sum is
// non-negative and its wrap leaves a sum below 1 as it is; adding a
// non-negative number never gives less (rounding keeps the order), so when
// the last of n sums is below 1, none of them wrapped." So the n sums at
// once, and step by step only when the last of them wraps. Elsewhere step
// by step, as one sample at a time.
template <bool rises>
__attribute__((always_inline)) inline float phase_after(float phase, float increment, int n) {
    if constexpr (!rises) {
        for (int k = 0; k < n; ++k) phase = next_phase(phase, increment);
        return phase;
    }
    float sum = phase;
    for (int k = 0; k < n; ++k) sum = sum + increment;
    if (__builtin_expect(sum < 1.0f, 1)) return sum;
    for (int k = 0; k < n; ++k) {
        sum = phase + increment;
        phase = sum < 1.0f ? sum : wrapped_phase(sum);
    }
    return phase;
}

inline bool phase_rises(float increment, float phase) {
    return __builtin_isfinite(increment) && increment >= 0.0f && phase >= 0.0f && phase < 1.0f;
}

template <int L>
inline bool any_needs_flush(const Filters<float*>& out, int len) {
    for (int t = len; t < rounded_up<L>(len); ++t) out.filtered[t] = out.damped_b[t] = out.damped_a[t] = 0.0f;
    FlushWatch<L> w = flush_watch<L>();
    for (int t = 0; t < len; t += L)
        watch<L>(w, load<L>(out.filtered + t)), watch<L>(w, load<L>(out.damped_b + t)), watch<L>(w, load<L>(out.damped_a + t));
    return may_need_flush<L>(w);
}

// The chain of a run: the three filters sample by sample, each sample's
// outputs kept as they are for the next one, and the phase beside them,
// four samples a step; four independent chains in one loop, which the
// processor overlaps. Between steps the hook gives the next group of
// hints (prefetch.h). `kept` ends as the last sample's outputs, `phase` as
// the phase after the run.
template <bool rises>
__attribute__((always_inline)) inline void chain(const FilterTaps& in, const Params<float>& p,
                                                 const Filters<float*>& out, int len, Filters<float>& kept,
                                                 float& phase, float increment, RunHints& hints) {
    static_assert(hint_every == 4, "the chain's step is four samples, written out");
    int t = 0;
    for (; t + hint_every <= len; t += hint_every) {
        give_hints(hints);
        kept = filter_step(in, kept, p, out, t);
        kept = filter_step(in, kept, p, out, t + 1);
        kept = filter_step(in, kept, p, out, t + 2);
        kept = filter_step(in, kept, p, out, t + 3);
        phase = phase_after<rises>(phase, increment, hint_every);
    }
    for (; t < len; ++t) {
        kept = filter_step(in, kept, p, out, t);
        phase = phase_after<rises>(phase, increment, 1);
    }
}

// The recursions of a run [E6]: "The three feedback filters and the
// oscillator's phase are the only recursions inside a run; they run in
// sample order, in one scalar loop, first without the flush of the values
// kept for the next sample, which is the identity unless a value is
// subnormal, infinite or NaN."
template <int L>
inline void recursions(State* s, const FilterTaps& in, const Params<float>& p, const Filters<float*>& out, int len,
                       RunHints& hints) {
    const float increment = phase_increment(s->inv_samplerate);
    float phase = s->m_phase;
    Filters<float> kept = previous_filters(*s);
    if (phase_rises(increment, phase))
        chain<true>(in, p, out, len, kept, phase, increment, hints);
    else
        chain<false>(in, p, out, len, kept, phase, increment, hints);
    s->m_phase = phase;
    // [E6]: "The run checks every value and, if one needs the flush, runs
    // the loop again with it: nothing has been written to any line yet, so
    // the taps are the same."
    if (__builtin_expect(any_needs_flush<L>(out, len), 0)) {
        kept = previous_filters(*s);
        for (int t = 0; t < len; ++t) kept = flushed(filter_step(in, kept, p, out, t));
    }
    keep_filters(*s, kept);
}

// ---- graph -----------------------------------------------------------------

template <int L>
inline Params<vf<L>> splat_params(const Params<float>& p) {
    return {splat<L>(p.bandwidth), splat<L>(p.damp), splat<L>(p.decay),
            splat<L>(p.diff),      splat<L>(p.wet),  splat<L>(p.mix_offset)};
}

// One group of `count` samples from t on, the first `count` lanes
// (fewer than L only in the run's last group): the graph, elementwise
// [E2], the outputs, the feeds into the lines [E3], [E10]. A modulated
// line's tap is its read at delay 1 [E10], the interpolation with fraction
// 0 and not the older cell alone: older + (newer - older) * 0 is older only
// where newer - older is finite and older is no -0 (-0 + 0 is +0). Returns
// the sum of the fixed lines' feeds [E11].
template <int L>
__attribute__((always_inline)) inline vf<L> graph_group(const Params<vf<L>>& pv, const RunInputs& x, const RunLines& r,
                                                        const Filters<float*>& filtered, float* out1, float* out2,
                                                        int t, int count) {
    auto tap = [&](int line) {
        if (kiv_lines[line].read == LineRead::fixed) return load<L>(r.tap[line] + t);
        return interpolated(load<L>(r.older[rank_in_kind.of[line]] + t), load<L>(r.newer[line] + t), splat<L>(0.0f));
    };
    const Filters<vf<L>> f = {load<L>(filtered.filtered + t), load<L>(filtered.damped_b + t),
                              load<L>(filtered.damped_a + t)};
    vf<L> feed[line_count], o1, o2;
    graph(tap, f, load<L>(x.in1 + t), load<L>(x.in2 + t), pv, feed, &o1, &o2);
    put(out1 + t, o1, count);
    put(out2 + t, o2, count);
    vf<L> sum;
    for_each_line([&](auto row) {
        constexpr LineRead kind = kiv_lines[row].read;
        if constexpr (kind == LineRead::fixed) {
            put(r.dest[row] + t, feed[row], count);
            sum = rank_in_kind.of[row] == 0 ? feed[row] : sum + feed[row];
        } else if constexpr (kind == LineRead::modulation) {
            put(r.dest[row] + t, load<L>(r.older[rank_in_kind.of[row]] + 1 + t), count);  // passed on
        }
    });
    return sum;
}

// The rest of the graph, group by group: whole groups first, where every
// store is a full vector, then the partial one at the end, if any; then
// storable where a fixed line's feed was not finite [E11].
template <int L>
inline void graph_stage(const Params<float>& p, const RunInputs& x, const RunLines& r,
                        const Filters<float*>& filtered, float* out1, float* out2, int len) {
    const Params<vf<L>> pv = splat_params<L>(p);
    const int whole = len / L * L;
    vf<L> feeds_sum = splat<L>(0.0f);
    for (int t = 0; t < whole; t += L) feeds_sum = feeds_sum + graph_group<L>(pv, x, r, filtered, out1, out2, t, L);
    if (whole < len) feeds_sum = feeds_sum + graph_group<L>(pv, x, r, filtered, out1, out2, whole, len - whole);
    if (__builtin_expect(all_finite(feeds_sum), 1)) return;
    for_each_line([&](auto row) {
        if constexpr (kiv_lines[row].read == LineRead::fixed)
            for (int t = 0; t < len; ++t) r.dest[row][t] = storable(r.dest[row][t]);
    });
}

// ---- one run -----------------------------------------------------------------

// The stages take the lines one after another rather than sample by
// sample [E1]; each reads and writes only what its own claims allow.
template <int L>
__attribute__((always_inline)) inline void one_run(State* s, float delay, const float* in1, const float* in2,
                                                   float* out1, float* out2, int len) {
    const Params<float> p = params_of(*s);
    InputCopies copies;
    const RunInputs x = take_inputs<L>(in1, in2, out1, out2, len, copies);
    alignas(32) float predelayed[padded];
    predelay_stage<L>(line_of(s, predelay), delay, x.in1, x.in2, predelayed, len);
    hint_next_run(s, delay, len);
    const float* tap[line_count];
    const float* newer[line_count];
    float* dest[line_count];
    alignas(32) float older[modulated_lines][padded + 1];
    const RunLines lines = {tap, newer, dest, older};
    LineScratch scratch;
    const uint32_t wrapped = open_lines<L>(s, len, scratch, lines);
    pass_on<L>(lines, len);
    RunHints hints = run_hints(lines, len);
    alignas(32) float filtered[padded], damped_b[padded], damped_a[padded];
    const Filters<float*> outputs = {filtered, damped_b, damped_a};
    recursions<L>(s, {predelayed, lines.tap[b_long_1], lines.tap[a_long_1]}, p, outputs, len, hints);
    graph_stage<L>(p, x, lines, outputs, out1, out2, len);
    close_lines(s, len, wrapped, lines);
}

// A block's n samples in runs of up to run_max.
template <int L>
__attribute__((always_inline)) inline void runs_of(State* s, float delay, const float* in1, const float* in2,
                                                   float* out1, float* out2, long n) {
    for (long i = 0; i < n; i += run_max)
        one_run<L>(s, delay, in1 + i, in2 + i, out1 + i, out2 + i, n - i < run_max ? static_cast<int>(n - i) : run_max);
}

}  // namespace
}  // namespace velquist_tilde
