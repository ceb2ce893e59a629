#include "shared/heaptuning.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void HeapTuning::keepFreedMemory()
{
#if defined(__GLIBC__)
    // Blocks up to 32 MB come from the heap (not from mappings of their own, unmapped on free),
    // and up to 256 MB of free memory at the top of a heap stay there.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
#endif
}

void HeapTuning::giveBackFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
