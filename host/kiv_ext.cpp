// The Pd class "velquist~": registration, instances, the DSP hook and the
// message handlers. The only code that knows Pd.
#include <m_pd.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "_ext.h"
#include "export.h"
#include "velquist_tilde.h"
#if PD_FLOATSIZE == 64
#include "float_vectors.h"
#endif

// Single precision: the kernel works on Pd's own vectors. Double precision
// (Pd64): each block goes through float vectors, and every number a
// message brings is rounded to float first, so that the object does what
// it does in single-precision Pd given the same patch.
#if PD_FLOATSIZE == 32
static_assert(std::is_same<t_sample, float>::value, "the kernel works on Pd's vectors: t_sample must be float");
#else
static_assert(std::is_same<t_sample, double>::value, "Pd64's t_sample is double");
#endif
static_assert(sizeof(t_int) >= sizeof(void*), "t_int must hold a pointer");

namespace velquist_tilde {

namespace kiv = kiv_exported;

namespace {

const char* const wrapper_version = "0.7.0";

struct _velquist_tilde {
    t_object obj;
    float sr;
    int32_t bs;
    t_float mainsignal_float;
    CommonState* kernel;
    int32_t num_inputs;
    int32_t num_outputs;
    t_symbol** param_symbols;
    int32_t num_params;
    void** buffer_refs;
    t_symbol** buffer_names;
    int32_t num_buffers;
};

// The one thing every box shares: written once, by the first setup, before
// any box exists, and only read afterwards. Everything else a box uses is
// its own record and kernel (the kernel's choice of runs for this processor
// is made when the library loads), so that multi-instance Pd may run its
// instances on threads of their own.
t_class* velquist_tilde_class = nullptr;

// Pd's float argument as a block size: truncated toward zero, saturated,
// NaN as 0, so that no conversion overflows.
int32_t block_size_of(float f) {
    if (std::isnan(f)) return 0;
    if (f >= 2147483648.0f) return INT32_MAX;
    if (f <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(f);
}

void velquist_tilde_bang(_velquist_tilde* x) {
    post("kiv-ext wrapper v%s", wrapper_version);
    post("%s~ samplerate: %g, blocksize: %d", "velquist", static_cast<double>(x->sr), x->bs);
    post("num_audio_rate_inputs: %d", x->num_inputs);
    post("num_audio_rate_outputs: %d", x->num_outputs);
    post("num kiv params: %d", x->num_params);
    post("param: %s: set custom sample rate", "pdsr");
    post("param: %s: set custom block size", "pdbs");
    if (!x->kernel) {
        post("%s~: the reverb could not be created (out of memory)", "velquist");
        return;
    }
    for (long i = 0; i < x->num_params; ++i) {
        const char* name = kiv::getparametername(x->kernel, i);
        const char* units = kiv::getparameterunits(x->kernel, i);
        if (kiv::getparameterhasminmax(x->kernel, i)) {
            double lo = kiv::getparametermin(x->kernel, i);
            double hi = kiv::getparametermax(x->kernel, i);
            if (units)
                post("param: %s, min_float: %g, max_float %g, units: %s", name, lo, hi, units);
            else
                post("param: %s, min_float: %g, max_float %g", name, lo, hi);
        } else if (units) {
            post("param: %s, units: %s", name, units);
        } else {
            post("param: %s", name);
        }
    }
}

void velquist_tilde_any_method(_velquist_tilde* x, t_symbol* s, int argc, t_atom* argv) {
    for (int i = 0; i < x->num_params; ++i) {
        if (x->param_symbols[i] != s) continue;
        if (argc >= 1 && x->kernel)
            kiv::setparameter(x->kernel, i, static_cast<float>(atom_getfloatarg(0, argc, argv)), nullptr);
        return;
    }
    post("%s~ does not recognize the parameter %s. Send a bang to this object to see recognized parameters.",
         "velquist", s->s_name);
}

void velquist_tilde_reset(_velquist_tilde* x) {
    if (x->kernel) kiv::reset(x->kernel);
}

// The names come from a kernel; an instance created without one gets them
// from the first kernel it has.
void fill_param_symbols(_velquist_tilde* x) {
    if (!x->kernel) return;
    for (int i = 0; i < x->num_params; ++i)
        if (!x->param_symbols[i]) x->param_symbols[i] = gensym(kiv::getparametername(x->kernel, i));
}

void rebuild(_velquist_tilde* x) {
    if (x->kernel) kiv::destroy(x->kernel);
    x->kernel = kiv::create(x->sr, x->bs);
    fill_param_symbols(x);
}

void velquist_tilde_sr(_velquist_tilde* x, t_floatarg arg) {
    const float f = static_cast<float>(arg);
    post("%s new sample rate: %g", "velquist~", static_cast<double>(f));
    // Without a kernel (memory ran out) the same rate is a chance to retry.
    if (f == x->sr && x->kernel) return;
    x->sr = f;
    rebuild(x);
}

void velquist_tilde_bs(_velquist_tilde* x, t_floatarg arg) {
    const float f = static_cast<float>(arg);
    post("%s new block size: %g", "velquist~", static_cast<double>(f));
    if (f == static_cast<float>(x->bs) && x->kernel) return;
    x->bs = block_size_of(f);
    rebuild(x);
}

void velquist_tilde_pdset(_velquist_tilde* /*x*/, t_symbol* /*a*/, t_symbol* /*b*/) {}

t_int* velquist_tilde_perform(t_int* w) {
    auto* x = reinterpret_cast<_velquist_tilde*>(w[1]);
    const int nin = x->num_inputs;
    const int nout = x->num_outputs;
    auto** ins = reinterpret_cast<t_sample**>(&w[2]);
    auto** outs = reinterpret_cast<t_sample**>(&w[2 + nin]);
    const long n = static_cast<long>(w[2 + nin + nout]);
    if (x->kernel) {
#if PD_FLOATSIZE == 32
        kiv::perform(x->kernel, ins, nin, outs, nout, n);
#else
        perform_in_floats(x->kernel, ins, nin, outs, nout, n);
#endif
    } else {
        for (int o = 0; o < nout; ++o)
            for (long i = 0; i < n; ++i) outs[o][i] = 0;
    }
    return w + nin + nout + 3;
}

void velquist_tilde_DSP(_velquist_tilde* x, t_signal** sp) {
    const int n = x->num_inputs + x->num_outputs;
#if PD_FLOATSIZE == 64
    if (n > float_vectors_most) return;  // a kernel the float pieces have no room for
#endif
    const size_t bytes = static_cast<size_t>(n + 2) * sizeof(t_int);
    auto* vec = static_cast<t_int*>(getbytes(bytes));
    if (!vec) return;  // out of memory: the instance stays out of this chain
    vec[0] = reinterpret_cast<t_int>(x);
    for (int i = 0; i < n; ++i) vec[1 + i] = reinterpret_cast<t_int>(sp[i]->s_vec);
    vec[n + 1] = static_cast<t_int>(sp[0]->s_n);
    dsp_addv(velquist_tilde_perform, n + 2, vec);
    freebytes(vec, bytes);
}

void* velquist_tilde_new() {
    auto* x = reinterpret_cast<_velquist_tilde*>(pd_new(velquist_tilde_class));
    x->num_buffers = 0;
    x->sr = sys_getsr();
    x->bs = sys_getblksize();
    x->kernel = kiv::create(x->sr, x->bs);
    x->num_inputs = kiv::num_inputs();
    x->num_outputs = kiv::num_outputs();
    x->num_params = kiv::num_params();
    if (x->num_params > 0) {
        // getbytes clears: without a kernel the symbols stay null, which
        // matches no selector Pd delivers.
        x->param_symbols = static_cast<t_symbol**>(getbytes(sizeof(t_symbol*) * x->num_params));
        // Pd's getbytes returns null when memory is exhausted: then the
        // instance has no names to match and nothing to free.
        if (!x->param_symbols) x->num_params = 0;
        fill_param_symbols(x);
    }
    for (int i = 1; i < x->num_inputs; ++i) inlet_new(&x->obj, &x->obj.ob_pd, &s_signal, &s_signal);
    for (int i = 0; i < x->num_outputs; ++i) outlet_new(&x->obj, &s_signal);
    return x;
}

void velquist_tilde_free(_velquist_tilde* x) {
    if (x->kernel) kiv::destroy(x->kernel);
    if (x->num_params > 0) freebytes(x->param_symbols, sizeof(t_symbol*) * x->num_params);
}

}  // namespace
}  // namespace velquist_tilde

KIVLIB_EXPORT void velquist_tilde_setup() {
    using namespace velquist_tilde;
    // Apps that link the object in may call this once for each Pd instance,
    // and in multi-instance Pd one class serves every instance: a second
    // class under the same name would take the first one's place while its
    // boxes still use it.
    if (velquist_tilde_class) return;
    velquist_tilde_class =
        class_new(gensym("velquist~"), reinterpret_cast<t_newmethod>(velquist_tilde_new),
                  reinterpret_cast<t_method>(velquist_tilde_free), sizeof(_velquist_tilde), CLASS_DEFAULT, A_NULL);
    // A Pd of the other float size refuses the class (and says so): nothing
    // to register then.
    if (!velquist_tilde_class) return;
    class_addbang(velquist_tilde_class, reinterpret_cast<t_method>(velquist_tilde_bang));
    class_addmethod(velquist_tilde_class, reinterpret_cast<t_method>(velquist_tilde_sr), gensym("pdsr"), A_FLOAT,
                    A_NULL);
    class_addmethod(velquist_tilde_class, reinterpret_cast<t_method>(velquist_tilde_bs), gensym("pdbs"), A_FLOAT,
                    A_NULL);
    class_addmethod(velquist_tilde_class, reinterpret_cast<t_method>(velquist_tilde_pdset), gensym("pdset"),
                    A_SYMBOL, A_SYMBOL, A_NULL);
    class_addmethod(velquist_tilde_class, reinterpret_cast<t_method>(velquist_tilde_reset), gensym("reset"), A_NULL);
    class_addmethod(velquist_tilde_class, reinterpret_cast<t_method>(velquist_tilde_DSP), gensym("dsp"), A_CANT,
                    A_NULL);
    class_addanything(velquist_tilde_class, reinterpret_cast<t_method>(velquist_tilde_any_method));
    // CLASS_MAINSIGNALIN as newer Pd headers write it, with offsetof: the
    // older ones' null-pointer arithmetic is undefined, and clang says so.
    static_assert(std::is_same<decltype(_velquist_tilde::mainsignal_float), t_float>::value,
                  "the main signal inlet's member is a t_float");
    if (kiv_exported::num_inputs() >= 1)
        class_domainsignalin(velquist_tilde_class, static_cast<int>(offsetof(_velquist_tilde, mainsignal_float)));
}
