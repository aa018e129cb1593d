// The one way a result text is handed to the host.
#pragma once
#include <cstddef>
#include <string>

// A new host-owned block of size bytes, uninitialised. Throws std::bad_alloc.
char* AllocResultBlock(size_t size);

// A new host-owned block holding text up to its first zero byte; the block
// is as long as the whole text plus one. Throws std::bad_alloc.
char* AllocResultString(const std::string& text);

// Releases a block made here (null is ignored).
void FreeResultString(char* block);
