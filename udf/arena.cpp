// Arena blocks, the long-lived memory of a holder over them, and the growable work buffer, on the heap.
#include "udf/arena.h"

#include <cstddef>
#include <cstring>

#include "io/heap.h"

namespace {

// Pieces hold 64-bit fields and pointers; rounding every piece keeps the next one aligned.
constexpr uint32_t kPieceAlignment = 8;

// One heap allocation holds the arena's header and its first block, so that block is never freed
// on its own; it goes with the header.
struct ArenaAllocation {
    Arena header;
    alignas(kPieceAlignment) uint8_t firstBlock[1];
};

constexpr size_t kFirstBlockOffset = offsetof(ArenaAllocation, firstBlock);

// Every block starts with a link to the block taken after it, so pieces are handed out from just
// past that link.
void startBlock(Arena* arena, void* block) {
    arena->currentBlock = block;
    arena->next = static_cast<uint8_t*>(block) + kArenaLinkSize;
    arena->remaining = arena->blockSize - kArenaLinkSize;
}

}  // namespace

// The requested size is clamped to the range 1024 to 0x4000000, and 0 becomes 4096; for example,
// 500 gives 1024-byte blocks.
Arena* createArena(uint32_t requestedBlockSize) {
    uint32_t blockSize = requestedBlockSize;
    if (requestedBlockSize == 0) {
        blockSize = 4096;
    } else if (requestedBlockSize < 1024) {
        blockSize = 1024;
    } else if (requestedBlockSize > 0x4000000) {
        blockSize = 0x4000000;
    }
    // Zero-filling leaves the first block's link null, and destroyArena relies on that null to end
    // its walk.
    void* memory = heapAllocZeroed(kFirstBlockOffset + blockSize);
    if (memory == nullptr) {
        return nullptr;
    }
    Arena* arena = static_cast<Arena*>(memory);
    arena->blockSize = blockSize;
    arena->firstBlock = static_cast<uint8_t*>(memory) + kFirstBlockOffset;
    startBlock(arena, arena->firstBlock);
    return arena;
}

void* arenaAlloc(Arena* arena, uint32_t bytes) {
    // A request larger than a block's usable space could never fit in any block, so it is refused
    // before any block is taken.
    if (arena == nullptr || bytes > arena->blockSize - kArenaLinkSize) {
        return nullptr;
    }
    if (bytes > arena->remaining) {
        void* block = heapAllocZeroed(arena->blockSize);
        if (block == nullptr) {
            return nullptr;
        }
        // The new block is linked from the current one, so the blocks form a chain from the first.
        // Whatever space was left in the old block is given up.
        std::memcpy(arena->currentBlock, &block, sizeof(block));
        startBlock(arena, block);
    }
    uint8_t* piece = arena->next;
    // The padding is taken only when it still fits; a piece ending the block needs none after it.
    uint32_t padded = bytes + (kPieceAlignment - 1 - (bytes + kPieceAlignment - 1) % kPieceAlignment);
    // For example, 13 bytes pad to 16. With only 14 bytes remaining, the step is 13.
    uint32_t step = padded <= arena->remaining ? padded : bytes;
    arena->next += step;
    arena->remaining -= step;
    return piece;
}

bool destroyArena(Arena* arena) {
    if (arena == nullptr) {
        return false;
    }
    // The chain is read from the first block's link, because the first block itself is freed with
    // the header.
    void* block = nullptr;
    std::memcpy(&block, arena->firstBlock, sizeof(block));
    while (block != nullptr) {
        void* following = nullptr;
        std::memcpy(&following, block, sizeof(following));
        heapFree(block);
        block = following;
    }
    heapFree(arena);
    return true;
}

uint8_t* reserveBuffer(GrowBuffer* buffer, int32_t bytes) {
    if (buffer == nullptr || bytes < 0) {
        return nullptr;
    }
    // When the buffer is already large enough, its data is returned as it is. A request of 0
    // therefore returns whatever data the buffer has, possibly null.
    if (bytes <= buffer->capacity) {
        return buffer->data;
    }
    // The capacity grows to exactly the request, so 4096 followed by a request for 6000 gives
    // 6000.
    if (buffer->capacity != 0 && buffer->data != nullptr) {
        void* grown = heapRealloc(buffer->data, size_t(bytes));
        if (grown == nullptr) {
            return nullptr;
        }
        buffer->data = static_cast<uint8_t*>(grown);
    } else {
        // This path is for a buffer that holds no block of usable size yet; any old pointer is
        // freed first, so it cannot leak.
        heapFree(buffer->data);
        buffer->data = static_cast<uint8_t*>(heapAllocZeroed(size_t(bytes)));
        if (buffer->data == nullptr) {
            buffer->capacity = 0;
            return nullptr;
        }
    }
    buffer->capacity = bytes;
    return buffer->data;
}

uint8_t* reserveBytes(GrowBuffer* buffer, uint64_t bytes) {
    // The bound is the largest int32_t, so the cast below can never wrap to a negative size.
    if (bytes > 0x7FFFFFFF) {
        return nullptr;
    }
    return reserveBuffer(buffer, int32_t(bytes));
}

// Null is returned only when the struct itself is refused. A refused data block leaves a buffer
// with capacity 0 and null data.
GrowBuffer* createGrowBuffer(int32_t capacity) {
    GrowBuffer* buffer = static_cast<GrowBuffer*>(heapAllocZeroed(sizeof(GrowBuffer)));
    if (buffer != nullptr && capacity > 0) {
        buffer->data = static_cast<uint8_t*>(heapAllocZeroed(size_t(capacity)));
        buffer->capacity = buffer->data != nullptr ? capacity : 0;
    }
    return buffer;
}

void destroyGrowBuffer(GrowBuffer* buffer) {
    if (buffer == nullptr) {
        return;
    }
    heapFree(buffer->data);
    heapFree(buffer);
}

// An oversized table: a link to the one made before, then the table.
struct LargeBlock {
    LargeBlock* previous;
    alignas(8) uint8_t data[8];
};

void* holderAlloc(ArenaHolder* holder, uint64_t bytes) {
    if (holder == nullptr || holder->arena == nullptr) {
        return nullptr;
    }
    Arena* arena = holder->arena;
    // Anything that fits in an arena block goes to the arena, which also makes the narrowing cast
    // exact.
    if (bytes <= arena->blockSize - kArenaLinkSize) {
        return arenaAlloc(arena, uint32_t(bytes));
    }
    if (bytes > UINT32_MAX) {
        return nullptr;
    }
    // The table sits after the link, at the offset of data, so the pointer returned is aligned to
    // 8 bytes.
    LargeBlock* block = static_cast<LargeBlock*>(heapAllocZeroed(offsetof(LargeBlock, data) + size_t(bytes)));
    if (block == nullptr) {
        return nullptr;
    }
    block->previous = holder->largeBlocks;
    holder->largeBlocks = block;
    return block->data;
}

void destroyArenaHolder(ArenaHolder* holder) {
    if (holder == nullptr) {
        return;
    }
    destroyArena(holder->arena);
    // Tables are freed from the newest, following each block's link to the one made before.
    for (LargeBlock* block = holder->largeBlocks; block != nullptr;) {
        LargeBlock* previous = block->previous;
        heapFree(block);
        block = previous;
    }
    heapFree(holder);
}
