// A compact builder of small UDF images in memory: raw descriptors, and whole volumes of each partition kind.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/heap.h"
#include "tests/support/fake_device.h"
#include "udf/arena.h"
#include "udf/directory_tree.h"
#include "udf/udf_volume.h"

namespace udftest {

using Bytes = std::vector<uint8_t>;
// Both the sector size of the image and the block size of every partition: block b of a partition
// is sector kPartitionStart + b, with no scaling between the two.
constexpr uint32_t kSector = 2048;

// memcpy that accepts an empty source (an empty vector's data() may be null).
inline void copyBytes(uint8_t* to, const uint8_t* from, size_t count) {
    // The guard keeps memcpy from being handed a null pointer when there is nothing to copy, which
    // memcpy does not allow even for zero bytes.
    if (count != 0) {
        std::memcpy(to, from, count);
    }
}

// Little-endian, low byte first: put16(p, 0x1234) writes 0x34 then 0x12; put32 and put64 build on
// it half by half, so they are little-endian too.
inline void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    put16(p, uint16_t(v));
    put16(p + 2, uint16_t(v >> 16));
}
inline void put64(uint8_t* p, uint64_t v) {
    put32(p, uint32_t(v));
    put32(p + 4, uint32_t(v >> 32));
}

// An 8-byte short descriptor with no partition field; any extent type bits must already be in the
// length the caller passes.
inline Bytes shortAd(uint32_t length, uint32_t position) {
    Bytes b(8);
    put32(&b[0], length);
    put32(&b[4], position);
    return b;
}
// A 16-byte long descriptor: length at 0, block at 4, partition reference at 8; bytes 10 to 15
// stay 0.
inline Bytes longAd(uint32_t length, uint32_t block, uint16_t partition) {
    Bytes b(16);
    put32(&b[0], length);
    put32(&b[4], block);
    put16(&b[8], partition);
    return b;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// An image that grows to whatever sector is touched.
struct Image {
    Bytes bytes;
    // Touching a sector past the end grows the image with zeroes up to and including it, so
    // sectors can be written in any order. The 64-bit product keeps the bound check from wrapping
    // for large sector numbers. A pointer returned here lasts only until a later call grows the
    // vector, since resize may move its storage.
    uint8_t* at(uint32_t sector) {
        if ((uint64_t(sector) + 1) * kSector > bytes.size()) {
            bytes.resize((size_t(sector) + 1) * kSector, 0);
        }
        return &bytes[size_t(sector) * kSector];
    }
    // Counts whole sectors; while only at() grows the bytes, their size stays a multiple of
    // kSector.
    uint32_t sectors() const { return uint32_t(bytes.size() / kSector); }
};

// Sets only the 16-bit identifier; the other tag bytes stay as they were, so no checksum or CRC is
// ever filled in.
inline void writeTag(uint8_t* p, uint16_t tag) {
    put16(p, tag);
}

// Volume structure descriptors at 16 on: each identifier with Structure Version 1.
inline void writeRecognition(Image& image, const std::vector<std::string>& identifiers, uint8_t version = 1) {
    // Sector 16 + i gets identifier i from byte 1, cut to five characters, and the version at byte
    // 6.
    for (size_t i = 0; i < identifiers.size(); ++i) {
        uint8_t* p = image.at(uint32_t(16 + i));
        std::memcpy(p + 1, identifiers[i].data(), identifiers[i].size() < 5 ? identifiers[i].size() : 5);
        p[6] = version;
    }
    // Makes the image reach at least 26 sectors even when fewer identifiers are given.
    image.at(25);
}

// The anchor is always sector 256 whatever `location` is; the main sequence is stored as a byte
// length (sectors * 2048) at 16 and a sector at 20, which decodeAnchor reads back as 16 * kSector
// and 257 in the layout test.
inline void writeAnchor(Image& image, uint32_t location, uint32_t sectors) {
    uint8_t* p = image.at(256);
    writeTag(p, 2);
    put32(p + 16, sectors * kSector);
    put32(p + 20, location);
}

// A partition of `length` blocks; by default one that reaches past any image, so only the image bounds it.
inline void writePartition(Image& image, uint32_t sector, uint16_t number, uint32_t start,
                           uint32_t length = UINT32_MAX) {
    // Number at 22, start sector at 188, length at 192; finish() later rewrites the length at 192
    // of its own partition.
    uint8_t* p = image.at(sector);
    writeTag(p, 5);
    put16(p + 22, number);
    put32(p + 188, start);
    put32(p + 192, length);
}

// A 6-byte type 1 map: type byte 1, map length 6, partition number at 4.
inline Bytes type1Map(uint16_t number) {
    Bytes m(6);
    m[0] = 1;
    m[1] = 6;
    put16(&m[4], number);
    return m;
}

// A 64-byte type 2 map: the identifier is copied as given from byte 5, ahead of the number at 38
// and the two metadata locations at 40 and 44.
inline Bytes type2Map(const std::string& identifier, uint16_t number, uint32_t metadataLocation = 0,
                      uint32_t mirrorLocation = 0) {
    Bytes m(64);
    m[0] = 2;
    m[1] = 64;
    std::memcpy(&m[5], identifier.data(), identifier.size());
    put16(&m[38], number);
    put32(&m[40], metadataLocation);
    put32(&m[44], mirrorLocation);
    return m;
}

// The file set descriptor goes at 248, the count at 268 and the maps back to back from 440. An
// override of 0 or more is recorded as the count instead of maps.size(), so a volume can claim
// more or fewer maps than it holds.
inline void writeLogicalVolume(Image& image, uint32_t sector, const Bytes& fileSetLongAd,
                               const std::vector<Bytes>& maps, int32_t mapCountOverride = -1) {
    uint8_t* p = image.at(sector);
    writeTag(p, 6);
    std::memcpy(p + 248, fileSetLongAd.data(), 16);
    put32(p + 268, mapCountOverride >= 0 ? uint32_t(mapCountOverride) : uint32_t(maps.size()));
    size_t offset = 440;
    for (const Bytes& m : maps) {
        std::memcpy(p + offset, m.data(), m.size());
        offset += m.size();
    }
}

struct EntrySpec {
    bool extended = false;
    uint8_t adType = 0;  // 0 short, 1 long, 2 extended, 3 embedded
    uint64_t informationLength = 0;
    Bytes area;             // the allocation descriptors, or the embedded data
    uint32_t eaLength = 0;  // extended attribute bytes placed before the area
    // When 0 or more, recorded as L_AD in place of area.size(), so L_AD can disagree with the
    // bytes actually placed.
    int64_t adLengthOverride = -1;
    uint8_t timeMark = 0x5A;  // fills the modification timestamp
};

// Clears the whole sector first, so every field not set reads 0. The offsets depend on `extended`:
// L_EA at 168 or 208, L_AD at 172 or 212, the area from 176 or 216 plus L_EA; with eaLength 8, an
// ordinary entry's area starts at 184.
inline void writeFileEntry(uint8_t* p, const EntrySpec& fields) {
    std::memset(p, 0, kSector);
    writeTag(p, fields.extended ? 266 : 261);
    put16(p + 34, fields.adType);
    put64(p + 56, fields.informationLength);
    std::memset(p + (fields.extended ? 92 : 84), fields.timeMark, 12);
    uint32_t base = fields.extended ? 216 : 176;
    put32(p + (fields.extended ? 208 : 168), fields.eaLength);
    put32(p + (fields.extended ? 212 : 172),
          fields.adLengthOverride >= 0 ? uint32_t(fields.adLengthOverride) : uint32_t(fields.area.size()));
    // A forged L_EA is recorded as given; the area then has no place inside the block.
    if (uint64_t(base) + fields.eaLength + fields.area.size() <= kSector) {
        copyBytes(p + base + fields.eaLength, fields.area.data(), fields.area.size());
    }
}

// An allocation extent descriptor holding `descriptors`.
inline void writeContinuation(uint8_t* p, const Bytes& descriptors, int64_t adLengthOverride = -1) {
    // Clears the sector, records L_AD at 20 and copies the descriptors from 24; an override can
    // record more than was copied, as the continuation test does with 2000 over a 100-byte view.
    std::memset(p, 0, kSector);
    writeTag(p, 258);
    put32(p + 20, adLengthOverride >= 0 ? uint32_t(adLengthOverride) : uint32_t(descriptors.size()));
    copyBytes(p + 24, descriptors.data(), descriptors.size());
}

// Compression id 8 and then one byte per character; only the low byte of each char is kept.
inline Bytes name8(const std::string& text) {
    Bytes b(text.size() + 1, 8);
    for (size_t i = 0; i < text.size(); ++i) {
        b[i + 1] = uint8_t(text[i]);
    }
    return b;
}
inline Bytes name16(const std::u16string& text) {
    Bytes b{16};
    for (char16_t c : text) {
        b.push_back(uint8_t(c >> 8));
        b.push_back(uint8_t(c));
    }
    return b;
}

// Characteristic bits, written to byte 18 of a FID.
constexpr uint8_t kFidDirectory = 2;
constexpr uint8_t kFidDeleted = 4;
constexpr uint8_t kFidHidden = 1;
constexpr uint8_t kFidParent = 8;

// A 38-byte header, implementationUse zero bytes, the identifier, then padding to a multiple of 4.
// "AACS" through name8 is 5 bytes: 38 + 5 = 43 used, 44 written; an empty identifier gives 38 and
// 40. `icb` must hold at least 16 bytes, and the identifier length is kept in one byte.
inline Bytes fid(uint8_t characteristics, const Bytes& identifier, const Bytes& icb, uint32_t uniqueId = 0,
                 uint16_t implementationUse = 0) {
    size_t used = 38 + implementationUse + identifier.size();
    Bytes b((used + 3) & ~size_t(3), 0);
    writeTag(&b[0], 257);
    b[18] = characteristics;
    b[19] = uint8_t(identifier.size());
    std::memcpy(&b[20], icb.data(), 16);
    put32(&b[32], uniqueId);
    put16(&b[36], implementationUse);
    copyBytes(&b[38 + implementationUse], identifier.data(), identifier.size());
    return b;
}

enum class Layout { Physical, Metadata, MetadataTwoExtents, Virtual, VirtualLongVat };

// A whole volume. File entries and directories go to "meta" blocks (the physical partition, the
// metadata file or the virtual partition, as the layout has it); file data to physical blocks. With
// `mirror` set, a metadata layout records a mirror file too: its entry and one extent holding a copy of the
// metadata file's blocks. Without it, the map's mirror location is 0.
class DiscBuilder {
  public:
    // All are partition block numbers except kPartitionStart, the partition's first sector.
    static constexpr uint32_t kPartitionStart = 300;
    static constexpr uint32_t kMetadataFileEntry = 50;
    static constexpr uint32_t kMirrorFileEntry = 51;
    static constexpr uint32_t kMetadataExtentA = 100;
    static constexpr uint32_t kMirrorExtent = 200;
    static constexpr uint32_t kMetadataExtentB = 300;
    static constexpr uint32_t kMetadataExtentBlocks = 32;

    // metaRef is the partition reference meta blocks are named with: 0 for the physical map, else
    // 1 for the second map that finish() records. Other layouts start data at block 400, past the
    // metadata extents (100 to 163, 300 to 331) and the mirror extent (200 to 263). The file set
    // takes the first meta block, so fileSetBlock is 0 in every layout.
    explicit DiscBuilder(Layout kind) : layout(kind) {
        metaRef = layout == Layout::Physical ? 0 : 1;
        nextData = layout == Layout::Physical ? 0 : 400;
        fileSetBlock = allocMeta(1);
    }

    bool metadata() const { return layout == Layout::Metadata || layout == Layout::MetadataTwoExtents; }
    bool virtualLayout() const { return layout == Layout::Virtual || layout == Layout::VirtualLongVat; }

    // A physical layout draws meta and data blocks from one counter, so they interleave. Otherwise
    // meta blocks count from 0 on their own and virtual block v gets VAT entry 2000 - 3v, so
    // blocks 0, 1, 2 map to 2000, 1997, 1994; metadata layouts fill the vector too, though only
    // virtual ones read it.
    uint32_t allocMeta(uint32_t count) {
        if (layout == Layout::Physical) {
            return allocData(count);
        }
        uint32_t first = nextMeta;
        nextMeta += count;
        for (uint32_t v = first; v < nextMeta; ++v) {
            // Virtual blocks are laid out of order, so a run of them is never one run of sectors.
            vat.push_back(2000 - v * 3);
        }
        return first;
    }
    uint32_t allocData(uint32_t count) {
        uint32_t first = nextData;
        nextData += count;
        return first;
    }
    // A virtual block maps through its VAT entry, and vat.at throws for a block never allocated.
    // With two metadata extents, blocks from 32 on go to the second: block 33 is sector 300 + 300
    // + 1 = 601, while block 5 is 300 + 100 + 5 = 405.
    uint32_t metaSector(uint32_t block) const {
        if (layout == Layout::Physical) {
            return kPartitionStart + block;
        }
        if (virtualLayout()) {
            return kPartitionStart + vat.at(block);
        }
        if (layout == Layout::MetadataTwoExtents && block >= kMetadataExtentBlocks) {
            return kPartitionStart + kMetadataExtentB + block - kMetadataExtentBlocks;
        }
        return kPartitionStart + kMetadataExtentA + block;
    }
    uint32_t dataSector(uint32_t block) const { return kPartitionStart + block; }
    // Both grow the image when needed, so a pointer from one may not survive the next call.
    uint8_t* meta(uint32_t block) { return image.at(metaSector(block)); }
    uint8_t* data(uint32_t block) { return image.at(dataSector(block)); }

    // The data in consecutive physical blocks; returns the first.
    uint32_t putData(const Bytes& bytes) {
        // Rounds up to whole blocks, e.g. 4097 bytes take 3, and an empty file still takes one
        // block, so every file has a block of its own.
        uint32_t count = uint32_t((bytes.size() + kSector - 1) / kSector);
        uint32_t first = allocData(count == 0 ? 1 : count);
        for (size_t i = 0; i < bytes.size(); ++i) {
            data(first + uint32_t(i / kSector))[i % kSector] = bytes[i];
        }
        return first;
    }
    // A descriptor naming data in the physical partition, in the form the layout's files use.
    Bytes dataAd(uint32_t length, uint32_t block) const {
        return layout == Layout::Physical ? shortAd(length, block) : longAd(length, block, 0);
    }
    uint8_t dataAdType() const { return layout == Layout::Physical ? 0 : 1; }

    uint32_t entry(const EntrySpec& fields) {
        uint32_t block = allocMeta(1);
        writeFileEntry(meta(block), fields);
        return block;
    }
    // The data is placed before the entry is allocated, so in a physical layout the entry's block
    // follows the data's.
    uint32_t file(const Bytes& content, bool extended = false) {
        uint32_t block = putData(content);
        EntrySpec fields;
        fields.extended = extended;
        fields.adType = dataAdType();
        fields.informationLength = content.size();
        fields.area = dataAd(uint32_t(content.size()), block);
        return entry(fields);
    }
    // A directory holding the FIDs (parent entry first), data in consecutive meta blocks.
    uint32_t directory(const std::vector<Bytes>& children, bool extended = false) {
        Bytes all = fid(kFidDirectory | kFidParent, {}, longAd(kSector, 0, metaRef));
        for (const Bytes& c : children) {
            all.insert(all.end(), c.begin(), c.end());
        }
        uint32_t count = uint32_t((all.size() + kSector - 1) / kSector);
        uint32_t first = allocMeta(count);
        for (size_t i = 0; i < all.size(); ++i) {
            meta(first + uint32_t(i / kSector))[i % kSector] = all[i];
        }
        EntrySpec fields;
        fields.extended = extended;
        fields.adType = 0;
        fields.informationLength = all.size();
        fields.area = shortAd(uint32_t(all.size()), first);
        return entry(fields);
    }
    Bytes icb(uint32_t block, uint32_t length = kSector) const { return longAd(length, block, metaRef); }
    Bytes child(const std::string& name, uint32_t block, bool isDirectory = false,
                uint32_t uniqueId = 0) const {
        return fid(isDirectory ? kFidDirectory : 0, name8(name), icb(block), uniqueId);
    }

    // Call once, after every file and directory, with the root entry's block. The partition length
    // is written last, so it covers every sector the metadata file or the VAT adds.
    Bytes finish(uint32_t rootBlock) {
        writeRecognition(image, {"BEA01", metadata() || virtualLayout() ? "NSR03" : "NSR02", "TEA01"});
        writeAnchor(image, 32, 4);
        writePartition(image, 32, 0, kPartitionStart);
        std::vector<Bytes> maps{type1Map(0)};
        if (metadata()) {
            maps.push_back(
                type2Map("*UDF Metadata Partition", 0, kMetadataFileEntry, mirror ? kMirrorFileEntry : 0));
        } else if (virtualLayout()) {
            maps.push_back(type2Map("*UDF Virtual Partition", 0));
        }
        writeLogicalVolume(image, 33, longAd(kSector, fileSetBlock, metaRef), maps);
        writeTag(image.at(34), 8);
        uint8_t* fsd = meta(fileSetBlock);
        writeTag(fsd, 256);
        std::memcpy(fsd + 400, icb(rootBlock).data(), 16);
        if (metadata()) {
            writeMetadataFile();
        }
        if (virtualLayout()) {
            writeVat();
        }
        // The partition ends where the image does, as a writer records it.
        put32(image.at(32) + 192, image.sectors() - kPartitionStart);
        // Returns a copy of the image; the builder keeps its own.
        return image.bytes;
    }

    Layout layout;
    Image image;
    uint16_t metaRef = 0;
    uint32_t nextMeta = 0;
    uint32_t nextData = 0;
    uint32_t fileSetBlock = 0;
    // Indexed by virtual block; each entry is the partition block that holds it.
    std::vector<uint32_t> vat;
    // Bytes before the first VAT entry; the table's first 16 bits record the same number.
    uint32_t vatHeaderLength = 152;
    // Set before finish() to get a mirror file.
    bool mirror = false;

  private:
    // Both layouts describe 64 blocks, as one extent at 100 or two 32-block extents at 100 and
    // 300. Touching sector 632 makes the image reach past the second extent even when no meta
    // block was written there. The mirror reuses the fields but names one 64-block extent at 200,
    // and each block is copied through meta(), so the copy follows the metadata file's mapping.
    void writeMetadataFile() {
        EntrySpec fields;
        fields.adType = 0;
        if (layout == Layout::Metadata) {
            fields.area = shortAd(kMetadataExtentBlocks * 2 * kSector, kMetadataExtentA);
        } else {
            fields.area = cat({shortAd(kMetadataExtentBlocks * kSector, kMetadataExtentA),
                             shortAd(kMetadataExtentBlocks * kSector, kMetadataExtentB)});
        }
        fields.informationLength = kMetadataExtentBlocks * 2 * kSector;
        writeFileEntry(image.at(kPartitionStart + kMetadataFileEntry), fields);
        image.at(kPartitionStart + kMetadataExtentB + kMetadataExtentBlocks);
        if (!mirror) {
            return;
        }
        fields.area = shortAd(kMetadataExtentBlocks * 2 * kSector, kMirrorExtent);
        writeFileEntry(image.at(kPartitionStart + kMirrorFileEntry), fields);
        for (uint32_t block = 0; block < 2 * kMetadataExtentBlocks; ++block) {
            uint8_t* to = image.at(kPartitionStart + kMirrorExtent + block);  // grows the image first
            std::memcpy(to, meta(block), kSector);
        }
    }
    // A 152-byte header and three virtual blocks make a 164-byte table, stored in physical data
    // blocks.
    void writeVat() {
        Bytes table(vatHeaderLength, 0);
        put16(&table[0], uint16_t(vatHeaderLength));
        for (uint32_t entry : vat) {
            uint8_t b[4];
            put32(b, entry);
            table.insert(table.end(), b, b + 4);
        }
        uint32_t block = putData(table);
        EntrySpec fields;
        fields.informationLength = table.size();
        if (layout == Layout::VirtualLongVat) {
            fields.adType = 1;
            fields.area = longAd(uint32_t(table.size()), block, 0);
        } else {
            fields.adType = 0;
            fields.area = shortAd(uint32_t(table.size()), block);
        }
        // The VAT's entry is the last sector of the image, with the VAT's file type in its ICB tag.
        uint32_t last = image.sectors() > 2100 ? image.sectors() : 2100;
        writeFileEntry(image.at(last), fields);
        image.at(last)[16 + 11] = 248;
    }
};

// A volume over the bytes with its arena made but nothing mounted, for tests of single layers.
inline FakeDevice* attach(UdfVolume& volume, const Bytes& bytes) {
    FakeDevice* device = new FakeDevice(bytes);
    volume.image = device;
    volume.arena->arena = createArena(0x100000);
    return device;
}

// The volume is returned even when opening fails, with *mounted telling which; `device`, when
// given, receives the device handed to openDevice.
inline std::unique_ptr<UdfVolume> mountBytes(const Bytes& bytes, bool* mounted,
                                             FakeDevice** device = nullptr) {
    std::unique_ptr<UdfVolume> volume(new UdfVolume());
    FakeDevice* memory = new FakeDevice(bytes);
    if (device != nullptr) {
        *device = memory;
    }
    *mounted = volume->openDevice(memory);
    return volume;
}

// Names in sibling order joined by commas, "a,b" for two children, empty when there are none.
inline std::string childNames(const DirectoryNode* directory) {
    std::string out;
    for (const DirectoryNode* c = directory->firstChild; c != nullptr; c = c->nextSibling) {
        out += out.empty() ? "" : ",";
        out += c->name;
    }
    return out;
}

// The i >> 11 term steps once per 2048 bytes, so equal offsets in different sectors differ: with
// seed 1, byte 0 is 1 and byte 2048 is 2 (1 + 14336 + 1, mod 256).
inline Bytes pattern(size_t size, uint8_t seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) {
        b[i] = uint8_t(seed + i * 7 + (i >> 11));
    }
    return b;
}

}  // namespace udftest
