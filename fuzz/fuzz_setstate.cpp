// Any text given to the real kernel's setstate: a result of 0 or 1, a
// refused text changes nothing, and every parameter stays in its range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "_ext.h"
#include "params.h"

namespace kiv = velquist_tilde::kiv_exported;

namespace {

constexpr long param_count = velquist_tilde::param::count;
const float start[param_count] = {0.45f, 0.5f, 0.25f, 0.75f, 150.0f, 0.125f};

void set_start(CommonState* k) {
    for (long i = 0; i < param_count; ++i) kiv::setparameter(k, i, start[i], nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CommonState* k = kiv::create(44100.0f, 64);
    if (!k) std::abort();
    set_start(k);
    const std::string text(reinterpret_cast<const char*>(data), size);  // setstate reads up to a NUL

    const short result = kiv::setstate(k, text.c_str());
    if (result != 0 && result != 1) std::abort();
    for (long i = 0; i < param_count; ++i) {
        float value = -1.0f;
        kiv::getparameter(k, i, &value);
        if (result == 1 && value != start[i]) std::abort();
        if (!(value >= kiv::getparametermin(k, i) && value <= kiv::getparametermax(k, i))) std::abort();
    }
    return 0;
}
