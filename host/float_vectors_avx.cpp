#include <immintrin.h>

#include "float_pieces.h"

namespace velquist_tilde {

namespace {

// Eight frames of two vectors a step, each conversion straight from memory;
// the rest one by one. Each vector's eight floats are stored at once, as
// the kernel's AVX2 code reads them back: a read that spans two smaller
// stores waits for them to reach the cache.
__m256 narrow_eight(const t_sample* a) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_loadu_pd(a))),
                                _mm256_cvtpd_ps(_mm256_loadu_pd(a + 4)), 1);
}

struct AvxConvert {
    static void narrow_two(const t_sample* a, const t_sample* b, float* x, float* y, long n) {
        long i = 0;
        for (; i + 8 <= n; i += 8) {
            _mm256_storeu_ps(x + i, narrow_eight(a + i));
            _mm256_storeu_ps(y + i, narrow_eight(b + i));
        }
        narrow_loop(a + i, x + i, n - i);
        narrow_loop(b + i, y + i, n - i);
    }
    static void widen_two(const float* x, const float* y, t_sample* a, t_sample* b, long n) {
        long i = 0;
        for (; i + 8 <= n; i += 8) {
            _mm256_storeu_pd(a + i, _mm256_cvtps_pd(_mm_loadu_ps(x + i)));
            _mm256_storeu_pd(a + i + 4, _mm256_cvtps_pd(_mm_loadu_ps(x + i + 4)));
            _mm256_storeu_pd(b + i, _mm256_cvtps_pd(_mm_loadu_ps(y + i)));
            _mm256_storeu_pd(b + i + 4, _mm256_cvtps_pd(_mm_loadu_ps(y + i + 4)));
        }
        widen_loop(x + i, a + i, n - i);
        widen_loop(y + i, b + i, n - i);
    }
};

}  // namespace

void perform_in_floats_avx(CommonState* kernel, t_sample* const* ins, int nin, t_sample* const* outs, int nout,
                           long n) {
    pieces_through_kernel<AvxConvert>(kernel, ins, nin, outs, nout, n);
}

}  // namespace velquist_tilde
