// How one block of Pd64 goes through the kernel (see float_vectors.h),
// with the conversions of Convert: built for every processor
// (float_vectors.cpp) and on x86-64 once more with AVX
// (float_vectors_avx.cpp), each unit with its own copy, so that no unit
// runs another's build.
#pragma once

#include <m_pd.h>

#include "_ext.h"
#include "float_vectors.h"

namespace velquist_tilde {

namespace {

// A piece's vectors lie float_stride floats apart: 64 bytes more than the
// piece, so that no two of them start a multiple of 4 KB apart, which the
// processor would take for the same place.
constexpr long float_stride = float_piece + 16;

// Rounding to nearest, as the kernel's input would be had Pd handed it
// floats. The pointers never alias: one side is Pd's, the other ours.
inline void narrow_loop(const t_sample* __restrict from, float* __restrict to, long n) {
    for (long i = 0; i < n; ++i) to[i] = static_cast<float>(from[i]);
}

inline void widen_loop(const float* __restrict from, t_sample* __restrict to, long n) {
    for (long i = 0; i < n; ++i) to[i] = from[i];
}

// Convert::narrow_two(a, b, x, y, n) rounds a and b into x and y,
// Convert::widen_two(x, y, a, b, n) widens x and y into a and b: two
// vectors a pass (a stereo object's), which halves the loops' own work.
template <class Convert>
void pieces_through_kernel(CommonState* kernel, t_sample* const* ins, int nin, t_sample* const* outs, int nout,
                           long n) {
    float cells[float_vectors_most][float_stride];
    float* vectors[float_vectors_most] = {cells[0], cells[1], cells[2], cells[3]};
    float** in = vectors;
    float** out = vectors + nin;
    for (long start = 0; start < n; start += float_piece) {
        const long m = n - start < float_piece ? n - start : float_piece;
        // Every input of the piece is read before any output is written:
        // Pd may hand the same vector as an input and an output.
        int v = 0;
        for (; v + 2 <= nin; v += 2) Convert::narrow_two(ins[v] + start, ins[v + 1] + start, in[v], in[v + 1], m);
        if (v < nin) narrow_loop(ins[v] + start, in[v], m);
        kiv_exported::perform(kernel, in, nin, out, nout, m);
        v = 0;
        for (; v + 2 <= nout; v += 2) Convert::widen_two(out[v], out[v + 1], outs[v] + start, outs[v + 1] + start, m);
        if (v < nout) widen_loop(out[v], outs[v] + start, m);
    }
}

}  // namespace

void perform_in_floats_avx(CommonState* kernel, t_sample* const* ins, int nin, t_sample* const* outs, int nout,
                           long n);

}  // namespace velquist_tilde
