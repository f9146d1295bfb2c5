// The image's size against the end of what its file system claims: partitions as their descriptors give
// them, the VAT's entry on a write-once volume whatever its partition says, and an image that holds less.
#include <gtest/gtest.h>

#include <functional>

#include "image_builder.h"
#include "udf/file_read.h"

namespace {

using namespace udftest;

constexpr uint32_t kPartitionDescriptor = 32;
constexpr uint32_t kTerminator = 34;

// A small volume of each layout whose partition ends where the image does, as the builder records it.
struct SizedDisc {
    Image image;
    explicit SizedDisc(Layout layout) {
        DiscBuilder b(layout);
        uint32_t clip = b.file(pattern(5000, 1));
        uint32_t stream = b.directory({b.child("00001.m2ts", clip)});
        uint32_t root = b.directory({b.child("STREAM", stream, true)});
        image.bytes = b.finish(root);
    }
    void setPartitionLength(uint32_t length) { put32(image.at(kPartitionDescriptor) + 192, length); }
    // A second partition descriptor in the sequence, in place of its terminator; no map names it.
    void addPartition(uint32_t start, uint32_t length) {
        writePartition(image, kTerminator, 1, start, length);
        writeTag(image.at(kTerminator + 1), 8);
    }
};

TEST(ImageSize, FileSystemEndIsTheFurthestPartitionOrOnWriteOnceTheVatEntry) {
    const uint32_t start = DiscBuilder::kPartitionStart;
    const struct {
        const char* what;
        Layout layout;
        // Changes the disc; gives the end its file system claims, from the image's sectors as they are then.
        std::function<uint64_t(SizedDisc&)> change;
    } cases[] = {
        {"physical, intact", Layout::Physical, [](SizedDisc& d) { return uint64_t(d.image.sectors()); }},
        {"metadata, intact", Layout::Metadata, [](SizedDisc& d) { return uint64_t(d.image.sectors()); }},
        {"virtual, intact", Layout::Virtual, [](SizedDisc& d) { return uint64_t(d.image.sectors()); }},
        {"partition past the image", Layout::Physical,
         [&](SizedDisc& d) {
             d.setPartitionLength(d.image.sectors() - start + 1000);
             return uint64_t(d.image.sectors()) + 1000;
         }},
        {"partition ending before the image", Layout::Metadata,
         [&](SizedDisc& d) {
             d.setPartitionLength(d.image.sectors() - start - 7);
             return uint64_t(d.image.sectors()) - 7;
         }},
        {"a second partition ending further", Layout::Physical,
         [](SizedDisc& d) {
             d.addPartition(5000, 70000);
             return uint64_t(75000);
         }},
        {"a second partition ending before the first", Layout::Physical,
         [](SizedDisc& d) {
             d.addPartition(1, 2);
             return uint64_t(d.image.sectors());
         }},
        {"a partition at the top of 32 bits", Layout::Metadata,
         [](SizedDisc& d) {
             d.addPartition(UINT32_MAX, UINT32_MAX);
             return uint64_t(UINT32_MAX) * 2;
         }},
        {"write-once, partition shorter than what was recorded", Layout::Virtual,
         [](SizedDisc& d) {
             d.setPartitionLength(10);
             return uint64_t(d.image.sectors());
         }},
        {"write-once, VAT entry before a padded end", Layout::Virtual,
         [](SizedDisc& d) {
             uint32_t vatEntry = d.image.sectors() - 1;
             d.setPartitionLength(10);
             d.image.at(vatEntry + 12);
             return uint64_t(vatEntry) + 1;
         }},
        // A write-once volume's partition spans the disc it was formatted for, recorded or not: its recorded
        // part ends with the VAT's entry (a real formatter's BD-R volume of 320 sectors gives 65,248).
        {"write-once, partition past the image", Layout::Virtual,
         [&](SizedDisc& d) {
             d.setPartitionLength(d.image.sectors() - start + 5);
             return uint64_t(d.image.sectors());
         }},
        {"write-once, partition of a whole disc", Layout::Virtual,
         [](SizedDisc& d) {
             d.setPartitionLength(12219392);
             return uint64_t(d.image.sectors());
         }},
        {"write-once, partition past a padded end", Layout::Virtual,
         [](SizedDisc& d) {
             uint32_t vatEntry = d.image.sectors() - 1;
             d.setPartitionLength(12219392);
             d.image.at(vatEntry + 40);
             return uint64_t(vatEntry) + 1;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SizedDisc disc(c.layout);
        uint64_t claimed = c.change(disc);
        UdfVolume volume;
        ASSERT_TRUE(volume.openDevice(new FakeDevice(disc.image.bytes)));
        EXPECT_EQ(volume.notes.imageSectors, disc.image.sectors());
        EXPECT_EQ(volume.notes.fileSystemSectors, claimed);
        EXPECT_NE(findNode(&volume, nullptr, "STREAM/00001.m2ts"), nullptr);
    }
}

TEST(ImageSize, ImageCutShortHoldsLessThanItsFileSystemClaims) {
    // A physical volume whose last 20 sectors are the clip's data, everything else before them.
    DiscBuilder b(Layout::Physical);
    const uint32_t kClipBytes = 19 * kSector + 1088;
    uint32_t entry = b.allocMeta(1);
    uint32_t root = b.directory({b.child("clip.m2ts", entry)});
    uint32_t data = b.putData(pattern(kClipBytes, 2));
    EntrySpec fields;
    fields.informationLength = kClipBytes;
    fields.area = shortAd(kClipBytes, data);
    writeFileEntry(b.meta(entry), fields);
    Bytes whole = b.finish(root);
    const uint32_t sectors = uint32_t(whole.size() / kSector);
    ASSERT_EQ(b.dataSector(data) + 20, sectors);

    for (uint32_t missing : {0u, 1u, 5u, 19u}) {
        SCOPED_TRACE(missing);
        // The image as a ripper that stopped early leaves it, and one that stopped part way into a sector.
        for (size_t partial : {size_t(0), size_t(700)}) {
            if (missing == 0 && partial != 0) {
                continue;
            }
            Bytes cut(whole.begin(), whole.begin() + ptrdiff_t(size_t(sectors - missing) * kSector + partial));
            UdfVolume volume;
            ASSERT_TRUE(volume.openDevice(new FakeDevice(cut)));
            EXPECT_EQ(volume.notes.imageSectors, sectors - missing);
            EXPECT_EQ(volume.notes.fileSystemSectors, sectors);
            DirectoryNode* clip = findNode(&volume, nullptr, "clip.m2ts");
            ASSERT_NE(clip, nullptr);
            Bytes read(kClipBytes);
            uint32_t got = 0;
            readFileRange(&volume, clip, 0, read.data(), kClipBytes, &got, 0);
            EXPECT_EQ(got, missing == 0 ? kClipBytes : (20 - missing) * kSector);
        }
    }
}

TEST(ImageSize, FiguresStayZeroWhenTheMountFails) {
    SizedDisc disc(Layout::Physical);
    std::memset(disc.image.at(256), 0, kSector);
    UdfVolume volume;
    ASSERT_FALSE(volume.openDevice(new FakeDevice(disc.image.bytes)));
    EXPECT_EQ(volume.notes.imageSectors, 0u);
    EXPECT_EQ(volume.notes.fileSystemSectors, 0u);
}

}  // namespace
