// A case through the kernel, its messages taken as the object in Pd takes
// them (host/kiv_ext.cpp): a parameter by its name, reset, and the rebuilds
// pdsr and pdbs, which make a new kernel unless the value is the current one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "_ext.h"
#include "record_cases.h"

namespace kiv = velquist_tilde::kiv_exported;

namespace record {

namespace {

struct Object {
    float sr;
    long bs = 64;  // Pd's block size, whatever a patch is reblocked to
    CommonState* kernel = nullptr;

    explicit Object(float rate) : sr(rate) { rebuild(); }
    ~Object() { kiv::destroy(kernel); }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    void rebuild() {
        if (kernel) kiv::destroy(kernel);
        kernel = kiv::create(sr, bs);
        if (!kernel) fail("create failed");
    }

    void send(const std::string& selector, float value) {
        if (selector == "reset") {
            kiv::reset(kernel);
        } else if (selector == "pdsr") {
            if (value != sr) sr = value, rebuild();
        } else if (selector == "pdbs") {
            if (value != static_cast<float>(bs)) bs = static_cast<long>(value), rebuild();
        } else {
            for (long i = 0; i < kiv::num_params(); ++i)
                if (selector == kiv::getparametername(kernel, i)) return kiv::setparameter(kernel, i, value, nullptr);
            fail("no parameter " + selector);
        }
    }

    // The messages of a message box's text, separated by commas.
    void send_box(const char* text) {
        std::string rest = text;
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            const std::string message = rest.substr(0, comma);
            rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
            char selector[64];
            float value = 0.0f;
            if (std::sscanf(message.c_str(), " %63s %f", selector, &value) < 1) fail("empty message in " + std::string(text));
            send(selector, value);
        }
    }

    [[noreturn]] static void fail(const std::string& what) {
        std::fprintf(stderr, "kivrecord: %s\n", what.c_str());
        std::exit(2);
    }
};

}  // namespace

std::vector<float> output_of(const Case& c) {
    const long frames = frames_of(c);
    std::vector<float> in = input_of(c);
    std::vector<float> in1(c.block), in2(c.block), out1(c.block), out2(c.block);
    std::vector<float> out(in.size());
    Object object(c.rate);
    size_t next = 0;
    for (long start = 0; start < frames; start += c.block) {
        for (; next < c.messages.size() && c.messages[next].at <= start; ++next) object.send_box(c.messages[next].text);
        const long n = frames - start < c.block ? frames - start : c.block;
        for (long i = 0; i < n; ++i) in1[i] = in[2 * (start + i)], in2[i] = in[2 * (start + i) + 1];
        float* ins[] = {in1.data(), in2.data()};
        float* outs[] = {out1.data(), out2.data()};
        if (kiv::perform(object.kernel, ins, 2, outs, 2, n) != 0) Object::fail(std::string(c.name) + ": perform failed");
        for (long i = 0; i < n; ++i) out[2 * (start + i)] = out1[i], out[2 * (start + i) + 1] = out2[i];
    }
    return out;
}

}  // namespace record
