// The chunk stages on four-lane vectors: SSE2, part of every x86-64.
#define CHUNK_LANES 4
#define CHUNK_PROCESS chunk_process_baseline
#include "chunk_stages.h"
