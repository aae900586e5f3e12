// The six parameters: clamps, read-back and metadata.
#include "params.h"

#include "_ext.h"

namespace velquist_tilde {

namespace {

struct ParamRow {
    const char* name;
    float min;
    float max;
    float State::*field;
};

// Index order is the alphabetical order of the names.
const ParamRow rows[kiv_kernel_numparams] = {
    {"bandwidth", 0.0f, 0.9f, &State::m_bandwidth}, {"damp", 0.0f, 1.0f, &State::m_damp},
    {"decay", 0.0f, 1.0f, &State::m_decay},         {"diff", 0.0f, 1.0f, &State::m_diff},
    {"predelay", 0.0f, 300.0f, &State::m_predelay}, {"wet", 0.0f, 1.0f, &State::m_wet},
};

bool valid_param(long index) { return index >= 0 && index < kiv_kernel_numparams; }

// The clamps differ in which end takes a NaN: bandwidth falls to its
// minimum, every other parameter goes to its maximum.
float clamp_param(long index, float v) {
    if (index == 0) {
        if (!(v >= 0.0f)) return 0.0f;
        return v > 0.9f ? 0.9f : v;
    }
    float hi = rows[index].max;
    if (!(v <= hi)) v = hi;
    return v < 0.0f ? 0.0f : v;
}

const ParamInfo* row_at(CommonState* state, long index) {
    if (index < 0 || index >= state->numparams) return nullptr;
    return &state->params[index];
}

}  // namespace

void fill_param_table(const State* s, ParamInfo* table) {
    for (int i = 0; i < kiv_kernel_numparams; ++i) {
        ParamInfo& p = table[i];
        p = ParamInfo{};
        p.initialvalue = s->*rows[i].field;
        p.reservedref = nullptr;
        p.hasaltminmax = 0;
        p.hasminmax = 1;
        p.altmin = 0.0f;
        p.altmax = 1.0f;
        p.min = rows[i].min;
        p.max = rows[i].max;
        p.name = rows[i].name;
        p.units = "";
        p.reservedint = 0;
        p.reservedfloat = 0.0f;
    }
}

namespace kiv_exported {

void setparameter(CommonState* state, long index, float value, void* /*ref*/) {
    if (!valid_param(index)) return;
    as_state(state)->*rows[index].field = clamp_param(index, value);
}

void getparameter(CommonState* state, long index, float* value) {
    if (!valid_param(index)) return;
    *value = as_state(state)->*rows[index].field;
}

const char* getparametername(CommonState* state, long index) {
    const ParamInfo* p = row_at(state, index);
    return p ? p->name : nullptr;
}

float getparametermin(CommonState* state, long index) {
    const ParamInfo* p = row_at(state, index);
    return p ? p->min : 0.0f;
}

float getparametermax(CommonState* state, long index) {
    const ParamInfo* p = row_at(state, index);
    return p ? p->max : 0.0f;
}

char getparameterhasminmax(CommonState* state, long index) {
    const ParamInfo* p = row_at(state, index);
    return p ? static_cast<char>(p->hasminmax) : 0;
}

const char* getparameterunits(CommonState* state, long index) {
    const ParamInfo* p = row_at(state, index);
    return p ? p->units : nullptr;
}

}  // namespace kiv_exported
}  // namespace velquist_tilde
