// The memory floor's runs on eight-lane vectors (AVX2), built for x86-64
// only and called only where the processor has AVX2.
#define CHUNK_LANES 8
#define FLOOR_RUN memory_floor_run_avx2
#include "memory_floor_run.h"
