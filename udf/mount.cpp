// Opening a volume and the mount sequence: volume recognition, the descriptors, the root node and the tree
// built below it.
#include "udf/mount.h"

#include <new>

#include "io/image_file.h"
#include "udf/arena.h"
#include "udf/block_mapping.h"
#include "udf/byte_view.h"
#include "udf/directory_tree.h"
#include "udf/ecma_layout.h"
#include "udf/identifier_pool.h"
#include "udf/sector_io.h"
#include "udf/volume_descriptors.h"

namespace {

constexpr uint32_t kArenaBlockSize = 0x100000;
constexpr uint32_t kRecognitionFirstSector = 16;
constexpr uint32_t kRecognitionSectors = 10;

// The end, in image sectors, of what the mounted file system claims to have recorded. A partition's start is
// a sector and its length counts blocks of one sector each. A write-once volume is the exception: its
// partition spans the whole recordable disc whatever was written (a BD-R formatted for 25 GB and holding a
// few megabytes says 12 million sectors), and what was recorded ends with the VAT's entry. A virtual map with
// a partition beneath it mounts only when that entry was found: at the last sector, or at notes.vatSector.
uint64_t claimedSectors(const UdfVolume* volume) {
    for (uint32_t k = 0; k < volume->mapCount && volume->maps != nullptr; ++k) {
        const PartitionMap& map = volume->maps[k];
        if (map.kind == PartitionKind::Virtual && map.descriptor != nullptr) {
            uint32_t vatEntry = volume->notes.vatSector != 0 ? volume->notes.vatSector : volume->lastSector;
            return uint64_t(vatEntry) + 1;
        }
    }
    uint64_t end = 0;
    for (const PartitionSlot& slot : volume->partitions) {
        uint64_t slotEnd = uint64_t(slot.start) + slot.length;
        end = slotEnd > end ? slotEnd : end;
    }
    return end;
}

}  // namespace

bool recognizeVolume(UdfVolume* volume) {
    uint8_t* buffer = reserveBytes(volume->scratch, uint64_t(kRecognitionSectors) * kSectorSize);
    if (buffer == nullptr ||
        readSectors(volume, kRecognitionFirstSector, kRecognitionSectors, buffer) != kRecognitionSectors) {
        return false;
    }
    bool found = false;
    for (uint32_t i = 0; i < kRecognitionSectors; ++i) {
        ByteView descriptor(buffer + size_t(i) * kSectorSize, kSectorSize);
        const uint8_t* identifier = structureIdentifier(descriptor);
        if (matchesIdentifier(identifier, StandardId::NsrEdition2)) {
            volume->vrsFlags |= kNsrEdition2;
            found = true;
        } else if (matchesIdentifier(identifier, StandardId::NsrEdition3)) {
            volume->vrsFlags |= kNsrEdition3;
            found = true;
        }
        if (structureVersion(descriptor) == 0) {
            break;
        }
    }
    return found;
}

bool UdfVolume::mount() {
    if (image == nullptr || scratch == nullptr || entryScratch == nullptr) {
        return false;
    }
    if (!recognizeVolume(this)) {
        return false;
    }
    // READ CAPACITY (10) answers 0xFFFFFFFF for an image of 2^32 sectors or more (8 TiB, far beyond any
    // disc): its size cannot be told, and the anchors and the VAT at its end cannot be found.
    if (!readLastSector(image, &lastSector) || lastSector == 0xFFFFFFFF) {
        return false;
    }
    ExtentRef* rootExtent = static_cast<ExtentRef*>(volumeAlloc(this, sizeof(ExtentRef)));
    if (rootExtent == nullptr) {
        return false;
    }
    uint32_t rootEntrySector = 0;
    if (!readVolumeDescriptors(this, rootExtent, &rootEntrySector)) {
        return false;
    }
    DirectoryNode* node = static_cast<DirectoryNode*>(volumeAlloc(this, sizeof(DirectoryNode) + 8));
    if (node == nullptr) {
        return false;
    }
    node->name = reinterpret_cast<char*>(node + 1);
    node->parent = node;
    node->isDirectory = 1;
    node->entrySector = rootEntrySector;
    node->dirExtents = rootExtent;
    node->extentCount = 1;
    node->dataLocation = mapBlock(this, rootExtent);
    root = node;
    if (!buildDirectory(this, rootExtent, 1, node)) {
        return false;
    }
    notes.imageSectors = uint64_t(lastSector) + 1;
    notes.fileSystemSectors = claimedSectors(this);
    return true;
}

bool UdfVolume::open(const char* path) {
    ImageFile* file = new (std::nothrow) ImageFile();
    if (file == nullptr) {
        return false;
    }
    if (path == nullptr || !file->Open(path)) {
        delete file;
        return false;
    }
    return openDevice(file);
}

bool UdfVolume::openDevice(BlockDevice* device) {
    if (device == nullptr || image != nullptr) {
        delete device;
        return false;
    }
    image = device;
    if (arena == nullptr) {
        return false;
    }
    if (arena->arena == nullptr) {
        arena->arena = createArena(kArenaBlockSize);
    }
    if (arena->arena == nullptr) {
        return false;
    }
    return mount();
}
