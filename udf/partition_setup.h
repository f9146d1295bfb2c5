// The translation runs of metadata and virtual partitions, from the metadata file or its mirror, and the VAT.
#pragma once

#include <cstdint>

#include "udf/udf_volume.h"

// A metadata file is copied into memory whole only up to this size (a disc's file entries and directories
// take a few megabytes); a larger one is read from the image block by block.
constexpr uint32_t kMaxMetadataCacheSectors = (32u << 20) / 2048;
// Sectors before the last one searched for the VAT's file entry when the last sector is not one. BD media
// record in ECC clusters of 32 sectors (64 KiB): a drive or ripper that pads the end of the last session to
// a whole cluster, or copies a further cluster of run-out, leaves the VAT up to two clusters before the end.
// The search costs one sector read each, and only on such an image.
constexpr uint32_t kVatSearchSectors = 64;
// VAT entries kept at most (16 MiB of them). A virtual block holds one file entry or a block of directory
// data; a video disc has a few thousand, and no disc's file system needs four million.
constexpr uint64_t kMaxVatEntries = 1u << 22;

// The three that set a map up take a work buffer of at least one sector (the volume's scratch).
// A metadata file whose entry cannot be read, is no file entry, or gives its extents in neither short nor
// long descriptors is replaced by the metadata mirror file, when the map names one apart from it whose entry
// can be used.
bool setupMetadataPartition(UdfVolume* volume, PartitionMap* map, uint8_t* workSector);
bool setupVirtualPartition(UdfVolume* volume, PartitionMap* map, uint8_t* workSector);
// Lays a metadata map's runs over the extents of its mirror file instead of the metadata file's and notes it
// in volume->notes, for a volume whose file set cannot be read through the metadata file. False, with the map
// left as it was, when the map reads its mirror already, names none apart from the metadata file, or the
// mirror's entry cannot be read or used. The copy in memory is left to cacheMetadataRuns.
bool turnToMetadataMirror(UdfVolume* volume, PartitionMap* map, uint8_t* workSector);
// Copies the file a metadata map's runs lie over into memory, when it lies in one extent of at most
// kMaxMetadataCacheSectors.
void cacheMetadataRuns(UdfVolume* volume, const PartitionMap* map);
