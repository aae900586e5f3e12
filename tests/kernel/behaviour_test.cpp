// The figures the README states, measured on the kernel as `make figures`
// measures them on the object in Pd: tables of cases with tolerances. The
// bit-exact tests elsewhere say the kernel computes what it should; these
// say that what it computes sounds as documented.
#include <cmath>
#include <vector>

#include "kernel_support.h"

namespace kt {
namespace {

struct Setting {
    float bandwidth, damp, decay, diff, predelay;
};

// The left output, with wet 1 (the tank's junction signal, no offset), for
// an impulse of `height` on the left input at sample 0; the right input is
// silent.
std::vector<float> impulse_response(float rate, const Setting& s, float height, double seconds) {
    Kernel k(rate);
    const float values[param_count] = {s.bandwidth, s.damp, s.decay, s.diff, s.predelay, 1.0f};
    for (long i = 0; i < param_count; ++i) k.set(i, values[i]);
    Signal sig(static_cast<size_t>(seconds * rate));
    sig.in1[0] = height;
    run(k.k, sig);
    return sig.out1;
}

// ---- the input filter ---------------------------------------------------

// With diff, damp and decay at 0 the left output is the input filter's
// output 906 samples late, so the sums of the response, plain and with
// alternating signs, are its gains at DC and at the Nyquist frequency:
// 1.303 b / (1 + b) and 1.303 b / (1 - b), as the README states them.
TEST(Behaviour, InputFilterGainsAtDcAndNyquist) {
    struct Row {
        float bandwidth;
        double dc, nyquist;  // as printed in the README
        double tolerance;    // its rounding
    };
    const Row rows[] = {{0.3f, 0.30, 0.56, 0.005}, {0.6f, 0.49, 1.95, 0.005}, {0.9f, 0.62, 11.7, 0.05}};
    for (const Row& r : rows) {
        const std::vector<float> x = impulse_response(44100.0f, {r.bandwidth, 0.0f, 0.0f, 0.0f, 0.0f}, 0.5f, 0.1);
        double dc = 0.0, nyquist = 0.0;
        for (size_t i = 0; i < x.size(); ++i) {
            dc += x[i];
            nyquist += i % 2 ? -x[i] : x[i];
        }
        dc /= 0.5;
        nyquist = std::fabs(nyquist) / 0.5;
        const double b = r.bandwidth;
        EXPECT_NEAR(dc, 1.303 * b / (1 + b), 1e-4 * dc) << "bandwidth " << b;
        EXPECT_NEAR(nyquist, 1.303 * b / (1 - b), 1e-4 * nyquist) << "bandwidth " << b;
        EXPECT_NEAR(dc, r.dc, r.tolerance) << "bandwidth " << b;
        EXPECT_NEAR(nyquist, r.nyquist, r.tolerance) << "bandwidth " << b;
    }
}

// ---- decay time ---------------------------------------------------------

// RT60 from the Schroeder curve (the backward-integrated energy, in dB of
// the total): the slope of a least-squares line between the first samples
// at -5 and at -35 dB, within the first 80 % of the record.
double rt60(const std::vector<float>& x, float rate) {
    std::vector<double> curve(x.size());
    double energy = 0.0;
    for (size_t i = x.size(); i-- > 0;) curve[i] = energy += static_cast<double>(x[i]) * x[i];
    const size_t usable = x.size() * 8 / 10;
    size_t from = usable, to = usable;
    for (size_t i = 0; i < usable; ++i) {
        curve[i] = 10.0 * std::log10(curve[i] / energy);
        if (from == usable && curve[i] <= -5.0) from = i;
        if (curve[i] <= -35.0) {
            to = i;
            break;
        }
    }
    if (to == usable) return -1.0;  // does not reach -35 dB
    double st = 0, sv = 0, stt = 0, stv = 0;
    const double n = static_cast<double>(to - from);
    for (size_t i = from; i < to; ++i) {
        const double t = static_cast<double>(i) / rate;
        st += t, sv += curve[i], stt += t * t, stv += t * curve[i];
    }
    const double slope = (n * stv - st * sv) / (n * stt - st * st);
    return -60.0 / slope;
}

// The README's "medium" setting: 1.90 s at 44.1 kHz, and shorter at higher
// rates, since the delays are fixed in samples.
TEST(Behaviour, DecayTimeOfTheMediumSetting) {
    struct Row {
        float rate;
        double seconds;  // the record, as make figures takes it
        double rt60;
    };
    const Row rows[] = {{44100.0f, 6.0, 1.90}, {48000.0f, 8.0, 1.74}, {96000.0f, 8.0, 0.87}};
    const Setting medium = {0.6f, 0.45f, 0.8f, 0.6f, 0.0f};
    for (const Row& r : rows) {
        const double t = rt60(impulse_response(r.rate, medium, 1.0f, r.seconds), r.rate);
        EXPECT_NEAR(t, r.rt60, 0.01) << r.rate << " Hz";
    }
}

// ---- the stable region --------------------------------------------------

// Level of the left output in dB (of the mean square) over [from, to) s.
double level_db(const std::vector<float>& x, float rate, double from, double to) {
    double sum = 0.0;
    const size_t a = static_cast<size_t>(from * rate), b = static_cast<size_t>(to * rate);
    for (size_t i = a; i < b; ++i) sum += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(sum / static_cast<double>(b - a));
}

// The tank's loop gain at DC is decay^2 x damp / (1 - damp) per half: it
// grows without bound above 1 and decays below. Two per cent of decay
// either side of the boundary decide it; the level from 8 to 10 s against
// the level from 4 to 6 s tells which. At the boundary itself, damp 0.5
// with decay 1, it decays by less than 1 dB/s.
double level_change(float damp, float decay) {
    const float rate = 44100.0f;
    const std::vector<float> x = impulse_response(rate, {0.6f, damp, decay, 0.6f, 0.0f}, 0.01f, 10.0);
    return level_db(x, rate, 8.0, 10.0) - level_db(x, rate, 4.0, 6.0);
}

TEST(Behaviour, StabilityBoundary) {
    for (float damp : {0.55f, 0.6f, 0.7f, 0.8f, 0.9f}) {
        const double boundary = std::sqrt((1.0 - damp) / damp);
        const float below = static_cast<float>(0.98 * boundary), above = static_cast<float>(1.02 * boundary);
        EXPECT_LT(level_change(damp, below), -2.0) << "damp " << damp << ", decay " << below << " should decay";
        EXPECT_GT(level_change(damp, above), 2.0) << "damp " << damp << ", decay " << above << " should grow";
    }
    const double at_boundary = level_change(0.5f, 1.0f);
    EXPECT_LT(at_boundary, 0.0);
    EXPECT_GT(at_boundary, -4.0);
}

}  // namespace
}  // namespace kt
