// Pure decoders of every on-disc structure the reader reads, each over a view that bounds it.
#pragma once

#include <cstdint>

#include "udf/byte_view.h"
#include "udf/extents.h"

constexpr uint16_t kTagPrimaryVolume = 1;
constexpr uint16_t kTagAnchor = 2;
constexpr uint16_t kTagImplementationUse = 4;
constexpr uint16_t kTagPartition = 5;
constexpr uint16_t kTagLogicalVolume = 6;
constexpr uint16_t kTagUnallocatedSpace = 7;
constexpr uint16_t kTagFileSet = 256;
constexpr uint16_t kTagFileIdentifier = 257;
constexpr uint16_t kTagAllocationExtent = 258;
constexpr uint16_t kTagFileEntry = 261;
constexpr uint16_t kTagExtendedFileEntry = 266;

// Descriptor Tag (ECMA 167 3/7.2, 4/7.2): only the Tag Identifier is read; checksum, CRC and location are not
// checked, so a descriptor is taken for what its identifier says.
inline uint16_t tagIdentifier(ByteView descriptor) {
    return descriptor.le16(0);
}

// long_ad (ECMA 167 4/14.14.2), standing on its own (an ICB, the file set's address) as a kind 1 record.
inline ExtentRef decodeLongAd(ByteView bytes, uint64_t offset) {
    return {kExtentLong, bytes.le16(offset + 8), bytes.le32(offset + 4), bytes.le32(offset)};
}

// Volume Structure Descriptor (ECMA 167 2/9.1): a type, a five-byte standard identifier, a version.
// The identifier, or null when the view cannot hold it.
inline const uint8_t* structureIdentifier(ByteView descriptor) {
    return descriptor.has(1, 5) ? descriptor.data + 1 : nullptr;
}
inline uint8_t structureVersion(ByteView descriptor) {
    return descriptor.u8(6);
}

// extent_ad (ECMA 167 3/7.1): a length in bytes, then the first sector.
struct ExtentAd {
    uint32_t length;
    uint32_t location;
};

inline ExtentAd decodeExtentAd(ByteView bytes, uint64_t offset) {
    return {bytes.le32(offset), bytes.le32(offset + 4)};
}

// Anchor Volume Descriptor Pointer (ECMA 167 3/10.2): where the main and the reserve sequence lie.
struct AnchorPointer {
    ExtentAd mainSequence;
    ExtentAd reserveSequence;
};

inline AnchorPointer decodeAnchor(ByteView anchor) {
    return {decodeExtentAd(anchor, 16), decodeExtentAd(anchor, 24)};
}

// Partition Descriptor (ECMA 167 3/10.5): the fields of the volume's partition table.
struct PartitionDescriptor {
    uint16_t number;
    uint32_t start;   // Partition Starting Location, a sector
    uint32_t length;  // Partition Length, in blocks
};

inline PartitionDescriptor decodePartitionDescriptor(ByteView descriptor) {
    return {descriptor.le16(22), descriptor.le32(188), descriptor.le32(192)};
}

// Logical Volume Descriptor (ECMA 167 3/10.6): the Number of Partition Maps, and the file set's long_ad that
// UDF keeps in the Logical Volume Contents Use. The Logical Block Size and Map Table Length are not read:
// blocks are 2048 bytes, and the maps are walked by their own lengths, from kPartitionMapsOffset on.
constexpr uint32_t kPartitionMapsOffset = 440;

struct LogicalVolume {
    uint32_t mapCount;
    ExtentRef fileSet;
};

inline LogicalVolume decodeLogicalVolume(ByteView descriptor) {
    return {descriptor.le32(268), decodeLongAd(descriptor, 248)};
}

// Partition Maps (ECMA 167 3/10.7): every map opens with its type and its length in bytes.
inline uint8_t partitionMapType(ByteView map) {
    return map.u8(0);
}
inline uint8_t partitionMapLength(ByteView map) {
    return map.u8(1);
}

// Type 1 Partition Map (ECMA 167 3/10.7.2).
inline uint16_t type1PartitionNumber(ByteView map) {
    return map.le16(4);
}

// Type 2 Partition Map (ECMA 167 3/10.7.3): its kind is told by the 23-byte Identifier field of the Partition
// Type Identifier at 4; null when the map is too short to hold it.
inline const uint8_t* partitionTypeIdentifier(ByteView map) {
    return map.has(5, 23) ? map.data + 5 : nullptr;
}
// The virtual and metadata maps that UDF lays over a type 2 map: the partition beneath at 38, and a metadata
// map's Metadata File Location at 40 and Metadata Mirror File Location at 44, blocks of that partition. Read
// from the map's own view, so a short map never reads the next one.
inline uint16_t type2PartitionNumber(ByteView map) {
    return map.le16(38);
}
inline uint32_t metadataFileLocation(ByteView map) {
    return map.le32(40);
}
inline uint32_t metadataMirrorLocation(ByteView map) {
    return map.le32(44);
}

// File Set Descriptor (ECMA 167 4/14.1): the root directory's ICB.
inline ExtentRef rootDirectoryIcb(ByteView fileSet) {
    return decodeLongAd(fileSet, 400);
}

// Allocation descriptors: short_ad (ECMA 167 4/14.14.1), long_ad (4/14.14.2), ext_ad (4/14.14.3), or data
// embedded in the entry, as the ICB tag's flags say.
constexpr uint8_t kAdShort = 0;
constexpr uint8_t kAdLong = 1;
constexpr uint8_t kAdExtended = 2;
constexpr uint8_t kAdEmbedded = 3;

constexpr uint32_t kShortAdSize = 8;
constexpr uint32_t kLongAdSize = 16;
constexpr uint32_t kExtendedAdSize = 20;

// The Allocation Extent Descriptor (ECMA 167 4/14.5) of a continuation area keeps its L_AD here and its
// descriptors after it.
constexpr uint32_t kContinuationLengthOffset = 20;
constexpr uint32_t kContinuationAreaOffset = 24;

// The top two bits of an extent length say what the extent is; the low 30 are its bytes.
constexpr uint32_t kExtentLengthMask = 0x3FFFFFFF;
constexpr uint32_t kExtentRecorded = 0;
constexpr uint32_t kExtentContinuation = 3;
inline uint32_t extentType(uint32_t lengthField) {
    return lengthField >> 30;
}

// Bytes one descriptor of the form takes; 0 for embedded data and the undefined forms 4 to 7.
inline uint32_t descriptorSize(uint8_t form) {
    switch (form) {
        case kAdShort:
            return kShortAdSize;
        case kAdLong:
            return kLongAdSize;
        case kAdExtended:
            return kExtendedAdSize;
        default:
            return 0;
    }
}

inline uint32_t descriptorsIn(uint32_t areaLength, uint8_t form) {
    uint32_t size = descriptorSize(form);
    return size != 0 ? areaLength / size : 0;
}

// Where a file entry keeps its allocation descriptors; every field is already cut to the block read.
struct DescriptorArea {
    uint8_t type;     // ICB tag flags & 7
    uint32_t offset;  // start of the area from the start of the entry
    uint32_t length;  // L_AD, cut so that offset + length stays inside the block
    uint32_t count;   // descriptors (short, long, extended) or data bytes (embedded) inside that length
    uint64_t informationLength;
    uint64_t modificationOffset;  // where the 12-byte timestamp lies
};

// ICB Tag (ECMA 167 4/14.6), at 16 in every entry: its File Type. UDF 2.00 and later give the VAT's entry a
// type of its own.
constexpr uint8_t kFileTypeVat = 248;

inline uint8_t icbFileType(ByteView entry) {
    return entry.u8(27);
}

// File Entry (ECMA 167 4/14.9) and Extended File Entry (4/14.17), whose layouts differ only in where the
// fields lie. False when the block holds neither.
inline bool locateDescriptors(ByteView block, DescriptorArea* area) {
    uint16_t tag = tagIdentifier(block);
    uint64_t eaField = 0;
    uint64_t areaBase = 0;
    if (tag == kTagFileEntry) {
        eaField = 168;
        areaBase = 176;
        area->modificationOffset = 84;
    } else if (tag == kTagExtendedFileEntry) {
        eaField = 208;
        areaBase = 216;
        area->modificationOffset = 92;
    } else {
        return false;
    }
    area->type = uint8_t(block.le16(34) & 7);
    area->informationLength = block.le64(56);
    uint64_t start = areaBase + block.le32(eaField);
    uint64_t length = block.le32(eaField + 4);
    // An L_EA or L_AD that runs past the block shrinks the area to what lies inside it.
    if (start > block.size) {
        start = block.size;
    }
    if (length > block.size - start) {
        length = block.size - start;
    }
    area->offset = uint32_t(start);
    area->length = uint32_t(length);
    area->count = area->type == kAdEmbedded ? area->length : descriptorsIn(area->length, area->type);
    return true;
}

// The descriptors of a continuation area, in the form of the descriptors that pointed to it; an L_AD larger
// than the area is cut to the descriptors inside it.
inline DescriptorArea locateContinuationDescriptors(ByteView block, uint8_t form) {
    DescriptorArea area = {};
    area.type = form;
    area.offset = uint32_t(block.size < kContinuationAreaOffset ? block.size : kContinuationAreaOffset);
    uint64_t length = block.le32(kContinuationLengthOffset);
    area.length = uint32_t(length < block.size - area.offset ? length : block.size - area.offset);
    area.count = descriptorsIn(area.length, form);
    return area;
}

// Descriptor `index` of the area in `block` as an ExtentRef, whatever its form. Short, long and extended
// descriptors become kind 1 with their whole length field; a short one names a block of `shortPartition`,
// the partition the caller's short descriptors lie in, so no short form travels further. Embedded data
// becomes kind 3 over the area itself in `blockSector`, the image sector of the block. Any other form gives
// a record of no extent. The bytes are read from where the descriptor stands even past L_AD, and read as 0
// past the block.
inline ExtentRef decodeAllocationDescriptor(ByteView block, const DescriptorArea& area, uint32_t index,
                                            uint16_t shortPartition, uint32_t blockSector) {
    uint64_t at = area.offset + uint64_t(index) * descriptorSize(area.type);
    switch (area.type) {
        case kAdShort:
            return {kExtentLong, shortPartition, block.le32(at + 4), block.le32(at)};
        case kAdLong:
            return decodeLongAd(block, at);
        case kAdExtended:
            // Extent length at 0, recorded and information lengths at 4 and 8, the location (lb_addr) at 12.
            return {kExtentLong, block.le16(at + 16), block.le32(at + 12), block.le32(at)};
        case kAdEmbedded:
            return {kExtentEmbedded, uint16_t(area.offset), blockSector, area.length};
        default:
            return {kExtentNone, 0, 0, 0};
    }
}

// File Identifier Descriptor (ECMA 167 4/14.4): its fixed part, before its implementation use and identifier.
constexpr uint32_t kFidHeaderSize = 38;
constexpr uint8_t kCharacteristicDirectory = 2;
constexpr uint8_t kCharacteristicDeleted = 4;
// The compression IDs of a file identifier's name (OSTA CS0, UDF 2.1.1): 8-bit and 16-bit big-endian
// characters. A strict reader does not list a file whose name has any other.
constexpr uint8_t kCompression8Bit = 8;
constexpr uint8_t kCompression16Bit = 16;

// The fields of a File Identifier Descriptor that the tree reads.
struct FileIdentifier {
    uint8_t characteristics;
    uint8_t identifierLength;   // L_FI; 0 marks the parent entry
    ExtentRef icb;              // the entry's file entry, as a long_ad
    uint32_t uniqueId;          // low 32 bits of the unique ID in the ICB's implementation use
    uint64_t identifierOffset;  // 38 + L_IU: compression ID, then L_FI - 1 bytes of characters
    uint8_t compressionId;      // the identifier's first byte; 0 when L_FI is 0
    uint64_t used;              // 38 + L_IU + L_FI: the bytes the descriptor fills
    uint64_t next;              // that rounded up to a multiple of 4: where the next descriptor starts
};

// Fields past the view read as 0; the caller checks that `used` bytes lie inside it before trusting them.
inline FileIdentifier decodeFileIdentifier(ByteView fid) {
    FileIdentifier out = {};
    out.characteristics = fid.u8(18);
    out.identifierLength = fid.u8(19);
    out.icb = decodeLongAd(fid, 20);
    out.uniqueId = fid.le32(32);
    uint16_t useLength = fid.le16(36);
    out.identifierOffset = kFidHeaderSize + uint64_t(useLength);
    out.used = out.identifierOffset + out.identifierLength;
    out.compressionId = out.identifierLength != 0 ? fid.u8(out.identifierOffset) : 0;
    out.next = (uint64_t(useLength) + out.identifierLength + 41) & ~uint64_t(3);
    return out;
}

// Virtual Allocation Table (UDF 2.00 and later): a header whose length opens it, then one 32-bit entry per
// virtual block, the block beneath in the partition it lies on.
constexpr uint32_t kVatEntrySize = 4;

inline uint16_t vatHeaderLength(ByteView vat) {
    return vat.le16(0);
}
// 0 for an entry past the view, as for any field.
inline uint32_t vatEntryAt(ByteView vat, uint64_t headerLength, uint64_t index) {
    return vat.le32(headerLength + index * kVatEntrySize);
}
