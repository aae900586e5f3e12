// [fpprobe~]: reports the floating-point mode a Pd runs its DSP in. The
// perform routine reads the control register and tries a subnormal result
// and a subnormal operand; "bang" prints what the last block saw, and the
// register as the object's creation saw it, one console line each:
//   fpprobe~: create REGISTER
//   fpprobe~: dsp REGISTER flush-results YES|NO zero-operands YES|NO
#include <m_pd.h>

#include <cstdint>

#include "export.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

t_class* probe_class = nullptr;

struct Probe {
    t_object obj;
    t_float scalar;
    uint32_t at_create;
    uint32_t in_dsp;
    bool flushes_results;
    bool zeroes_operands;
};

// x86-64: MXCSR (flush-to-zero bit 15, denormals-are-zero bit 6); arm64:
// FPCR (flush-to-zero bit 24); armv7: FPSCR (flush-to-zero bit 24).
uint32_t control_register() {
#if defined(__x86_64__)
    return _mm_getcsr();
#elif defined(__aarch64__)
    uint64_t r;
    __asm__ volatile("mrs %0, fpcr" : "=r"(r));
    return static_cast<uint32_t>(r);
#elif defined(__arm__)
    uint32_t r;
    __asm__ volatile("vmrs %0, fpscr" : "=r"(r));
    return r;
#else
    return 0;
#endif
}

t_int* probe_perform(t_int* w) {
    auto* x = reinterpret_cast<Probe*>(w[1]);
    volatile float smallest_normal = 1.17549435e-38f;
    volatile float subnormal = 1.4e-45f;
    x->in_dsp = control_register();
    x->flushes_results = smallest_normal * 0.5f == 0.0f;
    x->zeroes_operands = subnormal * 1.0f == 0.0f;
    return w + 2;
}

void probe_dsp(Probe* x, t_signal** /*sp*/) { dsp_add(probe_perform, 1, x); }

void probe_bang(Probe* x) {
    post("fpprobe~: create 0x%08x", static_cast<unsigned>(x->at_create));
    post("fpprobe~: dsp 0x%08x flush-results %s zero-operands %s", static_cast<unsigned>(x->in_dsp),
         x->flushes_results ? "YES" : "NO", x->zeroes_operands ? "YES" : "NO");
}

void* probe_new() {
    auto* x = reinterpret_cast<Probe*>(pd_new(probe_class));
    x->at_create = control_register();
    return x;
}

}  // namespace

KIVLIB_EXPORT void fpprobe_tilde_setup() {
    probe_class = class_new(gensym("fpprobe~"), reinterpret_cast<t_newmethod>(probe_new), nullptr, sizeof(Probe),
                            CLASS_DEFAULT, A_NULL);
    class_addbang(probe_class, reinterpret_cast<t_method>(probe_bang));
    class_addmethod(probe_class, reinterpret_cast<t_method>(probe_dsp), gensym("dsp"), A_CANT, A_NULL);
    CLASS_MAINSIGNALIN(probe_class, Probe, scalar);
}
