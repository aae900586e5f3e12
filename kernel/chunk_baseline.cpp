// The chunk stages on four-lane vectors: SSE2, part of every x86-64; NEON
// on arm64; on armv7 (no NEON in the baseline) the compiler splits them
// into single VFP operations.
#define CHUNK_LANES 4
#define CHUNK_PROCESS chunk_process_baseline
#include "chunk_stages.h"
