// The six parameters: their indices and the table that describes them.
#pragma once

#include <cstdint>

#include "state.h"

namespace velquist_tilde {

// The indices, in the alphabetical order of the names. In a namespace of
// their own: param::predelay is the parameter, predelay (lines.h) its line.
namespace param {
enum Param : long { bandwidth, damp, decay, diff, predelay, wet, count };
}  // namespace param
using param::Param;

constexpr int32_t kiv_kernel_numparams = param::count;

struct ParamRow {
    const char* name;
    float min;
    float max;
    float State::*field;
};

// By index.
inline constexpr ParamRow param_rows[param::count] = {
    {"bandwidth", 0.0f, 0.9f, &State::m_bandwidth}, {"damp", 0.0f, 1.0f, &State::m_damp},
    {"decay", 0.0f, 1.0f, &State::m_decay},         {"diff", 0.0f, 1.0f, &State::m_diff},
    {"predelay", 0.0f, 300.0f, &State::m_predelay}, {"wet", 0.0f, 1.0f, &State::m_wet},
};

// Fills the six rows, each initial value taken from its State field.
void fill_param_table(const State* s, ParamInfo* table);

}  // namespace velquist_tilde
