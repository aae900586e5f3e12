// The kernel record. The CommonState header comes first so that the record
// can be handed out as a pointer to it.
#pragma once

#include <cstdint>

#include "common_state.h"
#include "delay.h"

namespace velquist_tilde {

constexpr int kiv_kernel_status_missing_vector = 101;

struct State {
    CommonState header;
    Delay m_delay_12;
    Delay m_delay_7;
    Delay m_delay_6;
    Delay m_delay_8;
    Delay m_delay_10;
    Delay m_delay_9;
    Delay m_delay_11;
    Delay m_delay_5;
    Delay m_delay_14;
    Delay m_delay_18;
    Delay m_delay_4;
    Delay m_delay_17;
    Delay m_delay_15;
    Delay m_delay_16;
    Delay m_delay_13;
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
    float m_history_1;
    float m_history_2;
    float m_history_3;
};

inline State* as_state(CommonState* header) { return reinterpret_cast<State*>(header); }

}  // namespace velquist_tilde
