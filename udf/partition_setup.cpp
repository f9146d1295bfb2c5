// Metadata partitions from the extents of the metadata file or its mirror, virtual partitions from the VAT.
#include "udf/partition_setup.h"

#include "io/heap.h"
#include "udf/block_mapping.h"
#include "udf/ecma_layout.h"
#include "udf/sector_io.h"

namespace {

// How the entry of a metadata file (or of its mirror) served.
enum class MetadataEntry : uint8_t {
    Mapped,      // the map's runs lie over its extents
    Unreadable,  // its sector did not arrive, or lies past what READ (10) addresses
    NoExtents,   // no file entry, no descriptors, or extended ones: nothing to map through
    Refused,     // embedded data or an undefined form of descriptor
    NoMemory,    // the runs could not be allocated
};

// A block of the map's partition as an image sector; the sum is taken in 64 bits so that a forged location
// cannot wrap to a low sector.
uint32_t partitionSector(const PartitionMap& map, uint32_t block) {
    uint64_t sector = uint64_t(map.descriptor->start) + block;
    return sector < kUnmappedSector ? uint32_t(sector) : kUnmappedSector;
}

// Reads the file entry at `sector` and, when it gives short or long descriptors, lays the map's runs over
// them; the map is changed only then. The entry holds at most a sector of descriptors, so at most 256 runs.
MetadataEntry mapMetadataFile(UdfVolume* volume, PartitionMap* map, uint32_t sector, uint8_t* workSector) {
    if (sector == kUnmappedSector || readSectors(volume, sector, 1, workSector) != 1) {
        return MetadataEntry::Unreadable;
    }
    ByteView entry(workSector, kSectorSize);
    DescriptorArea area = {};
    if (!locateDescriptors(entry, &area) || area.count == 0 || area.type == kAdExtended) {
        return MetadataEntry::NoExtents;
    }
    if (area.type != kAdShort && area.type != kAdLong) {
        return MetadataEntry::Refused;
    }
    PartitionRun* runs =
        static_cast<PartitionRun*>(volumeAlloc(volume, uint64_t(area.count) * sizeof(PartitionRun)));
    if (runs == nullptr) {
        return MetadataEntry::NoMemory;
    }
    for (uint32_t i = 0; i < area.count; ++i) {
        // The metadata file lies in the partition of the map's descriptor; a long_ad's partition is not
        // consulted.
        ExtentRef extent = decodeAllocationDescriptor(entry, area, i, map->partitionNumber, 0);
        runs[i].start = extent.block;
        runs[i].blockCount = uint32_t(sectorsFor(extent.length));
    }
    map->runs = runs;
    map->runCount = area.count;
    return MetadataEntry::Mapped;
}

}  // namespace

void cacheMetadataRuns(UdfVolume* volume, const PartitionMap* map) {
    // The copy only saves reads: a metadata file larger than the bound, one reaching past the image, or one
    // with a sector that does not arrive is read from the image instead, where what cannot be read is named
    // as damage of the entries and directories it held.
    if (map->descriptor == nullptr || map->runCount != 1 ||
        map->runs[0].blockCount > kMaxMetadataCacheSectors) {
        return;
    }
    uint32_t first = partitionSector(*map, map->runs[0].start);
    if (first != kUnmappedSector) {
        cacheMetadataFile(volume, first, map->runs[0].blockCount);
    }
}

bool turnToMetadataMirror(UdfVolume* volume, PartitionMap* map, uint8_t* workSector) {
    // A mirror recorded at the metadata file's own entry is no second copy.
    if (map->kind != PartitionKind::Metadata || map->descriptor == nullptr || map->readsMirror ||
        map->metadataMirrorLocation == map->metadataFileLocation) {
        return false;
    }
    uint32_t sector = partitionSector(*map, map->metadataMirrorLocation);
    if (mapMetadataFile(volume, map, sector, workSector) != MetadataEntry::Mapped) {
        return false;
    }
    map->readsMirror = true;
    volume->notes.metadataMirror = true;
    volume->notes.mirrorSector = sector;
    return true;
}

bool setupMetadataPartition(UdfVolume* volume, PartitionMap* map, uint8_t* workSector) {
    if (map->descriptor == nullptr) {
        // No partition to find the metadata file in: the map stays unmapped.
        return true;
    }
    MetadataEntry main =
        mapMetadataFile(volume, map, partitionSector(*map, map->metadataFileLocation), workSector);
    if (main == MetadataEntry::NoMemory) {
        return false;
    }
    // UDF records the metadata file twice for a disc whose main copy is lost; the mirror holds the same file
    // entries and directories.
    if (main != MetadataEntry::Mapped && !turnToMetadataMirror(volume, map, workSector)) {
        // Without a mirror to read, a metadata file with nothing to map through leaves the map unmapped.
        return main == MetadataEntry::NoExtents;
    }
    cacheMetadataRuns(volume, map);
    return true;
}

namespace {

// The VAT's file entry into `workSector`: the last sector, else the newest VAT entry among the sectors just
// before it. Only a file entry of the VAT's type is taken there, so a file's entry is never mistaken for it.
bool findVatEntry(UdfVolume* volume, uint32_t lastSector, uint8_t* workSector, uint32_t* entrySector) {
    DescriptorArea area = {};
    if (readSectors(volume, lastSector, 1, workSector) == 1 &&
        locateDescriptors(ByteView(workSector, kSectorSize), &area)) {
        *entrySector = lastSector;
        return true;
    }
    for (uint32_t back = 1; back <= kVatSearchSectors && back <= lastSector; ++back) {
        uint32_t sector = lastSector - back;
        ByteView entry(workSector, kSectorSize);
        if (readSectors(volume, sector, 1, workSector) == 1 && locateDescriptors(entry, &area) &&
            icbFileType(entry) == kFileTypeVat) {
            *entrySector = sector;
            return true;
        }
    }
    return false;
}

}  // namespace

bool setupVirtualPartition(UdfVolume* volume, PartitionMap* map, uint8_t* workSector) {
    if (map->descriptor == nullptr) {
        // No partition to lay the virtual blocks on: the map stays unmapped.
        return true;
    }
    // Every virtual map reads the one VAT of the volume; a second one shares the table of the first.
    for (uint32_t k = 0; k < volume->mapCount && volume->maps != nullptr; ++k) {
        const PartitionMap& other = volume->maps[k];
        if (&other != map && other.kind == PartitionKind::Virtual && other.vat != nullptr) {
            map->vat = other.vat;
            map->runCount = other.runCount;
            return true;
        }
    }
    uint32_t lastSector = 0;
    if (!readLastSector(volume->image, &lastSector) || lastSector == 0) {
        return false;
    }
    uint32_t entrySector = 0;
    if (!findVatEntry(volume, lastSector, workSector, &entrySector)) {
        return false;
    }
    if (entrySector != lastSector) {
        volume->notes.vatSector = entrySector;
    }
    ByteView entry(workSector, kSectorSize);
    // The undefined forms 4 to 7 refuse the volume; a VAT given by extended descriptors is not read.
    DescriptorArea area = {};
    if (!locateDescriptors(entry, &area) || area.type > kAdEmbedded) {
        return false;
    }
    if (area.type == kAdExtended) {
        return true;
    }

    // A virtual block lies on a block of the partition, so the VAT maps no more blocks than the partition
    // has, and none past the image's end; a forged table of a gigabyte yields no more entries than that.
    const PartitionSlot& partition = *map->descriptor;
    uint64_t entryLimit = kMaxVatEntries;
    entryLimit = partition.length < entryLimit ? partition.length : entryLimit;
    uint64_t inImage = partition.start <= lastSector ? uint64_t(lastSector) - partition.start + 1 : 0;
    entryLimit = inImage < entryLimit ? inImage : entryLimit;

    ByteView descriptors = entry.from(area.offset).first(area.length);
    const uint8_t* table = descriptors.data;
    uint64_t tableBytes = descriptors.size;
    uint8_t* heapTable = nullptr;
    if (area.type != kAdEmbedded) {
        if (area.count == 0) {
            return true;
        }
        // The default partition of such a volume is this virtual one, still without runs; short descriptors
        // name the type 1 partition beneath it (checked to be type 1 before this call).
        ExtentRef extent = decodeAllocationDescriptor(entry, area, 0, map->partitionNumber, entrySector);
        uint32_t sector = mapBlock(volume, &extent);
        // Only the bytes that can hold the entries allowed are read: the header (16 bits of length) and the
        // entries; nor can the VAT reach past the image. A VAT that lies nowhere leaves the map without runs.
        uint64_t recorded = extent.length & kExtentLengthMask;
        uint64_t useful = 0xFFFF + entryLimit * kVatEntrySize;
        uint64_t sectors = sectorsFor(recorded < useful ? recorded : useful);
        uint64_t available =
            sector != kUnmappedSector && sector <= lastSector ? uint64_t(lastSector) - sector + 1 : 0;
        if (sectors > available) {
            sectors = available;
        }
        if (sectors != 0) {
            heapTable = static_cast<uint8_t*>(heapAlloc(size_t(sectors) * kSectorSize));
            if (heapTable == nullptr) {
                return false;
            }
        }
        uint32_t got = sectors != 0 ? readSectors(volume, sector, uint32_t(sectors), heapTable) : 0;
        table = heapTable;
        tableBytes = uint64_t(got) * kSectorSize;
        if (tableBytes > recorded) {
            tableBytes = recorded;
        }
    }

    // Entries only from the bytes that were read, whatever the information length claims.
    ByteView vat(table, size_t(tableBytes));
    uint64_t header = vatHeaderLength(vat);
    uint64_t informationLength = area.informationLength;
    uint64_t entries = informationLength > header ? (informationLength - header) / kVatEntrySize : 0;
    uint64_t present = tableBytes > header ? (tableBytes - header) / kVatEntrySize : 0;
    entries = entries < present ? entries : present;
    entries = entries < entryLimit ? entries : entryLimit;
    bool ok = true;
    map->vat = nullptr;
    map->runCount = 0;
    if (entries != 0) {
        uint32_t* decoded = static_cast<uint32_t*>(volumeAlloc(volume, entries * sizeof(uint32_t)));
        if (decoded == nullptr) {
            ok = false;
        } else {
            for (uint64_t i = 0; i < entries; ++i) {
                decoded[i] = vatEntryAt(vat, header, i);
            }
            map->vat = decoded;
            map->runCount = uint32_t(entries);
        }
    }
    heapFree(heapTable);
    return ok;
}
