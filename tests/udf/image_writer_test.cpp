// Whole images from the sample-disc maker's UDF writer, mounted from real files (or from memory, to lose a
// sector) and compared with their folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "image_builder.h"
#include "tests/support/test_support.h"
#include "tools/udf_image_writer.h"
#include "udf/file_read.h"
#include "udf/udf_volume.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using udftest::Bytes;
using udftest::pattern;

// A folder with the disc layout, a clip of several hash units, small files and awkward names.
void makeFolder(const fs::path& root) {
    fs::create_directories(root / "AACS");
    fs::create_directories(root / "BDMV" / "STREAM");
    fs::create_directories(root / "BDMV" / "PLAYLIST" / "deep" / "er");
    testsupport::writeFile(root / "AACS" / "Content000.cer", pattern(1000, 1));
    testsupport::writeFile(root / "AACS" / "ContentHash000.tbl", pattern(96, 2));
    // Three full 0x30000-byte hash units plus a 6,221-byte tail, so the unit loop in compareTree
    // ends on a short unit of 6,221 bytes.
    testsupport::writeFile(root / "BDMV" / "STREAM" / "00001.m2ts", pattern(3 * 0x30000 + 6144 + 77, 3));
    // Exactly two units, so the unit loop gets no short unit from this file and stops only when a
    // call past the end fails or returns fewer bytes.
    testsupport::writeFile(root / "BDMV" / "STREAM" / "00002.m2ts", pattern(2 * 0x30000, 4));
    testsupport::writeFile(root / "BDMV" / "PLAYLIST" / "deep" / "er" / "x.mpls", pattern(5, 5));
    // An empty file is checked by size only, since compareTree skips reading files with no bytes.
    testsupport::writeFile(root / "BDMV" / "PLAYLIST" / "empty.bin", {});
    // é is U+00E9, at or below U+00FF, so readerName turns this name into single bytes.
    testsupport::writeFile(root / fs::u8path("caf\xc3\xa9.txt"), pattern(30, 6));
    // The euro sign is above U+00FF, so readerName keeps this whole name as UTF-8, é included.
    testsupport::writeFile(root / fs::u8path("\xe2\x82\xac-\xc3\xa9.txt"), pattern(40, 7));
}

// The name the reader stores for a host (UTF-8) name: 8-bit names as single bytes, wide ones as UTF-8.
std::string readerName(const std::string& utf8) {
    std::string latin;
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            latin += char(c);
        } else if ((c & 0xE0) == 0xC0 && (c & 0x1F) <= 3) {
            // Consumes the continuation byte as well, so the loop's own increment moves past both
            // bytes.
            latin += char(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        } else {
            return utf8;  // a character above U+00FF: the whole name stays UTF-8
        }
    }
    return latin;
}

void compareTree(UdfVolume* volume, const DirectoryNode* directory, const fs::path& folder,
                 std::string* trail) {
    // Children are keyed by name, so an image listing a name twice fails the emplace and is
    // reported.
    std::map<std::string, const DirectoryNode*> children;
    for (const DirectoryNode* c = directory->firstChild; c != nullptr; c = c->nextSibling) {
        EXPECT_TRUE(children.emplace(c->name, c).second) << "twice: " << c->name;
    }
    size_t onDisk = 0;
    // Each host entry must have a child of the same stored name. onDisk is checked against the
    // map's size at the end, which catches image entries that the folder lacks.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        ++onDisk;
        std::string name = readerName(entry.path().filename().u8string());
        auto found = children.find(name);
        ASSERT_NE(found, children.end()) << "missing " << entry.path();
        const DirectoryNode* node = found->second;
        *trail += name + ";";
        if (entry.is_directory()) {
            ASSERT_EQ(node->isDirectory, 1) << name;
            compareTree(volume, node, entry.path(), trail);
            continue;
        }
        Bytes expected = testsupport::readFile(entry.path());
        ASSERT_EQ(node->isDirectory, 0) << name;
        ASSERT_EQ(node->size, expected.size()) << name;
        if (expected.empty()) {
            continue;
        }
        uint32_t size = 0;
        // readWholeFile hands back a heap buffer, which heapFree releases once compared.
        uint8_t* whole = readWholeFile(volume, node, &size);
        ASSERT_NE(whole, nullptr) << name;
        EXPECT_TRUE(Bytes(whole, whole + size) == expected) << name;
        heapFree(whole);
        // The way the image run reads clips: one hash unit at a time until a short unit.
        Bytes units;
        std::vector<uint8_t> unit(0x30000);
        uint32_t got = 0;
        // The offset advances by what each call delivered. The loop ends when readFileRange
        // returns false or a unit comes back short. For 00001.m2ts that gives units of 0x30000,
        // 0x30000, 0x30000 and 6,221 bytes.
        for (uint64_t at = 0; readFileRange(volume, node, at, unit.data(), 0x30000, &got, 0); at += got) {
            units.insert(units.end(), unit.begin(), unit.begin() + got);
            if (got != 0x30000) {
                break;
            }
        }
        EXPECT_TRUE(units == expected) << name;
    }
    // Counts the image's children against the folder's entries, so an extra entry in the image
    // fails here.
    EXPECT_EQ(children.size(), onDisk) << folder;
}

TEST(ImageWriterImages, EveryLayoutAndOptionMountsAndMatchesItsFolder) {
    TempDir dir;
    fs::path folder = dir.path() / "disc";
    makeFolder(folder);
    // Builds options for a layout, then lets the case's tweak set its extra flags.
    auto options = [](UdfLayout layout, auto tweak) {
        UdfImageOptions o;
        o.layout = layout;
        tweak(o);
        return o;
    };
    const struct {
        const char* what;
        UdfImageOptions options;
        // Whether the mounted volume keeps a metadata cache in memory. These cases expect one only
        // for the 2.50 metadata layout with its metadata file in one extent.
        bool cached;
    } cases[] = {
        {"metadata 2.50", options(UdfLayout::Metadata250, [](UdfImageOptions&) {}), true},
        {"metadata in two extents",
         options(UdfLayout::Metadata250, [](UdfImageOptions& o) { o.metadataTwoExtents = true; }), false},
        {"extended entries",
         options(UdfLayout::Metadata250, [](UdfImageOptions& o) { o.extendedFileEntries = true; }), true},
        {"long descriptors",
         options(UdfLayout::Metadata250, [](UdfImageOptions& o) { o.longAllocationDescriptors = true; }),
         true},
        {"embedded", options(UdfLayout::Metadata250, [](UdfImageOptions& o) { o.embedSmallFiles = true; }),
         true},
        {"continuation",
         options(UdfLayout::Metadata250,
                 [](UdfImageOptions& o) {
                     o.continuationArea = true;
                     // Capping extents at 8,192 bytes splits the larger files into many extents,
                     // with the continuation area switched on.
                     o.maxExtentBytes = 8192;
                 }),
         true},
        {"deleted entries",
         options(UdfLayout::Metadata250, [](UdfImageOptions& o) { o.addDeletedEntries = true; }), true},
        {"physical 1.02", options(UdfLayout::Physical102, [](UdfImageOptions&) {}), false},
        {"physical, everything",
         options(UdfLayout::Physical102,
                 [](UdfImageOptions& o) {
                     o.extendedFileEntries = true;
                     o.embedSmallFiles = true;
                     o.continuationArea = true;
                     o.maxExtentBytes = 4096;
                     o.addDeletedEntries = true;
                 }),
         false},
        {"virtual 2.01", options(UdfLayout::Virtual201, [](UdfImageOptions&) {}), false},
        {"virtual, long descriptors",
         options(UdfLayout::Virtual201,
                 [](UdfImageOptions& o) {
                     o.longAllocationDescriptors = true;
                     o.embedSmallFiles = true;
                 }),
         false},
    };
    std::string reference;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes its own image, named after the case.
        std::string image = dir.sub(std::string(c.what) + ".iso");
        std::string error;
        ASSERT_TRUE(writeUdfImage(folder.string(), image, c.options, &error)) << error;
        UdfVolume volume;
        ASSERT_TRUE(volume.open(image.c_str()));
        EXPECT_EQ(volume.metadataCache != nullptr, c.cached);
        // An intact image is never read through the metadata mirror.
        EXPECT_FALSE(volume.notes.metadataMirror);
        ASSERT_NE(findNode(&volume, nullptr, "AACS/"), nullptr);
        ASSERT_NE(findNode(&volume, nullptr, "BDMV/STREAM/"), nullptr);
        std::string trail;
        compareTree(&volume, volume.root, folder, &trail);
        // The first case's trail becomes the reference. Every later layout and option must list
        // the same names in the same order.
        if (reference.empty()) {
            reference = trail;
        }
        EXPECT_EQ(trail, reference);
    }
}

// Files of the tree whose data does not arrive whole.
uint32_t filesReadingShort(UdfVolume* volume, const DirectoryNode* directory) {
    uint32_t count = 0;
    for (const DirectoryNode* c = directory->firstChild; c != nullptr; c = c->nextSibling) {
        if (c->isDirectory) {
            count += filesReadingShort(volume, c);
            continue;
        }
        // A zero-length file gets an empty buffer; it reads 0 of 0 bytes and is not counted.
        std::vector<uint8_t> data(size_t(c->size));
        uint32_t got = 0;
        readFileRange(volume, c, 0, data.data(), uint32_t(c->size), &got, 0);
        count += got != c->size ? 1 : 0;
    }
    return count;
}

TEST(ImageWriterImages, ImageSizeAgainstWhatTheFileSystemClaims) {
    TempDir dir;
    fs::path folder = dir.path() / "disc";
    makeFolder(folder);
    for (UdfLayout layout : {UdfLayout::Metadata250, UdfLayout::Physical102, UdfLayout::Virtual201}) {
        SCOPED_TRACE(int(layout));
        UdfImageOptions o;
        o.layout = layout;
        std::string image = dir.sub("whole.iso");
        ASSERT_TRUE(writeUdfImage(folder.string(), image, o, nullptr));
        // Whole 2,048-byte sectors of the written file, which imageSectors must equal.
        const uint64_t sectors = fs::file_size(image) / 2048;
        uint64_t claimed = 0;
        {
            UdfVolume volume;
            ASSERT_TRUE(volume.open(image.c_str()));
            EXPECT_EQ(volume.notes.imageSectors, sectors);
            EXPECT_LE(volume.notes.fileSystemSectors, sectors);
            // A write-once volume is recorded up to its last sector, the VAT's entry.
            if (layout == UdfLayout::Virtual201) {
                // On Virtual201 the claimed end and the image end coincide, because the claim
                // stops at the VAT's entry in the last sector.
                EXPECT_EQ(volume.notes.fileSystemSectors, sectors);
            }
            EXPECT_EQ(filesReadingShort(&volume, volume.root), 0u);
            claimed = volume.notes.fileSystemSectors;
        }
        // Truncated into the partition's last sectors (part of a sector left over): the volume still mounts
        // from its first anchor and claims what it did, and the file whose data lay there reads short, so
        // the claimed end is no further than the data. A write-once volume cut so does not mount at all: its
        // VAT's entry is gone.
        for (uint64_t keep : {claimed - 1, claimed - 4}) {
            SCOPED_TRACE(keep);
            // A file of its own each time: some runtimes cannot copy over a file that exists.
            const std::string cut = dir.sub("cut-" + std::to_string(int(layout)) + "-" + std::to_string(keep) + ".iso");
            std::error_code error;
            fs::copy_file(image, cut, error);
            ASSERT_FALSE(error) << error.message();
            // Truncates the copy to keep whole sectors plus 100 bytes.
            fs::resize_file(cut, keep * 2048 + 100, error);
            ASSERT_FALSE(error) << error.message();
            UdfVolume volume;
            bool mounted = volume.open(cut.c_str());
            ASSERT_EQ(mounted, layout != UdfLayout::Virtual201);
            if (!mounted) {
                EXPECT_EQ(volume.notes.imageSectors, 0u);
                continue;
            }
            EXPECT_EQ(volume.notes.imageSectors, keep);
            // The claim comes from the descriptors, not from the file's length, so it is unchanged
            // after the cut.
            EXPECT_EQ(volume.notes.fileSystemSectors, claimed);
            EXPECT_GE(filesReadingShort(&volume, volume.root), 1u);
        }
    }
}

TEST(ImageWriterImages, MetadataFileLostIsReadFromItsMirror) {
    TempDir dir;
    fs::path folder = dir.path() / "disc";
    makeFolder(folder);
    for (bool twoExtents : {false, true}) {
        SCOPED_TRACE(twoExtents ? "metadata file in two extents" : "in one");
        UdfImageOptions o;
        o.metadataTwoExtents = twoExtents;
        std::string image = dir.sub("disc.iso");
        ASSERT_TRUE(writeUdfImage(folder.string(), image, o, nullptr));
        const Bytes bytes = testsupport::readFile(image);
        // Where the metadata map names the two entries, as the intact image mounts.
        uint32_t entry = 0;
        uint32_t mirror = 0;
        {
            bool mounted = false;
            // Mounts the untouched bytes from memory only to learn where the metadata file's entry
            // and its mirror lie.
            auto intact = udftest::mountBytes(bytes, &mounted);
            ASSERT_TRUE(mounted);
            EXPECT_FALSE(intact->notes.metadataMirror);
            // Map 1 is expected to be the metadata map, the second of two.
            ASSERT_EQ(intact->mapCount, 2u);
            const PartitionMap& map = intact->maps[1];
            ASSERT_EQ(map.kind, PartitionKind::Metadata);
            // Both locations are relative to the partition, so the descriptor's start is added to
            // make them absolute sectors.
            entry = map.descriptor->start + map.metadataFileLocation;
            mirror = map.descriptor->start + map.metadataMirrorLocation;
            ASSERT_NE(entry, mirror);
        }
        for (bool unreadable : {false, true}) {
            SCOPED_TRACE(unreadable ? "entry unreadable" : "entry zero-filled");
            Bytes damaged = bytes;
            if (!unreadable) {
                std::fill_n(damaged.begin() + size_t(entry) * 2048, 2048, uint8_t(0));
            }
            FakeDevice* device = new FakeDevice(damaged);
            if (unreadable) {
                // Only the entry's own sector fails to read; the rest of the image arrives intact.
                device->failFrom(entry, FakeDevice::Fault::Fail, entry + 1);
            }
            UdfVolume volume;
            ASSERT_TRUE(volume.openDevice(device));
            EXPECT_TRUE(volume.notes.metadataMirror);
            EXPECT_EQ(volume.notes.mirrorSector, mirror);
            // Reading through the mirror leaves no damage recorded, and the whole tree still
            // matches the folder.
            EXPECT_EQ(volumeDamageCount(&volume), 0u);
            std::string trail;
            compareTree(&volume, volume.root, folder, &trail);
        }
    }
}

TEST(ImageWriterImages, CutOrDamagedImagesFailWithoutCrashing) {
    TempDir dir;
    fs::path folder = dir.path() / "disc";
    makeFolder(folder);
    for (UdfLayout layout : {UdfLayout::Metadata250, UdfLayout::Physical102, UdfLayout::Virtual201}) {
        UdfImageOptions o;
        o.layout = layout;
        std::string image = dir.sub("whole.iso");
        ASSERT_TRUE(writeUdfImage(folder.string(), image, o, nullptr));
        Bytes bytes = testsupport::readFile(image);
        // Cut at assorted points: every prefix either mounts or is refused, and reads stay in bounds.
        for (size_t sectors : {size_t(25), size_t(26), size_t(257), size_t(300), bytes.size() / 2048 / 2,
                               bytes.size() / 2048 - 1}) {
            // std::min keeps a fixed cut point from running past the end of a smaller image.
            Bytes cut(bytes.begin(), bytes.begin() + std::min(bytes.size(), sectors * 2048));
            std::string path = dir.sub("cut.iso");
            testsupport::writeFile(path, cut);
            UdfVolume volume;
            bool mounted = volume.open(path.c_str());
            // Nothing below the anchor's partition can mount, and a write-once volume whose last
            // sector is no longer the VAT's entry never does.
            if (sectors <= 257 || layout == UdfLayout::Virtual201) {
                EXPECT_FALSE(mounted) << int(layout) << " cut at " << sectors;
            }
            if (mounted) {
                DirectoryNode* clip = findNode(&volume, nullptr, "BDMV/STREAM/00001.m2ts");
                if (clip != nullptr) {
                    uint32_t size = 0;
                    // Reads the whole clip only to exercise bounds on a cut image; the result is
                    // discarded.
                    heapFree(readWholeFile(&volume, clip, &size));
                }
            }
        }
        UdfVolume tooShort;
        // 25 sectors end well before sector 256, where the first anchor lies.
        testsupport::writeFile(dir.sub("short.iso"), Bytes(bytes.begin(), bytes.begin() + 25 * 2048));
        EXPECT_FALSE(tooShort.open(dir.sub("short.iso").c_str()));
    }
}

}  // namespace
