/*
 * Brings a reference model to the kernel's parameters and missing lines, runs it over the same
 * samples and reports the first place where the two differ. Parameters have to be mirrored again
 * after each change in the kernel, because the model does no clamping of its own. The comparison
 * only reads both sides.
 */
#include "model_check.h"

#include <cstring>

namespace kt {

void mirror_parameters(CommonState* k, model::Reverb& m) {
    // The pointers must stand in the order of the kernel's parameter indexes, from bandwidth 0 to
    // wet 5.
    float* fields[param_count] = {&m.bandwidth, &m.damp, &m.decay, &m.diff, &m.predelay, &m.wet};
    for (long i = 0; i < param_count; ++i) kiv::getparameter(k, i, fields[i]);
}

void mirror_memory(CommonState* k, model::Reverb& m) {
    for (const LineSpec& l : kiv_lines) m.line[l.line].dead = !(velquist_tilde::as_state(k)->*l.member).memory;
}

int model_span(model::Reverb& m, Signal& sig, size_t from, long n) {
    float* ins[] = {sig.in1.data() + from, sig.in2.data() + from};
    float* outs[] = {sig.out1.data() + from, sig.out2.data() + from};
    return m.perform(ins, outs, n);
}

std::string difference(CommonState* k, const model::Reverb& m) {
    const State* s = velquist_tilde::as_state(k);
    struct Scalar {
        const char* name;
        float kernel, model;
    };
    const Scalar scalars[] = {{"m_phase", s->m_phase, m.phase},
                              {"m_history_1", s->m_history_1, m.filtered},
                              {"m_history_2", s->m_history_2, m.damped_b},
                              {"m_history_3", s->m_history_3, m.damped_a},
                              {"inv_samplerate", s->inv_samplerate, m.inv_samplerate}};
    // Comparing bits tells -0 from +0. The message prints six decimals, so two small values can
    // differ and still look alike.
    for (const Scalar& v : scalars)
        if (bits(v.kernel) != bits(v.model))
            return std::string(v.name) + " " + std::to_string(v.kernel) + " vs " + std::to_string(v.model);
    if (s->error_code != m.error_code) return "error_code";
    for (const LineSpec& l : kiv_lines) {
        const Delay& d = s->*l.member;
        const model::Line& ml = m.line[l.line];
        const std::string name = role_name(l.line);
        if (ml.dead != !d.memory) return name + (ml.dead ? " has memory" : " has no memory");
        if (ml.dead) continue;
        // Equal sizes are settled first, which keeps the cell loop inside the model's vector.
        if (d.size != ml.size || d.wrap != ml.wrap || d.maxdelay != ml.maxdelay) return name + " shape";
        if (d.reader != ml.reader || d.writer != ml.writer) return name + " heads";
        for (int32_t i = 0; i < d.size; ++i)
            if (bits(d.memory[i]) != bits(ml.cells[static_cast<size_t>(i)])) return name + " cell " + std::to_string(i);
    }
    return "";
}

}  // namespace kt
