// Result blocks handed to the host: fixed global memory, which a host may
// free with GlobalFree as well; and the C runtime's heap.
#include "Platform.h"

#include <windows.h>

#include <malloc.h>

char* PlatformAllocBlock(size_t size)
{
    return static_cast<char*>(GlobalAlloc(GMEM_FIXED, size));
}

void PlatformFreeBlock(char* block)
{
    if (block)
        GlobalFree(block);
}

void PlatformTrimHeap()
{
    _heapmin();
}
