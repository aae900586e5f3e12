// Any float values, under keys that need escaping too: the announced size
// holds the text exactly, and a text of finite values reads back to every
// value at six significant digits.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kivlib.h"

namespace {

constexpr int max_params = 12;
const char* const names[max_params] = {"bandwidth", "damp",         "decay",          "diff",
                                       "predelay",  "wet",          "q\"uote",        "back\\slash",
                                       "sl/ash",    "c\b\f\n\r\tl", "",               "\xc3\xa9t\xc3\xa9"};

// The header's params points at rows and its reserved1 back at the Fake itself, so the object must
// stay where it is while the library uses it.
struct Fake {
    CommonState header;
    ParamInfo rows[max_params];
    float values[max_params];
    long set_index[max_params];
    float set_value[max_params];
    int sets;
};

Fake* fake_of(CommonState* state) { return static_cast<Fake*>(state->reserved1); }

void get(CommonState* state, long index, float* value) { *value = fake_of(state)->values[index]; }

// Logs each call in arrival order and leaves values untouched, so what was read back can be
// compared with what was written.
void set(CommonState* state, long index, float value, void*) {
    Fake* f = fake_of(state);
    if (f->sets == max_params) std::abort();  // more calls than members
    f->set_index[f->sets] = index;
    f->set_value[f->sets] = value;
    ++f->sets;
}

// Both sides of a comparison go through the same %g rounding: 1234567 prints as 1.23457e+06 and
// compares equal to 1234570.
double six_digits(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return std::strtod(text, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fake f{};
    // Four bytes make one value and leftover bytes are ignored: 11 bytes give 2 values, fewer than
    // 4 give none.
    const int count = static_cast<int>(size / 4 < max_params ? size / 4 : max_params);
    bool finite = true;
    for (int i = 0; i < count; ++i) {
        // Copied bytewise because data may be unaligned; every bit pattern can occur, NaN and
        // infinities included.
        std::memcpy(&f.values[i], data + 4 * i, 4);
        f.rows[i].name = names[i];
        finite = finite && std::isfinite(f.values[i]);
    }
    f.header.numparams = count;
    f.header.params = f.rows;
    f.header.reserved1 = &f;

    const size_t measured = kivlib_getstatesize(&f.header, get);
    char* text = static_cast<char*>(std::malloc(measured));
    if (!text || kivlib_getstate(&f.header, text, get) != 0) std::abort();
    // The measured size counts the terminating NUL.
    if (std::strlen(text) + 1 != measured) std::abort();

    // Texts with a NaN or infinity are only measured and written, not read back.
    if (finite) {
        if (kivlib_setstate(&f.header, text, set) != 0) std::abort();
        if (f.sets != count) std::abort();
        for (int i = 0; i < count; ++i)
            if (f.set_index[i] != i || six_digits(f.set_value[i]) != six_digits(f.values[i])) std::abort();
    }
    std::free(text);
    return 0;
}
