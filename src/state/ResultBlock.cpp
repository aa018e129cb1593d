/*
 * Copies results into blocks from the platform's allocator, so they must be released through
 * FreeResultString.
 */
#include "ResultBlock.h"

#include <cstring>
#include <new>

#include "platform/Platform.h"

char* AllocResultBlock(size_t size)
{
    char* block = PlatformAllocBlock(size);
    if (!block)
        throw std::bad_alloc();
    return block;
}

char* AllocResultString(const std::string& text)
{
    char* block = AllocResultBlock(text.size() + 1);
    // The five-character text "ab\0cd" gets six bytes, of which only "ab" and the terminator are
    // written.
    size_t n = strnlen(text.c_str(), text.size());
    memcpy(block, text.data(), n);
    block[n] = '\0';
    return block;
}

void FreeResultString(char* block)
{
    PlatformFreeBlock(block);
}
