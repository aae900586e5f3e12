// The chunk stages on eight-lane vectors. Built with -mavx2 and without
// FMA (CMakeLists.txt); called only when the processor reports AVX2.
#define CHUNK_LANES 8
#define CHUNK_PROCESS chunk_process_avx2
#include "chunk_stages.h"
