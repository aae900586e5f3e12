// The six parameters: clamps, read-back and metadata.
#include "params.h"

#include "_ext.h"

namespace velquist_tilde {

namespace {

// Guards the direct indexing of param_rows and the State fields, so the bound is the compile-time
// count rather than the header's numparams.
bool valid_param(long index) { return index >= 0 && index < kiv_kernel_numparams; }

// The clamps differ in which end takes a NaN: bandwidth falls to its
// minimum, every other parameter goes to its maximum.
float clamp_param(long index, float v) {
    // Only the upper bound comes from the table; the lower one is a literal 0 below, which agrees
    // with it because every row's min is 0.
    const float hi = param_rows[index].max;
    if (index == param::bandwidth) {
        // Negated so that NaN, which fails every comparison, lands here with the negatives.
        if (!(v >= 0.0f)) return 0.0f;
        return v > hi ? hi : v;
    }
    // NaN fails this test too and becomes hi: a NaN predelay is stored as 300.
    if (!(v <= hi)) v = hi;
    return v < 0.0f ? 0.0f : v;
}

// Bounded by the header's own numparams, since it reads the table that create attached there; the
// getters below turn null into a null string or 0.
const ParamInfo* row_at(CommonState* state, long index) {
    if (index < 0 || index >= state->numparams) return nullptr;
    return &state->params[index];
}

}  // namespace

void fill_param_table(const State* s, ParamInfo* table) {
    for (int i = 0; i < kiv_kernel_numparams; ++i) {
        ParamInfo& p = table[i];
        p = ParamInfo{};
        // create calls this after reset_running_state has zeroed the fields, so these start at 0;
        // setparameter does not update them.
        p.initialvalue = s->*param_rows[i].field;
        p.reservedref = nullptr;
        p.hasaltminmax = 0;
        p.hasminmax = 1;
        p.altmin = 0.0f;
        p.altmax = 1.0f;
        p.min = param_rows[i].min;
        p.max = param_rows[i].max;
        p.name = param_rows[i].name;
        p.units = "";
        p.reservedint = 0;
        p.reservedfloat = 0.0f;
    }
}

namespace kiv_exported {

void setparameter(CommonState* state, long index, float value, void* /*ref*/) {
    if (!valid_param(index)) return;
    // The graph uses the field as stored, so the bound is applied here: bandwidth 1.0 is kept as
    // 0.9.
    as_state(state)->*param_rows[index].field = clamp_param(index, value);
}

void getparameter(CommonState* state, long index, float* value) {
    // A bad index leaves *value untouched.
    if (!valid_param(index)) return;
    *value = as_state(state)->*param_rows[index].field;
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
