// The process heap: every buffer that crosses a module boundary comes from here and is freed here.
#pragma once

#include <cstddef>

// Null when the heap refuses; heapAllocZeroed hands out cleared memory.
void* heapAlloc(size_t bytes);
void* heapAllocZeroed(size_t bytes);
// Like realloc: on failure the old block is untouched and still owned by the caller.
void* heapRealloc(void* block, size_t bytes);
void heapFree(void* block);
// Memory at an address that is a multiple of `alignment` (a power of two, at most 64 KiB), as reads around the
// system's cache want it; freed only with heapFreeAligned.
void* heapAllocAligned(size_t bytes, size_t alignment);
void heapFreeAligned(void* block);
// The alignment the read buffers are given: what direct reads on common storage need.
constexpr size_t kReadBufferAlignment = 4096;
