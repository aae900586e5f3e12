// Creation, reset and destruction of the kernel record.
#include <new>

#include "_ext.h"
#include "kivlib.h"
#include "params.h"
#include "state.h"

namespace velquist_tilde {

const int32_t kiv_kernel_numins = 2;
const int32_t kiv_kernel_numouts = 2;
const char* const kiv_kernel_innames[2] = {"in1", "in2"};
const char* const kiv_kernel_outnames[2] = {"out1", "out2"};

namespace {

void reset_lines(State* s) {
    int32_t rate_delay = delay_maxdelay_for_rate(s->samplerate);
    delay_reset(&s->m_delay_4, "m_delay_4", 1800);
    delay_reset(&s->m_delay_5, "m_delay_5", rate_delay);
    delay_reset(&s->m_delay_6, "m_delay_6", rate_delay);
    delay_reset(&s->m_delay_7, "m_delay_7", 2656);
    delay_reset(&s->m_delay_8, "m_delay_8", 277);
    delay_reset(&s->m_delay_9, "m_delay_9", 379);
    delay_reset(&s->m_delay_10, "m_delay_10", 107);
    delay_reset(&s->m_delay_11, "m_delay_11", 142);
    delay_reset(&s->m_delay_12, "m_delay_12", 908);
    delay_reset(&s->m_delay_13, "m_delay_13", 3720);
    delay_reset(&s->m_delay_14, "m_delay_14", 672);
    delay_reset(&s->m_delay_15, "m_delay_15", 3163);
    delay_reset(&s->m_delay_16, "m_delay_16", 4217);
    delay_reset(&s->m_delay_17, "m_delay_17", rate_delay);
    delay_reset(&s->m_delay_18, "m_delay_18", 4453);
}

// Steps of reset from the delay lines on; create runs them before the
// header exists.
void reset_running_state(State* s) {
    reset_lines(s);
    s->m_bandwidth = 0.0f;
    s->m_damp = 0.0f;
    s->m_decay = 0.0f;
    s->m_diff = 0.0f;
    s->m_predelay = 0.0f;
    s->m_wet = 0.0f;
    s->m_phase = 0.0f;
    s->inv_samplerate = 1.0f / s->samplerate;
    kivlib_reset_complete(s);
}

// Reverse member order, m_delay_13 first.
void release_lines(State* s) {
    delay_release(&s->m_delay_13);
    delay_release(&s->m_delay_16);
    delay_release(&s->m_delay_15);
    delay_release(&s->m_delay_17);
    delay_release(&s->m_delay_4);
    delay_release(&s->m_delay_18);
    delay_release(&s->m_delay_14);
    delay_release(&s->m_delay_5);
    delay_release(&s->m_delay_11);
    delay_release(&s->m_delay_9);
    delay_release(&s->m_delay_10);
    delay_release(&s->m_delay_8);
    delay_release(&s->m_delay_6);
    delay_release(&s->m_delay_7);
    delay_release(&s->m_delay_12);
}

}  // namespace

namespace kiv_exported {

CommonState* create(float samplerate, long vectorsize) {
    // The replaced operator new returns null on failure instead of throwing.
    State* s = new State;
    if (!s) return nullptr;
    Delay empty = {};
    Delay* lines[] = {&s->m_delay_12, &s->m_delay_7,  &s->m_delay_6,  &s->m_delay_8,  &s->m_delay_10,
                      &s->m_delay_9,  &s->m_delay_11, &s->m_delay_5,  &s->m_delay_14, &s->m_delay_18,
                      &s->m_delay_4,  &s->m_delay_17, &s->m_delay_15, &s->m_delay_16, &s->m_delay_13};
    for (Delay* line : lines) *line = empty;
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
