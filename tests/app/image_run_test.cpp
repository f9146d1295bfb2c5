// Whole image runs through the real executable, compared with the same disc as a folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tools/udf_image_writer.h"

using testsupport::maskElapsed;
using testsupport::runTamsel;
using testsupport::TempDir;

namespace fs = std::filesystem;

namespace {

// Builds folder discs with makeDisc and writes them into UDF images with writeUdfImage under
// several layouts and options. It then runs the executable on the images, mostly comparing status
// and output with the folder run of the same disc or with the image's run before it was damaged.
// makeImage wraps the writer in an assertion, and mixedDisc gives a disc with a mismatching clip
// and a clip the table leaves out. le32At and metadataEntries walk the volume descriptors as a
// reader does, finding the sector a test then wipes. Inside a loop the image is written again at
// the same path on each pass.
void makeImage(const std::string& folder, const std::string& image, UdfImageOptions options = {}) {
    std::string error;
    ASSERT_TRUE(writeUdfImage(folder, image, options, &error)) << error;
}

SampleDisc mixedDisc() {
    SampleDisc disc;
    disc.seed = 5;
    // 00002.m2ts is seven and a half units long and mismatches at units 1 and 4; 00004.m2ts, with
    // false, has no entry in the table.
    disc.clips = {{"00001.m2ts", 9 * kSampleUnit, 0, 0, true, {}},
                  {"00002.m2ts", 15 * kSampleUnit / 2, 0, 0, true, {1, 4}},
                  {"00003.m2ts", 300000, 0, 0, true, {}},
                  {"00004.m2ts", 8 * kSampleUnit, 0, 0, false, {}}};
    return disc;
}

// UDF fields are little-endian; at() throws std::out_of_range when the image is too short, which
// fails the test instead of reading past the vector.
uint32_t le32At(const std::vector<uint8_t>& bytes, size_t offset) {
    return uint32_t(bytes.at(offset)) | uint32_t(bytes.at(offset + 1)) << 8 |
           uint32_t(bytes.at(offset + 2)) << 16 | uint32_t(bytes.at(offset + 3)) << 24;
}

// The sectors of a metadata 2.50 image's metadata file entry and its mirror's, found as a reader finds them:
// the anchor at 256 names the main descriptor sequence, whose partition descriptor gives the partition's
// start (at 188) and whose logical volume descriptor's second map (after the 6-byte type 1 map at 440) the
// two entries' blocks in it (at 40 and 44).
void metadataEntries(const std::vector<uint8_t>& image, uint32_t* entry, uint32_t* mirror) {
    // The anchor at sector 256 holds the main sequence's extent, its location being the 32-bit
    // field at byte 20, after the 16-byte tag and the 4-byte length.
    const size_t sequence = size_t(le32At(image, 256 * 2048 + 20)) * 2048;
    uint32_t start = 0;
    size_t map = 0;
    // Sixteen sectors of the sequence are scanned, and a later descriptor of either kind replaces
    // what an earlier one gave.
    for (size_t at = sequence; at < sequence + 16 * 2048; at += 2048) {
        const uint32_t tag = image.at(at) | image.at(at + 1) << 8;
        if (tag == 5) start = le32At(image, at + 188);
        if (tag == 6) map = at + 440 + 6;
    }
    // Without a logical volume descriptor map stays 0, and the fatal assertion returns from this
    // helper, which the caller catches with ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(map, 0u);
    ASSERT_EQ(image.at(map), 2);
    *entry = start + le32At(image, map + 40);
    *mirror = start + le32At(image, map + 44);
}

}  // namespace

TEST(ImageRun, MetadataFileLostIsReadThroughItsMirror) {
    TempDir dir;
    SampleDisc disc;
    disc.clips = {{"00001.m2ts", 9 * kSampleUnit, 0, 0, true, {}},
                  {"00002.m2ts", 8 * kSampleUnit + 5000, 0, 0, true, {}}};
    testsupport::makeDisc(dir.sub("disc"), disc);
    for (bool twoExtents : {false, true}) {
        SCOPED_TRACE(twoExtents ? "metadata file in two extents" : "in one");
        UdfImageOptions options;
        options.metadataTwoExtents = twoExtents;
        const std::string image = dir.sub("disc.img");
        makeImage(dir.sub("disc"), image, options);
        // The intact image's plain, -j and -q runs are kept as the references that the damaged
        // image's runs must reproduce.
        const auto intact = runTamsel({"-nologo", image});
        ASSERT_EQ(intact.status, 0);
        ASSERT_NE(intact.output.find("Content hash      : match\n"), std::string::npos) << intact.output;
        const auto intactJson = runTamsel({"-j", image});
        const auto intactQuiet = runTamsel({"-q", image});

        std::vector<uint8_t> bytes = testsupport::readFile(image);
        uint32_t entry = 0;
        uint32_t mirror = 0;
        ASSERT_NO_FATAL_FAILURE(metadataEntries(bytes, &entry, &mirror));
        ASSERT_NE(entry, mirror);
        // Only the main entry's 2048 bytes are cleared; the mirror, checked above to lie at
        // another sector, keeps its copy.
        std::fill_n(bytes.begin() + size_t(entry) * 2048, 2048, uint8_t(0));
        testsupport::writeFile(image, bytes);

        // The same run, after one plain line that says where the mirror's entry lies; not with -q.
        const std::string note =
            "Metadata file unreadable; using its mirror at sector " + std::to_string(mirror) + "\n";
        const auto r = runTamsel({"-nologo", image});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(maskElapsed(r.output), note + maskElapsed(intact.output));
        const auto json = runTamsel({"-j", image});
        EXPECT_EQ(json.status, 0);
        // In the JSON report the note is a line of its own, of type note with the mirror's sector,
        // ahead of the intact report.
        EXPECT_EQ(maskElapsed(json.output),
                  "{\"type\":\"note\",\"what\":\"metadata-mirror\",\"sector\":" + std::to_string(mirror) +
                      "}\n" + maskElapsed(intactJson.output));
        const auto quiet = runTamsel({"-q", image});
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(maskElapsed(quiet.output), maskElapsed(intactQuiet.output));
    }
}

TEST(ImageRun, PrintsWhatTheFolderRunPrintsForEveryLayout) {
    TempDir dir;
    testsupport::makeDisc(dir.sub("disc"), mixedDisc());
    // Every layout, physical 1.02 and virtual 2.01 as well as the option sets, must give the
    // folder run's exact status and output.
    const struct {
        const char* label;
        UdfImageOptions options;
    } layouts[] = {
        {"metadata 2.50", {}},
        {"physical 1.02", [] { UdfImageOptions o; o.layout = UdfLayout::Physical102; return o; }()},
        {"virtual 2.01", [] { UdfImageOptions o; o.layout = UdfLayout::Virtual201; return o; }()},
        {"extended entries, long descriptors, split extents", [] {
             UdfImageOptions o;
             o.extendedFileEntries = true;
             o.longAllocationDescriptors = true;
             // Extents are capped at 5 * 2048 bytes, so each clip of several units lies in many
             // extents.
             o.maxExtentBytes = 5 * 2048;
             o.addDeletedEntries = true;
             return o;
         }()},
        {"metadata in two extents, continuation areas", [] {
             UdfImageOptions o;
             o.metadataTwoExtents = true;
             o.continuationArea = true;
             o.embedSmallFiles = true;
             o.maxExtentBytes = 64 * 2048;
             return o;
         }()},
    };
    for (const char* flags : {"-nologo", "-p", "-a"}) {
        // Each flag runs on the folder first, giving the expected output for that flag.
        auto folder = runTamsel({"-nologo", flags, dir.sub("disc")});
        // 00002.m2ts mismatches, 00004.m2ts has no entry in the table.
        ASSERT_EQ(folder.status, 2);
        for (const auto& layout : layouts) {
            // The image is rewritten for every layout at the same path, replacing the last one.
            std::string image = dir.sub("disc.img");
            makeImage(dir.sub("disc"), image, layout.options);
            auto r = runTamsel({"-nologo", flags, image});
            EXPECT_EQ(r.status, folder.status) << layout.label << " " << flags;
            EXPECT_EQ(maskElapsed(r.output), maskElapsed(folder.output)) << layout.label << " " << flags;
        }
    }
}

TEST(ImageRun, FilesThatDoNotMount) {
    TempDir dir;
    // 25 sectors stop short of the anchor at sector 256; 1 << 20 bytes of zeros make 512 sectors
    // with no anchor in them.
    testsupport::writeFile(dir.path() / "short.img", std::vector<uint8_t>(25 * 2048, 0));
    testsupport::writeFile(dir.path() / "zeros.img", std::vector<uint8_t>(1 << 20, 0));
    testsupport::writeFile(dir.path() / "empty.img", {});
    for (const char* name : {"short.img", "zeros.img", "empty.img", "missing.img"}) {
        auto r = runTamsel({"-nologo", dir.sub(name)});
        EXPECT_EQ(r.status, 1) << name;
        // A file that opens and holds no volume has no reason of the system's to give; a missing one has.
        const std::string reason =
            std::string(name) == "missing.img" ? dir.sub(name) + ": " + testsupport::missingFileText() + "\n" : "";
        EXPECT_EQ(r.output, "Failed to parse UDF file system in " + dir.sub(name) + "!\n" + reason) << name;
    }
}

TEST(ImageRun, MissingDirectoriesAndContentFiles) {
    const struct {
        const char* label;
        void (*change)(SampleDisc*);
        void (*damage)(const fs::path& root);
        int status;
        std::string output;
    } cases[] = {
        {"no AACS", [](SampleDisc* d) { d->writeAacs = false; }, [](const fs::path&) {}, 1,
         "AACS directory not present, abort!\n"},
        {"no content pair", [](SampleDisc*) {}, [](const fs::path& r) { fs::remove(r / "AACS" / "Content000.cer"); },
         1, "Content hash table missing, unable to verify integrity of M2TS files.\n"},
        // Every clip the table lists is missing.
        {"no BDMV/STREAM", [](SampleDisc* d) { d->writeStream = false; }, [](const fs::path&) {}, 3,
         "00001.m2ts is missing\n00002.m2ts is missing\n00003.m2ts is missing\n--------------------------------\n"
         "Content hash      : mismatch\nTotal files       : 0\nMatched files     : 0\nMissing files     : 3\n"
         "Time elapsed      : X s\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        SampleDisc disc = mixedDisc();
        // change alters the disc before it is written and damage works on the written folder; both
        // happen before the image is made.
        c.change(&disc);
        testsupport::makeDisc(dir.sub("disc"), disc);
        c.damage(dir.path() / "disc");
        // In the last case the status is 3 for the three listed clips; 00004.m2ts is not in the
        // table and is not reported.
        makeImage(dir.sub("disc"), dir.sub("disc.img"));
        auto r = runTamsel({"-nologo", dir.sub("disc.img")});
        EXPECT_EQ(r.status, c.status) << c.label;
        EXPECT_EQ(maskElapsed(r.output), c.output) << c.label;
    }
}

TEST(ImageRun, OnlyExactClipNamesCount) {
    TempDir dir;
    SampleDisc disc;
    disc.clips = {{"00001.M2TS", 7 * kSampleUnit, 0, 0, true, {}},
                  {"1.m2ts", 7 * kSampleUnit, 0, 0, true, {}},
                  {"00002.fmts", 7 * kSampleUnit, 0, 0, true, {}},
                  {"00003.m2ts", 7 * kSampleUnit, 0, 0, true, {}}};
    // Unlike the folder run, the image run takes 00002.fmts but neither 00001.M2TS nor 1.m2ts.
    testsupport::makeDisc(dir.sub("disc"), disc);
    // This folder named like a clip is not counted in the image run: the totals below name only
    // the two clips that matched.
    fs::create_directory(dir.path() / "disc" / "BDMV" / "STREAM" / "00009.m2ts");
    makeImage(dir.sub("disc"), dir.sub("disc.img"));
    auto r = runTamsel({"-nologo", "-v", dir.sub("disc.img")});
    // Clip 1 is listed, but neither file that carries its number has a name the image run takes.
    EXPECT_EQ(r.status, 1);
    std::string out = maskElapsed(r.output);
    // Only the heading of the verbose output is checked; the rest is compared from the first clip
    // line, 00002.fmts, on.
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "Verify content hash of " + dir.sub("disc.img") + "\n");
    EXPECT_EQ(out.substr(out.find("00002.fmts")),
              "00002.fmts content hash match\n00003.m2ts content hash match\n00001.m2ts is missing\n"
              "--------------------------------\nContent hash      : mismatch\nTotal files       : 2\n"
              "Matched files     : 2\nMissing files     : 1\nTime elapsed      : X s\n");
}

TEST(ImageRun, ClipCutShortByTheEndOfTheImageIsNotCalledIntact) {
    TempDir dir;
    SampleDisc disc;
    // Twenty units of 196608 bytes make 3932160 bytes, 3.75 MiB, so the 3 MiB cut below lands
    // inside the clip.
    disc.clips = {{"00001.m2ts", 20 * kSampleUnit, 0, 0, true, {}}};
    testsupport::makeDisc(dir.sub("disc"), disc);
    makeImage(dir.sub("disc"), dir.sub("disc.img"));
    // The clip's data is the last thing in the image but for a few descriptors: cut into it.
    fs::resize_file(dir.sub("disc.img"), fs::file_size(dir.sub("disc.img")) - 3 * 1024 * 1024);
    auto r = runTamsel({"-nologo", dir.sub("disc.img")});
    EXPECT_EQ(r.status, 1);
    std::string out = maskElapsed(r.output);
    // The part past the end is reported as a read failure at an offset and never as a match, and
    // status 1 counts that clip.
    EXPECT_NE(out.find("00001.m2ts cannot be read at offset "), std::string::npos) << out;
    EXPECT_EQ(out.find("content hash match"), std::string::npos) << out;
    EXPECT_NE(out.find("Content hash      : mismatch\n"), std::string::npos) << out;
}
