// The record of the kernel's output, record.txt: for each case of the table
// (record_cases.cpp), the SHA-256 of every output bit.
//
//   kivrecord check RECORD   each case's digest against the record; also
//                            that the four-lane runs give the same, and that
//                            each case marked for Pd gives it in Pd's
//                            floating-point mode and as tabwrite~ records it
//   kivrecord update RECORD  the same checks, then the digests written into
//                            RECORD, each case's old and new printed
//                            (scripts/record.sh)
//   kivrecord pd-cases       the names of the cases marked for Pd
//   kivrecord case NAME DIR  for record_pd.py: DIR/in.wav (the input),
//                            DIR/case.txt (rate, block, frames, messages) and
//                            DIR/kernel.raw (the output, interleaved floats)
//
// The digest is that of the output as little-endian 32-bit floats, out1 and
// out2 of each frame in turn: sha256sum of such a file gives it too.
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "record_cases.h"
#include "runs.h"
#include "sha256.h"

namespace {

using record::Case;

const char* const record_header =
    "# The record of the kernel's output: for each case of tests/record/record_cases.cpp, the\n"
    "# SHA-256 of its two outputs' every sample (out1 and out2 of each frame in turn, as\n"
    "# little-endian 32-bit floats). The tests record_kernel and record_pd compare the kernel\n"
    "# and the object in Pd with it. scripts/record.sh writes it; a changed digest is a changed\n"
    "# sound, and its commit message says why (docs/DEVELOPING.md).\n";

uint32_t bits_of(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

// The samples as little-endian 32-bit floats: what the digest is of, and
// what the files for record_pd.py hold.
std::string little_endian(const std::vector<float>& samples) {
    std::string bytes;
    bytes.reserve(samples.size() * 4);
    for (float v : samples) {
        const uint32_t u = bits_of(v);
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>(u >> (8 * k)));
    }
    return bytes;
}

std::string digest_of(const std::vector<float>& out) {
    const std::string bytes = little_endian(out);
    record::Sha256 sha;
    sha.add(bytes.data(), bytes.size());
    return sha.hex();
}

// How a case goes through the kernel: on the runs the object would choose
// on this processor or on four lanes, in IEEE arithmetic or in Pd's mode.
struct Way {
    bool four_lanes;
    bool pd_mode;
};

// Pd's DSP runs with subnormal results flushed to zero and subnormal
// operands read as zero (docs/DEVELOPING.md), on x86-64 in these bits.
struct FloatMode {
#if defined(__x86_64__)
    unsigned saved = _mm_getcsr();
    explicit FloatMode(bool pd) {
        if (pd) _mm_setcsr(saved | 0x8040);
    }
    ~FloatMode() { _mm_setcsr(saved); }
#else
    explicit FloatMode(bool) {}
#endif
};

std::vector<float> output_in(const Case& c, Way way) {
    using velquist_tilde::runs_chosen;
    runs_chosen = way.four_lanes ? velquist_tilde::runs_baseline : velquist_tilde::runs_on_this_processor;
    FloatMode mode(way.pd_mode);
    std::vector<float> out = record::output_of(c);
    runs_chosen = velquist_tilde::runs_on_this_processor;
    return out;
}

// tabwrite~ stores 0 for a value below 2^-63 in magnitude, and +0 for -0
// (scripts/pdbatch.py); the outputs are limited to [-1, 1].
std::string first_unrecordable(const std::vector<float>& out) {
    for (size_t i = 0; i < out.size(); ++i)
        if (bits_of(out[i]) == 0x80000000u || (out[i] != 0.0f && std::fabs(out[i]) < 0x1p-63f))
        {
            char value[32];
            std::snprintf(value, sizeof value, "%g", static_cast<double>(out[i]));
            return "out" + std::to_string(i % 2 + 1) + " sample " + std::to_string(i / 2) + " is " + value +
                   ", which tabwrite~ records as 0";
        }
    return "";
}

// A case's digest and what keeps it from being one record for every way
// the case is run.
struct Outcome {
    std::string digest;
    std::vector<std::string> faults;
};

Outcome outcome_of(const Case& c) {
    const std::vector<float> out = output_in(c, {false, false});
    Outcome o{digest_of(out), {}};
    const std::string four = digest_of(output_in(c, {true, false}));
    if (four != o.digest) o.faults.push_back("the four-lane runs give " + four + ", the widest " + o.digest);
    if (!c.in_pd) return o;
    const std::string unfit = record::unfit_for_pd(c);
    if (!unfit.empty()) o.faults.push_back("marked for Pd, but " + unfit);
    const std::string unrecordable = first_unrecordable(out);
    if (!unrecordable.empty()) o.faults.push_back("marked for Pd, but " + unrecordable);
#if defined(__x86_64__)
    const std::string pd = digest_of(output_in(c, {false, true}));
    if (pd != o.digest)
        o.faults.push_back("marked for Pd, but in Pd's floating-point mode (subnormals flushed) the digest is " + pd);
#endif
    return o;
}

using Record = std::vector<std::pair<std::string, std::string>>;  // name, digest, in the file's order

bool read_record(const char* path, Record& r) {
    std::ifstream f(path);
    if (!f) return false;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        char name[128], digest[128];
        if (std::sscanf(line.c_str(), "%127s %127s", name, digest) != 2) return false;
        r.emplace_back(name, digest);
    }
    return true;
}

const char* recorded_digest(const Record& r, const std::string& name) {
    for (const auto& entry : r)
        if (entry.first == name) return entry.second.c_str();
    return nullptr;
}

int check(const char* path) {
    Record r;
    if (!read_record(path, r)) {
        std::fprintf(stderr, "record: cannot read %s\n", path);
        return 2;
    }
    int failed = 0;
    auto fail = [&](const std::string& name, const std::string& what) {
        std::printf("record: case %s: %s\n", name.c_str(), what.c_str());
        ++failed;
    };
    for (const Case& c : record::record_cases()) {
        const Outcome o = outcome_of(c);
        const char* want = recorded_digest(r, c.name);
        if (!want)
            fail(c.name, "not in the record (scripts/record.sh writes it)");
        else if (o.digest != want)
            fail(c.name, "the kernel gives " + o.digest + ", the record has " + want);
        for (const std::string& f : o.faults) fail(c.name, f);
    }
    for (const auto& entry : r) {
        bool known = false;
        for (const Case& c : record::record_cases()) known = known || entry.first == c.name;
        if (!known) fail(entry.first, "in the record, but not in the table of cases");
    }
    if (failed) return 1;
    std::printf("record: %zu cases as recorded\n", record::record_cases().size());
    return 0;
}

int update(const char* path) {
    Record old;
    read_record(path, old);  // a missing record is an empty one
    Record now;
    int faults = 0;
    for (const Case& c : record::record_cases()) {
        const Outcome o = outcome_of(c);
        for (const std::string& f : o.faults) std::printf("record: case %s: %s\n", c.name, f.c_str()), ++faults;
        now.emplace_back(c.name, o.digest);
    }
    if (faults) {
        std::printf("record: %s left as it was\n", path);
        return 1;
    }
    size_t width = 0;
    for (const auto& entry : now) width = entry.first.size() > width ? entry.first.size() : width;
    int changed = 0;
    for (const auto& entry : now) {
        const char* was = recorded_digest(old, entry.first);
        const char* what = !was ? "new" : entry.second == was ? "same" : "changed";
        changed += std::strcmp(what, "same") != 0;
        std::printf("%-*s  old %-64s  new %s  %s\n", static_cast<int>(width), entry.first.c_str(), was ? was : "-",
                    entry.second.c_str(), what);
    }
    for (const auto& entry : old)
        if (!recorded_digest(now, entry.first)) {
            std::printf("%-*s  old %s  gone\n", static_cast<int>(width), entry.first.c_str(), entry.second.c_str());
            ++changed;
        }
    std::ofstream f(path);
    f << record_header;
    for (const auto& entry : now) f << entry.first << std::string(width + 2 - entry.first.size(), ' ') << entry.second << "\n";
    if (!f.flush()) {
        std::fprintf(stderr, "record: cannot write %s\n", path);
        return 2;
    }
    std::printf("record: %d of %zu cases changed; %s written\n", changed, now.size(), path);
    return 0;
}

bool write_wav(const std::string& path, const std::vector<float>& interleaved, float rate) {
    const uint32_t data = static_cast<uint32_t>(interleaved.size() * 4);
    const uint32_t sr = static_cast<uint32_t>(rate);
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k) f.put(static_cast<char>(v >> (8 * k)));
    };
    auto u16 = [&](uint32_t v) { f.put(static_cast<char>(v)), f.put(static_cast<char>(v >> 8)); };
    f << "RIFF";
    u32(36 + data);
    f << "WAVEfmt ";
    u32(16), u16(3), u16(2), u32(sr), u32(sr * 8), u16(8), u16(32);
    f << "data";
    u32(data);
    f << little_endian(interleaved);
    return static_cast<bool>(f.flush());
}

int write_case(const char* name, const std::string& dir) {
    for (const Case& c : record::record_cases()) {
        if (name != std::string(c.name)) continue;
        std::ofstream info(dir + "/case.txt");
        info << "rate " << c.rate << "\nblock " << c.block << "\nframes " << record::frames_of(c) << "\n";
        for (const record::Messages& m : c.messages) info << "at " << m.at << " " << m.text << "\n";
        const std::vector<float> out = output_in(c, {false, false});
        std::ofstream raw(dir + "/kernel.raw", std::ios::binary);
        raw << little_endian(out);
        const bool ok = info.flush() && raw.flush() && write_wav(dir + "/in.wav", record::input_of(c), c.rate);
        return ok ? 0 : 2;
    }
    std::fprintf(stderr, "kivrecord: no case %s\n", name);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "check" && argc == 3) return check(argv[2]);
    if (mode == "update" && argc == 3) return update(argv[2]);
    if (mode == "pd-cases" && argc == 2) {
        for (const Case& c : record::record_cases())
            if (c.in_pd) std::printf("%s\n", c.name);
        return 0;
    }
    if (mode == "case" && argc == 4) return write_case(argv[2], argv[3]);
    std::fprintf(stderr, "usage: kivrecord check RECORD | update RECORD | pd-cases | case NAME DIR\n");
    return 2;
}
