#include "float_vectors.h"

#include "float_pieces.h"

namespace velquist_tilde {

namespace {

// Plain loops, which the compiler vectorizes for the processor it builds
// for.
struct PlainConvert {
    static void narrow_two(const t_sample* a, const t_sample* b, float* x, float* y, long n) {
        narrow_loop(a, x, n);
        narrow_loop(b, y, n);
    }
    static void widen_two(const float* x, const float* y, t_sample* a, t_sample* b, long n) {
        widen_loop(x, a, n);
        widen_loop(y, b, n);
    }
};

#if defined(__x86_64__)
// Asked once, when the object loads (not in the audio path); the answer
// includes whether the system saves the wide registers.
const bool has_avx = (__builtin_cpu_init(), __builtin_cpu_supports("avx") != 0);
#endif

}  // namespace

void perform_in_floats(CommonState* kernel, t_sample* const* ins, int nin, t_sample* const* outs, int nout, long n) {
#if defined(__x86_64__)
    if (has_avx) {
        perform_in_floats_avx(kernel, ins, nin, outs, nout, n);
        return;
    }
#endif
    pieces_through_kernel<PlainConvert>(kernel, ins, nin, outs, nout, n);
}

}  // namespace velquist_tilde
