// A stand-in kernel record for the snapshot functions: a header with its own
// parameter table, values that the getter reads unchanged, and a setter that
// stores and records every raw value it is given (no clamp).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common_state.h"

struct FakeParams {
    CommonState header{};
    std::vector<ParamInfo> rows;
    std::vector<float> values;
    std::vector<std::pair<long, float>> sets;

    explicit FakeParams(const std::vector<const char*>& names) : rows(names.size()), values(names.size(), 0.0f) {
        for (size_t i = 0; i < names.size(); ++i) rows[i].name = names[i];
        header.numparams = static_cast<int32_t>(names.size());
        header.params = rows.empty() ? nullptr : rows.data();
        header.reserved1 = this;  // the runtime never reads it
    }
    FakeParams(const FakeParams&) = delete;
    FakeParams& operator=(const FakeParams&) = delete;

    static FakeParams* of(CommonState* state) { return static_cast<FakeParams*>(state->reserved1); }

    static void get(CommonState* state, long index, float* value) { *value = of(state)->values.at(index); }

    static void set(CommonState* state, long index, float value, void*) {
        FakeParams* self = of(state);
        self->values.at(index) = value;
        self->sets.emplace_back(index, value);
    }
};

inline const std::vector<const char*>& kernel_names() {
    static const std::vector<const char*> names = {"bandwidth", "damp", "decay", "diff", "predelay", "wet"};
    return names;
}

// The value as six significant digits give it, back as a double: two
// floats agree to six digits when these are equal.
inline double six_digits(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return std::strtod(text, nullptr);
}
