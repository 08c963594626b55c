#include "Platform/Core/MemoryArenas.h"

#include <malloc.h>

namespace orvek::platform {

void limitMemoryArenas()
{
    // A refusal leaves glibc's default, which is only more memory, never a fault.
    (void)::mallopt(M_ARENA_MAX, memoryArenaLimit);
    (void)::mallopt(M_MMAP_THRESHOLD, largeBlockThreshold);
}

void releaseFreedMemory()
{
    (void)::malloc_trim(0);
}

} // namespace orvek::platform
