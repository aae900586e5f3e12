// The memory floor's runs on four-lane vectors (SSE2 on x86-64).
#define CHUNK_LANES 4
#define FLOOR_RUN memory_floor_run_baseline
#include "memory_floor_run.h"
