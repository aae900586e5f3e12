#include "delay.h"

#include <cmath>

namespace velquist_tilde {

int32_t delay_maxdelay_for_rate(float samplerate) {
    constexpr float top = 1073741824.0f;  // 2^30
    if (std::isnan(samplerate)) return 0;
    if (samplerate >= top) return static_cast<int32_t>(top);
    if (samplerate <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(samplerate);
}

static void delay_first_reset(Delay* line, const char* name, int32_t maxdelay) {
    line->dataRef = kivlib_obtain_data_from_reference(kivlib_obtain_reference_from_string(name));
    if (!line->dataRef) {
        kivlib_report_error("failed to acquire data");
        return;
    }
    line->maxdelay = maxdelay;
    line->size = delay_size_for(maxdelay);
    kivlib_data_resize(line->dataRef, line->size, 1);
    DataInfo info;
    if (kivlib_data_getinfo(line->dataRef, &info) != 0) {
        kivlib_report_error("failed to acquire data info");
        line->reader = line->writer;
        line->wrap = line->size - 1;
        return;
    }
    if (info.dim != line->size) {
        kivlib_report_error("delay memory size error");
        line->memory = nullptr;
        // The line never uses storage of the wrong length; capped at a huge
        // sample rate that would be 128 MiB held for nothing.
        kivlib_data_release(line->dataRef);
        return;
    }
    line->memory = info.data;
    // A saved position outside the cells would send the first write past
    // the storage; a fresh object's cursor is 0.
    const int32_t cursor = kivlib_data_getcursor(line->dataRef);
    line->writer = cursor >= 0 && cursor < line->size ? cursor : 0;
    line->reader = line->writer;
    line->wrap = line->size - 1;
}

void delay_reset(Delay* line, const char* name, int32_t maxdelay) {
    if (!line->dataRef) {
        delay_first_reset(line, name, maxdelay);
        return;
    }
    // A line that got a data object but no storage is never cleared through
    // the missing block; its heads are rewound all the same.
    if (line->memory) set_zero64(line->memory, line->size);
    line->writer = 0;
    line->reader = 0;
    line->wrap = line->size - 1;
}

void delay_release(Delay* line) {
    if (!line->dataRef) return;
    kivlib_data_setcursor(line->dataRef, line->writer);
    kivlib_data_release(line->dataRef);
    // Nothing uses the object after its release: free it rather than leak it.
    kivlib_data_free(line->dataRef);
    line->dataRef = nullptr;
    line->memory = nullptr;
}

}  // namespace velquist_tilde
