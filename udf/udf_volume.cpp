// The volume's construction, destruction and long-lived memory; opening and mounting live in udf/mount.cpp.
#include "udf/udf_volume.h"

#include "io/block_device.h"
#include "io/heap.h"
#include "udf/arena.h"

namespace {

constexpr int32_t kScratchSize = 0x8000;
constexpr int32_t kEntryScratchSize = 4096;

}  // namespace

UdfVolume::UdfVolume() {
    arena = static_cast<ArenaHolder*>(heapAllocZeroed(sizeof(ArenaHolder)));
    scratch = createGrowBuffer(kScratchSize);
    entryScratch = createGrowBuffer(kEntryScratchSize);
}

UdfVolume::~UdfVolume() {
    destroyArenaHolder(arena);
    arena = nullptr;
    maps = nullptr;
    destroyGrowBuffer(scratch);
    scratch = nullptr;
    destroyGrowBuffer(entryScratch);
    entryScratch = nullptr;
    heapFree(metadataCache);
    metadataCache = nullptr;
    cacheFirstSector = 0;
    cacheLastSector = 0;
    root = nullptr;
    if (image != nullptr) {
        image->Close();
        delete image;
        image = nullptr;
    }
}

void* volumeAlloc(UdfVolume* volume, uint64_t bytes) {
    return volume != nullptr ? holderAlloc(volume->arena, bytes) : nullptr;
}
