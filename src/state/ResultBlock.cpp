#include "ResultBlock.h"

#include <cstring>
#include <new>

#include "platform/Platform.h"

char* AllocResultString(const std::string& text)
{
    char* block = PlatformAllocBlock(text.size() + 1);
    if (!block)
        throw std::bad_alloc();
    size_t n = strnlen(text.c_str(), text.size());
    memcpy(block, text.data(), n);
    block[n] = '\0';
    return block;
}

void FreeResultString(char* block)
{
    PlatformFreeBlock(block);
}
