// Creation, reset and destruction of the kernel record.
#include <new>

#include "_ext.h"
#include "kivlib.h"
#include "lines.h"
#include "params.h"
#include "state.h"

namespace velquist_tilde {

const int32_t kiv_kernel_numins = 2;
const int32_t kiv_kernel_numouts = 2;
const char* const kiv_kernel_innames[2] = {"in1", "in2"};
const char* const kiv_kernel_outnames[2] = {"out1", "out2"};

namespace {

// In table order, m_delay_4 first.
void reset_lines(State* s) {
    const int32_t rate_delay = delay_maxdelay_for_rate(s->samplerate);
    for (const LineSpec& l : kiv_lines)
        delay_reset(&(s->*l.member), l.name, l.maxdelay == line_rate ? rate_delay : l.maxdelay);
}

// Steps of reset from the delay lines on; create runs them before the
// header exists.
void reset_running_state(State* s) {
    reset_lines(s);
    for (const ParamRow& p : param_rows) s->*p.field = 0.0f;
    s->m_phase = 0.0f;
    s->inv_samplerate = 1.0f / s->samplerate;
    kivlib_reset_complete(s);
}

// Reverse member order, m_delay_13 first: each time the line that stands
// last in the record of those not yet released.
void release_lines(State* s) {
    bool released[line_count] = {};
    for (int k = 0; k < line_count; ++k) {
        int last = -1;
        for (int row = 0; row < line_count; ++row)
            if (!released[row] && (last < 0 || &line_of(s, row) > &line_of(s, last))) last = row;
        released[last] = true;
        delay_release(&line_of(s, last));
    }
}

}  // namespace

namespace kiv_exported {

CommonState* create(float samplerate, long vectorsize) {
    // The replaced operator new returns null on failure instead of throwing.
    State* s = new State;
    if (!s) return nullptr;
    for (const LineSpec& l : kiv_lines) s->*l.member = Delay{};
    s->m_phase = 0.0f;
    s->error_code = 0;
    s->m_history_1 = 0.0f;
    s->m_history_2 = 0.0f;
    s->m_history_3 = 0.0f;
    s->samplerate = samplerate;
    s->vectorsize = static_cast<int32_t>(vectorsize);

    reset_running_state(s);

    CommonState* h = &s->header;
    *h = CommonState{};
    h->samplerate = samplerate;
    h->vectorsize = static_cast<int32_t>(vectorsize);
    h->numins = kiv_kernel_numins;
    h->numouts = kiv_kernel_numouts;
    h->innames = kiv_kernel_innames;
    h->outnames = kiv_kernel_outnames;

    auto* table = static_cast<ParamInfo*>(sysmem_newptr(sizeof(ParamInfo) * kiv_kernel_numparams));
    if (!table) {
        release_lines(s);
        delete s;
        return nullptr;
    }
    fill_param_table(s, table);
    h->params = table;
    h->numparams = kiv_kernel_numparams;
    return h;
}

void reset(CommonState* state) {
    State* s = as_state(state);
    s->error_code = 0;
    s->vectorsize = s->header.vectorsize;
    s->samplerate = s->header.samplerate;
    s->m_history_1 = 0.0f;
    s->m_history_2 = 0.0f;
    s->m_history_3 = 0.0f;
    reset_running_state(s);
}

void destroy(CommonState* state) {
    State* s = as_state(state);
    sysmem_freeptr(s->header.params);
    release_lines(s);
    delete s;
}

int num_inputs() { return kiv_kernel_numins; }
int num_outputs() { return kiv_kernel_numouts; }
int num_params() { return kiv_kernel_numparams; }

}  // namespace kiv_exported
}  // namespace velquist_tilde
