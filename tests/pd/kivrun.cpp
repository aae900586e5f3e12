// Runs the reverb kernel directly, outside Pd, on a stereo float WAV input
// and a schedule, and writes the two outputs as raw interleaved 32-bit
// floats. The Pd tests compare what the object produced inside Pd against
// this.
//
//   kivrun INPUT.wav SCHEDULE.txt OUTPUT.raw BLOCK
//
// Schedule lines, in the order they are to happen:
//   SAMPLE create SR VS     destroy the kernel (if any) and create a new one
//   SAMPLE reset
//   SAMPLE set NAME VALUE   setparameter on the parameter called NAME
// An entry takes effect before the first block that starts at or after
// SAMPLE, as a message does in Pd. The first entry must be a create at 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "_ext.h"

namespace kiv = velquist_tilde::kiv_exported;

namespace {

struct Entry {
    long sample;
    std::string op;
    std::string name;
    float a;
    float b;
};

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A two-channel WAV of 32-bit floats; returns the frame count or -1.
long read_wav(const char* path, std::vector<float>* interleaved) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return -1;
    std::vector<unsigned char> bytes;
    unsigned char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
    std::fclose(f);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(bytes.data() + 8, "WAVE", 4))
        return -1;
    int channels = 0, bits = 0, format = 0;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const unsigned char* chunk = bytes.data() + pos;
        const size_t size = le32(chunk + 4);
        if (pos + 8 + size > bytes.size()) return -1;
        if (!std::memcmp(chunk, "fmt ", 4) && size >= 16) {
            format = chunk[8] | chunk[9] << 8;
            channels = chunk[10] | chunk[11] << 8;
            bits = chunk[22] | chunk[23] << 8;
        } else if (!std::memcmp(chunk, "data", 4)) {
            if (format != 3 || channels != 2 || bits != 32) return -1;
            interleaved->resize(size / 4);
            std::memcpy(interleaved->data(), chunk + 8, interleaved->size() * 4);
            return long(interleaved->size() / 2);
        }
        pos += 8 + size + (size & 1);
    }
    return -1;
}

bool read_schedule(const char* path, std::vector<Entry>* out) {
    FILE* f = std::fopen(path, "r");
    if (!f) return false;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        Entry e{};
        char op[64] = {0}, name[128] = {0};
        if (std::sscanf(line, "%ld %63s", &e.sample, op) != 2) continue;
        e.op = op;
        if (e.op == "create") {
            if (std::sscanf(line, "%*d %*s %f %f", &e.a, &e.b) != 2) return false;
        } else if (e.op == "set") {
            if (std::sscanf(line, "%*d %*s %127s %f", name, &e.a) != 2) return false;
            e.name = name;
        } else if (e.op != "reset") {
            return false;
        }
        out->push_back(e);
    }
    std::fclose(f);
    return !out->empty() && out->front().op == "create" && out->front().sample == 0;
}

long param_index(CommonState* k, const std::string& name) {
    for (long i = 0; i < kiv::num_params(); ++i)
        if (name == kiv::getparametername(k, i)) return i;
    return -1;
}

bool apply(CommonState** k, const Entry& e) {
    if (e.op == "create") {
        if (*k) kiv::destroy(*k);
        *k = kiv::create(e.a, long(e.b));
        return *k != nullptr;
    }
    if (!*k) return false;
    if (e.op == "reset") {
        kiv::reset(*k);
        return true;
    }
    const long i = param_index(*k, e.name);
    if (i < 0) return false;
    kiv::setparameter(*k, i, e.a, nullptr);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: kivrun INPUT.wav SCHEDULE.txt OUTPUT.raw BLOCK\n");
        return 2;
    }
    std::vector<float> in;
    const long frames = read_wav(argv[1], &in);
    if (frames < 0) {
        std::fprintf(stderr, "kivrun: %s is not a stereo 32-bit float WAV\n", argv[1]);
        return 2;
    }
    std::vector<Entry> schedule;
    if (!read_schedule(argv[2], &schedule)) {
        std::fprintf(stderr, "kivrun: bad schedule %s\n", argv[2]);
        return 2;
    }
    const long block = std::atol(argv[4]);
    if (block <= 0) return 2;

    std::vector<float> in1(block), in2(block), out1(block), out2(block);
    std::vector<float> out(size_t(frames) * 2, 0.0f);
    CommonState* k = nullptr;
    size_t next = 0;
    for (long start = 0; start < frames; start += block) {
        while (next < schedule.size() && schedule[next].sample <= start) {
            if (!apply(&k, schedule[next])) {
                std::fprintf(stderr, "kivrun: schedule entry %zu failed\n", next);
                return 1;
            }
            ++next;
        }
        const long n = frames - start < block ? frames - start : block;
        for (long i = 0; i < block; ++i) {
            in1[i] = i < n ? in[size_t(start + i) * 2] : 0.0f;
            in2[i] = i < n ? in[size_t(start + i) * 2 + 1] : 0.0f;
        }
        float* ins[] = {in1.data(), in2.data()};
        float* outs[] = {out1.data(), out2.data()};
        if (kiv::perform(k, ins, 2, outs, 2, block) != 0) return 1;
        for (long i = 0; i < n; ++i) {
            out[size_t(start + i) * 2] = out1[i];
            out[size_t(start + i) * 2 + 1] = out2[i];
        }
    }
    kiv::destroy(k);

    FILE* f = std::fopen(argv[3], "wb");
    if (!f || std::fwrite(out.data(), 4, out.size(), f) != out.size() || std::fclose(f) != 0) return 1;
    return 0;
}
