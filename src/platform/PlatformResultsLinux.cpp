// Result blocks handed to the host, and the C runtime's heap under them.
#include "Platform.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdlib>

char* PlatformAllocBlock(size_t size)
{
    char* block = static_cast<char*>(malloc(size));
    // A large block is fresh memory from the system: asking for huge pages
    // turns thousands of page faults on first write into a few.
    const size_t huge = 2 << 20;
    if (block && size >= 4 * huge) {
        uintptr_t start = (reinterpret_cast<uintptr_t>(block) + huge - 1) & ~(huge - 1);
        uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(huge - 1);
        if (end > start)
            madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
    return block;
}

void PlatformFreeBlock(char* block)
{
    free(block);
}

void PlatformTrimHeap()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
