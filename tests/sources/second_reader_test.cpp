// A second reader of a clip reads what the first reads, on its own thread while the first reads the same
// clip: on a folder and on every image layout, through extents split small, continuation areas and data kept
// inside the file entry.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sources/folder_source.h"
#include "sources/image_source.h"
#include "tests/support/fake_device.h"
#include "tests/support/test_support.h"
#include "tools/udf_image_writer.h"

using testsupport::TempDir;

namespace {

SampleDisc twoLargeClipsAndASmallOne() {
    SampleDisc disc;
    disc.seed = 9;
    disc.clips = {{"00001.m2ts", 21 * kSampleUnit + 1000, 0, 0, true, {}},
                  {"00002.m2ts", 9 * kSampleUnit, 0, 0, true, {}},
                  {"00003.m2ts", 600, 0, 0, true, {}}};
    return disc;
}

void writeImage(const std::string& folder, const std::string& image, const UdfImageOptions& options) {
    std::string error;
    ASSERT_TRUE(writeUdfImage(folder, image, options, &error)) << error;
}

// Mounts the source and lists its clips, the three of the sample disc.
void mountAndList(DiscSource* source, std::vector<ClipFile>* clips) {
    ASSERT_TRUE(source->mount()) << source->path();
    DiscDamage damage;
    ASSERT_TRUE(source->listClips(clips, &damage)) << source->path();
    ASSERT_EQ(clips->size(), 3u) << source->path();
}

// Reads every other pair of units of the clip through `reader`, starting at pair `parity`, then its tail, and
// says where any of it differs from `bytes`.
std::string readPairs(ClipSource* reader, const std::vector<uint8_t>& bytes, unsigned parity) {
    std::string failures;
    const uint64_t units = bytes.size() / kSampleUnit;
    std::vector<uint8_t> buffer(2 * kSampleUnit);
    for (uint64_t first = 2 * parity; first < units; first += 4) {
        const uint32_t count = units - first < 2 ? 1 : 2;
        if (reader->readUnits(first, count, buffer.data()) != count ||
            std::memcmp(buffer.data(), bytes.data() + first * kSampleUnit, count * kSampleUnit) != 0) {
            failures += "units from " + std::to_string(first) + "; ";
        }
    }
    const uint32_t tail = uint32_t(bytes.size() % kSampleUnit);
    if (tail != 0) {
        const uint64_t offset = units * kSampleUnit;
        if (!reader->readTail(offset, tail, buffer.data()) ||
            std::memcmp(buffer.data(), bytes.data() + offset, tail) != 0) {
            failures += "tail; ";
        }
    }
    return failures;
}

// Every clip read by its first and its second reader at once, each taking every other pair of units.
void readEveryClipTwice(DiscSource* source, const std::string& folder, const std::string& label) {
    std::vector<ClipFile> clips;
    ASSERT_NO_FATAL_FAILURE(mountAndList(source, &clips)) << label;
    for (const ClipFile& clip : clips) {
        const std::vector<uint8_t> bytes = testsupport::readFile(folder + "/BDMV/STREAM/" + clip.name);
        std::unique_ptr<ClipSource> first = source->openClip(clip.listIndex);
        std::unique_ptr<ClipSource> second = source->openParallelClip(clip.listIndex);
        ASSERT_TRUE(second) << label << " " << clip.name;
        ASSERT_TRUE(first->open()) << label << " " << clip.name;
        ASSERT_TRUE(second->open()) << label << " " << clip.name;
        std::string secondFailures;
        std::thread other([&] { secondFailures = readPairs(second.get(), bytes, 1); });
        const std::string firstFailures = readPairs(first.get(), bytes, 0);
        other.join();
        EXPECT_EQ(firstFailures, "") << label << " " << clip.name;
        EXPECT_EQ(secondFailures, "") << label << " " << clip.name;
        EXPECT_EQ(second->currentSize(), bytes.size()) << label << " " << clip.name;
        EXPECT_EQ(second->cacheReason(), first->cacheReason()) << label << " " << clip.name;
        second->close();
        first->close();
    }
}

}  // namespace

TEST(SecondReader, ReadsWhatTheFirstReadsAtTheSameTime) {
    TempDir dir;
    const std::string folder = dir.sub("disc");
    testsupport::makeDisc(folder, twoLargeClipsAndASmallOne());
    readEveryClipTwice(makeFolderSource(folder.c_str()).get(), folder, "folder");

    UdfImageOptions split;
    split.extendedFileEntries = true;
    split.longAllocationDescriptors = true;
    split.maxExtentBytes = 5 * 2048;
    UdfImageOptions continued;
    continued.metadataTwoExtents = true;
    continued.continuationArea = true;
    continued.embedSmallFiles = true;
    continued.maxExtentBytes = 64 * 2048;
    UdfImageOptions physical;
    physical.layout = UdfLayout::Physical102;
    UdfImageOptions virtualLayout;
    virtualLayout.layout = UdfLayout::Virtual201;
    virtualLayout.embedSmallFiles = true;
    const struct {
        const char* label;
        UdfImageOptions options;
    } layouts[] = {{"metadata 2.50", {}},
                   {"split extents", split},
                   {"continuation areas, embedded data", continued},
                   {"physical 1.02", physical},
                   {"virtual 2.01", virtualLayout}};
    for (const auto& layout : layouts) {
        const std::string image = dir.sub("disc.img");
        ASSERT_NO_FATAL_FAILURE(writeImage(folder, image, layout.options)) << layout.label;
        readEveryClipTwice(makeImageSource(image.c_str()).get(), folder, layout.label);
    }
}

// Reads through the system's cache keep one reader, whose sequence the system reads ahead for; so does a
// device handed over already open, which cannot be opened again.
TEST(SecondReader, NoneThroughTheCacheOrForADeviceHandedOver) {
    TempDir dir;
    const std::string folder = dir.sub("disc");
    testsupport::makeDisc(folder, twoLargeClipsAndASmallOne());
    const std::string image = dir.sub("disc.img");
    ASSERT_NO_FATAL_FAILURE(writeImage(folder, image, {}));

    std::unique_ptr<DiscSource> sources[] = {
        makeFolderSource(folder.c_str(), true), makeImageSource(image.c_str(), true),
        makeImageSource(new FakeDevice(testsupport::readFile(image)), "device")};
    for (std::unique_ptr<DiscSource>& source : sources) {
        std::vector<ClipFile> clips;
        ASSERT_NO_FATAL_FAILURE(mountAndList(source.get(), &clips));
        EXPECT_TRUE(source->openClip(0)->open());
        EXPECT_FALSE(source->openParallelClip(0)) << source->path();
    }
}

// An image opened again must still be the one mounted: one that grew since gives no second reader, so nothing
// is read with the mounted volume's extents from another file. Windows refuses to change an image open for
// reading at all, which keeps it the one mounted.
TEST(SecondReader, NotFromAnImageThatChangedSinceTheMount) {
    TempDir dir;
    const std::string folder = dir.sub("disc");
    testsupport::makeDisc(folder, twoLargeClipsAndASmallOne());
    const std::string image = dir.sub("disc.img");
    ASSERT_NO_FATAL_FAILURE(writeImage(folder, image, {}));
    std::unique_ptr<DiscSource> source = makeImageSource(image.c_str());
    std::vector<ClipFile> clips;
    ASSERT_NO_FATAL_FAILURE(mountAndList(source.get(), &clips));
    std::unique_ptr<ClipSource> before = source->openParallelClip(0);
    ASSERT_TRUE(before && before->open());

    std::vector<uint8_t> grown = testsupport::readFile(image);
    grown.resize(grown.size() + 16 * 2048);
    bool changed = false;
    {
        std::ofstream out(image, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(grown.data()), static_cast<std::streamsize>(grown.size()));
        changed = out.good();
    }
    std::unique_ptr<ClipSource> after = source->openParallelClip(0);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->open(), !changed);
    if (changed) {
        EXPECT_EQ(testsupport::readFile(image).size(), grown.size());
    }
}
