// The cases of the record of the kernel's output (record.txt): what each
// plays into the kernel, and the messages a patch sends it on the way.
#pragma once

#include <string>
#include <vector>

namespace record {

// Messages sent at a sample, in the text of a Pd message box: one or more
// messages separated by commas, each a selector and its number, as the
// README writes them.
struct Messages {
    long at;
    const char* text;
};

// An input sample replaced by a value noise never takes.
struct Special {
    long at;
    int channel;  // 0: in1, 1: in2
    float value;
};

struct Case {
    const char* name;
    float rate;  // Pd's sample rate, and the kernel's until a pdsr
    long block;  // the length of every perform
    // Whether record_pd.py runs the case in Pd as well: Pd has blocks of
    // powers of two only, and flushes subnormal values (docs/DEVELOPING.md).
    bool in_pd;
    float amplitude;       // of the noise on both inputs, independent channels
    double noise_seconds;  // then silence, up to case_seconds
    std::vector<Special> specials;
    std::vector<Messages> messages;
};

constexpr double case_seconds = 3.0;  // about: frames_of rounds it

const std::vector<Case>& record_cases();
long frames_of(const Case& c);
// The two inputs, interleaved.
std::vector<float> input_of(const Case& c);

// The two outputs, interleaved: the kernel through the case's blocks, the
// messages taken as the object takes them, each from the first block that
// starts at or after its sample.
std::vector<float> output_of(const Case& c);

// Empty, or what in the case a run in Pd cannot take as the kernel does.
std::string unfit_for_pd(const Case& c);

}  // namespace record
