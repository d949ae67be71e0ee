#include "app/platform/MemoryTuning.h"

#include <malloc.h>

void keepCodecBuffersInHeap() {
  // Fixed values also stop the allocator from returning the freed top of a worker's heap after
  // every member, which on the worker threads cost more than the compression itself.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}
