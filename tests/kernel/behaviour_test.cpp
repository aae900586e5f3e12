// The figures the README states, measured on the kernel as `make figures`
// measures them on the object in Pd: tables of cases with tolerances. The
// bit-exact tests elsewhere say the kernel computes what it should; these
// say that what it computes sounds as documented. A failing check leaves
// what it measured in a file that its message names.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kernel_support.h"

namespace kt {
namespace {

// ---- evidence -------------------------------------------------------------

using Rows = std::vector<std::vector<double>>;

// Writes what a check measured, rows of numbers under a line that names
// the columns, to behaviour_evidence/NAME.txt in the working folder (under
// CTest the test's build folder), and returns the words for the failure
// message that name the file. A check builds its message only when it
// fails, so passing tests write nothing.
std::string evidence(const std::string& name, const std::string& columns, const Rows& rows) {
    const std::filesystem::path path = std::filesystem::absolute("behaviour_evidence") / (name + ".txt");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream f(path);
    f << "# " << columns << "\n";
    f.precision(9);
    for (const std::vector<double>& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) f << (i ? " " : "") << row[i];
        f << "\n";
    }
    return f.flush() ? "; what was measured: " + path.string() : "; " + path.string() + " could not be written";
}

// A response, sample by sample: time and value.
Rows response_rows(const std::vector<float>& x, float rate) {
    Rows rows;
    for (size_t i = 0; i < x.size(); ++i) rows.push_back({static_cast<double>(i) / rate, x[i]});
    return rows;
}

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
        const Rows measured = response_rows(x, 44100.0f);
        const std::string name = "input_filter_" + std::to_string(b).substr(0, 3);
        const char* columns = "impulse response of the left output to 0.5 at sample 0: seconds, value";
        EXPECT_NEAR(dc, 1.303 * b / (1 + b), 1e-4 * dc) << "bandwidth " << b << evidence(name, columns, measured);
        EXPECT_NEAR(nyquist, 1.303 * b / (1 - b), 1e-4 * nyquist) << "bandwidth " << b << evidence(name, columns, measured);
        EXPECT_NEAR(dc, r.dc, r.tolerance) << "bandwidth " << b << evidence(name, columns, measured);
        EXPECT_NEAR(nyquist, r.nyquist, r.tolerance) << "bandwidth " << b << evidence(name, columns, measured);
    }
}

// ---- decay time ---------------------------------------------------------

// The Schroeder curve: the backward-integrated energy, in dB of the total.
std::vector<double> schroeder_db(const std::vector<float>& x) {
    std::vector<double> curve(x.size());
    double energy = 0.0;
    for (size_t i = x.size(); i-- > 0;) curve[i] = energy += static_cast<double>(x[i]) * x[i];
    for (double& c : curve) c = 10.0 * std::log10(c / energy);
    return curve;
}

// RT60 from the Schroeder curve: the slope of a least-squares line between
// the first samples at -5 and at -35 dB, within the first 80 % of the
// record.
double rt60(const std::vector<double>& curve, float rate) {
    const size_t usable = curve.size() * 8 / 10;
    size_t from = usable, to = usable;
    for (size_t i = 0; i < usable; ++i) {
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
        const std::vector<float> x = impulse_response(r.rate, medium, 1.0f, r.seconds);
        const std::vector<double> curve = schroeder_db(x);
        Rows measured = response_rows(x, r.rate);
        for (size_t i = 0; i < x.size(); ++i) measured[i].push_back(curve[i]);
        EXPECT_NEAR(rt60(curve, r.rate), r.rt60, 0.01)
            << r.rate << " Hz"
            << evidence("rt60_" + std::to_string(static_cast<int>(r.rate)),
                        "impulse response of the left output: seconds, value, Schroeder curve in dB", measured);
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
// The level over time, in windows of 0.1 s: seconds, dB.
Rows level_rows(const std::vector<float>& x, float rate) {
    Rows rows;
    for (int k = 0; (k + 1) * 0.1 * rate <= static_cast<double>(x.size()); ++k)
        rows.push_back({0.1 * k, level_db(x, rate, 0.1 * k, 0.1 * (k + 1))});
    return rows;
}

struct LevelChange {
    double db;
    std::vector<float> response;
};

LevelChange level_change(float damp, float decay) {
    const float rate = 44100.0f;
    LevelChange c{0.0, impulse_response(rate, {0.6f, damp, decay, 0.6f, 0.0f}, 0.01f, 10.0)};
    c.db = level_db(c.response, rate, 8.0, 10.0) - level_db(c.response, rate, 4.0, 6.0);
    return c;
}

std::string level_evidence(float damp, float decay, const LevelChange& c) {
    return evidence("stability_damp_" + std::to_string(damp).substr(0, 4) + "_decay_" + std::to_string(decay).substr(0, 6),
                    "level of the left output's impulse response in windows of 0.1 s: seconds, dB",
                    level_rows(c.response, 44100.0f));
}

TEST(Behaviour, StabilityBoundary) {
    for (float damp : {0.55f, 0.6f, 0.7f, 0.8f, 0.9f}) {
        const double boundary = std::sqrt((1.0 - damp) / damp);
        const float below = static_cast<float>(0.98 * boundary), above = static_cast<float>(1.02 * boundary);
        const LevelChange falls = level_change(damp, below), grows = level_change(damp, above);
        EXPECT_LT(falls.db, -2.0) << "damp " << damp << ", decay " << below << " should decay"
                                  << level_evidence(damp, below, falls);
        EXPECT_GT(grows.db, 2.0) << "damp " << damp << ", decay " << above << " should grow"
                                 << level_evidence(damp, above, grows);
    }
    const LevelChange at_boundary = level_change(0.5f, 1.0f);
    EXPECT_LT(at_boundary.db, 0.0) << level_evidence(0.5f, 1.0f, at_boundary);
    EXPECT_GT(at_boundary.db, -4.0) << level_evidence(0.5f, 1.0f, at_boundary);
}

}  // namespace
}  // namespace kt
