// Checks a two-channel 32-bit float WAV file as Pd's writesf~ records it.
//
//   wavcheck FILE [CHECK...]
//
// Every sample must be finite and within [-1, 1]. `frames N` asks for exactly
// N frames (a file cut short by Pd quitting early fails). Further checks, over the
// sample frames FROM (inclusive) to TO (exclusive); a negative frame counts
// from the end of the file:
//   silent FROM TO            every sample of both channels exactly 0
//   loud FROM TO MIN          some sample of each channel at least MIN in size
//   far FROM TO VALUE MIN     some sample of each channel at least MIN from VALUE
//   near FROM TO VALUE TOL    every sample of both channels within TOL of VALUE
// Prints what failed and exits with 1, or exits with 0.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

struct Wav {
    long frames = 0;
    std::vector<float> samples;  // interleaved, two channels
};

bool load(const char* path, Wav& wav) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        std::fprintf(stderr, "%s: not a WAV file\n", path);
        return false;
    }
    int channels = 0, bits = 0, format = 0;
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = le32(b.data() + at + 4);
        const unsigned char* body = b.data() + at + 8;
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16) {
            format = le16(body);
            channels = le16(body + 2);
            bits = le16(body + 14);
            if (format == 0xFFFE && size >= 26) format = le16(body + 24);
        } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
            if (format != 3 || bits != 32 || channels != 2) {
                std::fprintf(stderr, "%s: format %d, %d bits, %d channels; want float, 32, 2\n", path, format, bits,
                             channels);
                return false;
            }
            // A header never fixed up holds 0 or all ones: take the rest.
            size_t bytes = b.size() - (at + 8);
            if (size != 0 && size != 0xFFFFFFFFu && size < bytes) bytes = size;
            wav.frames = static_cast<long>(bytes / 8);
            wav.samples.resize(static_cast<size_t>(wav.frames) * 2);
            std::memcpy(wav.samples.data(), body, static_cast<size_t>(wav.frames) * 8);
            return true;
        }
        at += 8 + size + (size & 1);
    }
    std::fprintf(stderr, "%s: no data chunk\n", path);
    return false;
}

long frame_at(const Wav& w, const char* text) {
    long f = std::atol(text);
    if (f < 0) f += w.frames;
    return f < 0 ? 0 : f > w.frames ? w.frames : f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(
            stderr,
            "usage: wavcheck FILE [frames N | silent FROM TO | loud FROM TO MIN | near|far FROM TO V TOL]...\n");
        return 2;
    }
    Wav w;
    if (!load(argv[1], w)) return 1;
    int failures = 0;
    for (long i = 0; i < w.frames * 2; ++i) {
        const float v = w.samples[i];
        if (!(v >= -1.0f && v <= 1.0f)) {
            std::fprintf(stderr, "frame %ld channel %ld: %g outside [-1, 1]\n", i / 2, i % 2, v);
            if (++failures > 10) return 1;
        }
    }
    for (int a = 2; a < argc;) {
        const std::string check = argv[a];
        if (check == "frames" && a + 1 < argc) {
            if (w.frames != std::atol(argv[a + 1])) {
                std::fprintf(stderr, "%ld frames, expected %s\n", w.frames, argv[a + 1]);
                ++failures;
            }
            a += 2;
            continue;
        }
        const int wants = check == "silent" ? 2 : check == "loud" ? 3 : check == "near" || check == "far" ? 4 : -1;
        if (wants < 0 || a + wants >= argc) {
            std::fprintf(stderr, "bad check at '%s'\n", argv[a]);
            return 2;
        }
        const long from = frame_at(w, argv[a + 1]), to = frame_at(w, argv[a + 2]);
        if (to - from < 1) {
            std::fprintf(stderr, "%s %s %s: the file has only %ld frames\n", argv[a], argv[a + 1], argv[a + 2],
                         w.frames);
            ++failures;
        } else if (check == "silent" || check == "near") {
            const float value = check == "near" ? std::strtof(argv[a + 3], nullptr) : 0.0f;
            const float tol = check == "near" ? std::strtof(argv[a + 4], nullptr) : 0.0f;
            for (long f = from; f < to; ++f)
                for (int c = 0; c < 2; ++c) {
                    const float v = w.samples[f * 2 + c];
                    if (!(std::fabs(v - value) <= tol)) {
                        std::fprintf(stderr, "%s %s %s: frame %ld channel %d is %.9g\n", argv[a], argv[a + 1],
                                     argv[a + 2], f, c, v);
                        ++failures;
                        f = to;
                        break;
                    }
                }
        } else {
            const bool far = check == "far";
            const float value = far ? std::strtof(argv[a + 3], nullptr) : 0.0f;
            const float min = std::strtof(argv[a + (far ? 4 : 3)], nullptr);
            for (int c = 0; c < 2; ++c) {
                float peak = 0.0f;
                for (long f = from; f < to; ++f) peak = std::fmax(peak, std::fabs(w.samples[f * 2 + c] - value));
                if (!(peak >= min)) {
                    std::fprintf(stderr, "%s %s %s: channel %d strays by %g only\n", argv[a], argv[a + 1], argv[a + 2],
                                 c, peak);
                    ++failures;
                }
            }
        }
        a += wants + 1;
    }
    std::printf("%s: %ld frames, %s\n", argv[1], w.frames, failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
