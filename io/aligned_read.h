// Direct reads: a file read around the system's cache takes only requests whose offset and length are
// multiples of its block and whose memory is aligned as well. Any request is split into such reads here; its
// unaligned edges go through a small aligned buffer, so that the caller gets exactly the bytes it asked for.
#pragma once

#include <cstdint>

#include "io/host_file.h"

// Both powers of two.
struct DirectAlignment {
    uint32_t offset;  // of the file position and of the length
    uint32_t memory;  // of the buffer's address
};

// The largest block a direct read is tried with; a file that asks for more is read through the cache.
constexpr uint32_t kMaxDirectAlignment = 64 * 1024;
// The aligned buffer the edges go through: at least two of the largest blocks.
constexpr uint32_t kBounceBytes = 2 * kMaxDirectAlignment;

// One request as the system sees it: the bytes delivered (fewer, or none, at the end of the file), or -1
// with *error saying why.
using ReadAtFunction = int64_t (*)(void* context, void* buffer, uint32_t count, uint64_t offset, HostError* error);

bool usableAlignment(DirectAlignment alignment);

// Whether the next request for these bytes is an edge: one that takes in bytes around them, any of which may
// be one that cannot be read.
bool isEdgeRequest(DirectAlignment alignment, uint64_t offset, const void* buffer, uint32_t count);

// Reads `count` bytes at `offset` into `buffer` with requests that respect `alignment`; `bounce` holds
// kBounceBytes aligned to kMaxDirectAlignment. Returns the bytes delivered: all of them, or fewer at the end of
// the file (*error 0) or at the first request that failed (*error set).
uint32_t readAligned(ReadAtFunction readAt, void* context, DirectAlignment alignment, uint8_t* bounce,
                     uint64_t offset, void* buffer, uint32_t count, HostError* error);
