// The kernel record. The CommonState header comes first so that the record
// can be handed out as a pointer to it.
#pragma once

#include <cstdint>

#include "common_state.h"
#include "delay.h"

namespace velquist_tilde {

constexpr int kiv_kernel_status_missing_vector = 101;

// The members in the record's fixed order, which destroy releases
// backwards (m_delay_13 first); each line's role is that of lines.h, whose
// table goes by role and line number instead (the order of reset).
struct State {
    CommonState header;
    Delay m_delay_12;  // b_allpass_1: half B's modulated all-pass, fixed part
    Delay m_delay_7;   // b_allpass_2: half B's second all-pass
    Delay m_delay_6;   // a_modulated: half A's modulated all-pass, modulated part
    Delay m_delay_8;   // diffuser_4
    Delay m_delay_10;  // diffuser_2
    Delay m_delay_9;   // diffuser_3
    Delay m_delay_11;  // diffuser_1
    Delay m_delay_5;   // b_modulated: half B's modulated all-pass, modulated part
    Delay m_delay_14;  // a_allpass_1: half A's modulated all-pass, fixed part
    Delay m_delay_18;  // a_long_1: half A's first long delay
    Delay m_delay_4;   // a_allpass_2: half A's second all-pass
    Delay m_delay_17;  // predelay
    Delay m_delay_15;  // b_long_2: half B's second long delay, into half A
    Delay m_delay_16;  // b_long_1: half B's first long delay
    Delay m_delay_13;  // a_long_2: half A's second long delay, into half B
    float m_phase;
    int32_t error_code;
    int32_t vectorsize;
    float m_wet;
    float m_damp;
    float m_predelay;
    float m_decay;
    float inv_samplerate;
    float m_diff;
    float samplerate;
    float m_bandwidth;
    float m_history_1;  // the bandwidth filter's previous output, flushed
    float m_history_2;  // half B's damping filter's, behind b_long_1
    float m_history_3;  // half A's damping filter's, behind a_long_1
};

inline State* as_state(CommonState* header) { return reinterpret_cast<State*>(header); }

}  // namespace velquist_tilde
