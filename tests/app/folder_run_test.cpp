// Whole folder runs through the real executable: exact output and exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "io/host_file.h"
#include "tests/support/test_support.h"

using testsupport::maskElapsed;
using testsupport::runTamsel;
using testsupport::TempDir;

namespace fs = std::filesystem;

namespace {

// Runs the built executable through runTamsel on folder discs made by makeDisc and checks its
// status and output, the output passed through maskElapsed so the Time elapsed line compares
// equal. kBanner and kUsage hold the expected banner and help text. threeClipDisc builds a disc
// with one clip whose units fail. summary assembles the block printed after the dashed line. Each
// test makes its own TempDir, so no disc is shared between tests, and the status checked is the
// number of clips mismatched, unverified or missing, or 1 for a disc that could not be verified.
const char kBanner[] = "tamsel 1.2 - M2TS content hash verifier\n";
const char kUsage[] =
    "tamsel - Verify the integrity of M2TS files\nUsage:\n\ttamsel [switch] [disc_root_path ...]\nSwitch:\n"
    "\t-a      abort on mismatch hash\n\t-h      help\n\t-?      help\n\t-nologo suppress copyright message\n"
    "\t-p      show progress\n\t-tN     hash on N threads (default: one per processor)\n"
    "\t-q      only problems and the summary\n\t-j      JSON Lines report\n\t-v      verbose output\n"
    "\t--abort --help --nologo --progress --threads=N --quiet --json --verbose --version\n"
    "\t--mapfile=FILE  a GNU ddrescue map of the areas to read again\n"
    "\t--cache read through the system's file cache (by default the medium is read around it)\n"
    "\t--      ends the switches\n"
    "Several paths are verified one after another, then the shelf is summed up.\n"
    "Exit status: 0 intact; N the clips mismatched, unverified or missing, summed over the discs;\n"
    "\t1 a disc that could not be verified; 2 a usage error; 130 interrupted.\n"
    "Example:\n\ttamsel -v e:\\bd\\avatar\\\n";

// The fixed seed gives the same content on every run; 00003.m2ts is ten units long, and its {2, 6}
// matches the two mismatches the test below expects, at units 2 and 6.
SampleDisc threeClipDisc() {
    SampleDisc disc;
    disc.seed = 11;
    disc.clips = {{"00001.m2ts", 1000000, 0, 0, true, {}},
                  {"00002.m2ts", 8 * kSampleUnit, 0, 0, true, {}},
                  {"00003.m2ts", 10 * kSampleUnit, 0, 0, true, {2, 6}}};
    return disc;
}

// extra holds any counter lines, each ending in a newline, that go between the matched count and
// the time; the time line reads X s, as maskElapsed leaves it.
std::string summary(const std::string& verdict, unsigned total, unsigned matched, const std::string& extra) {
    return "--------------------------------\nContent hash      : " + verdict +
           "\nTotal files       : " + std::to_string(total) + "\nMatched files     : " + std::to_string(matched) +
           "\n" + extra + "Time elapsed      : X s\n";
}

}  // namespace

// With no path, or with -h or -? anywhere among the arguments, only the help text is printed and
// the status is 0; of these cases only -v brings the banner, and -h still wins when a path follows
// it.
TEST(CommandLine, UsageBannerAndHelp) {
    const struct {
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {{}, kUsage},
        {{"-v"}, std::string(kBanner) + kUsage},
        {{"-nologo"}, kUsage},
        {{"-h", "somewhere"}, kUsage},
        {{"somewhere", "-?"}, kUsage},
    };
    for (const auto& c : cases) {
        auto r = runTamsel(c.args);
        EXPECT_EQ(r.status, 0) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.output, c.output) << ::testing::PrintToString(c.args);
    }
}

// A path that is no folder is taken for an image: the mount fails with status 1, and a second line
// gives the path and the system's text for a missing file.
TEST(CommandLine, MissingPathGoesToTheImageRun) {
    TempDir dir;
    std::string missing = dir.sub("no-such-disc");
    auto r = runTamsel({"-nologo", missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "Failed to parse UDF file system in " + missing + "!\n" + missing + ": " +
                            testsupport::missingFileText() + "\n");
}

TEST(FolderRun, ThreeClipSummaryWithAndWithoutAbort) {
    TempDir dir;
    testsupport::makeDisc(dir.str(), threeClipDisc());
    auto r = runTamsel({dir.str()});
    // Status 1 here is the one mismatched clip, 00003.m2ts.
    EXPECT_EQ(r.status, 1);
    const std::string head = kBanner;
    EXPECT_EQ(r.output.substr(0, head.size()), head);
    // After the banner the lines are searched rather than compared whole; offsets step by 196608
    // bytes per unit, so unit 2 of ten is 2*196608 = 393216 at 2*100/10 = 20%, and unit 6 is
    // 1179648 at 60%.
    std::string body = maskElapsed(r.output.substr(head.size()));
    EXPECT_NE(body.find("00002.m2ts content hash match\n"), std::string::npos) << body;
    EXPECT_NE(body.find("00003.m2ts content hash mismatch at offset 393216 (20%), expected hash="), std::string::npos);
    EXPECT_NE(body.find("00003.m2ts content hash mismatch at offset 1179648 (60%), expected hash="),
              std::string::npos);
    // The small clip is listed, so it is verified like the others.
    EXPECT_NE(body.find("00001.m2ts content hash match\n"), std::string::npos) << body;
    // The summary is compared from the first dashed line: three files, two matched, one mismatched
    // file holding two mismatched hashes.
    EXPECT_EQ(body.substr(body.find("-----")),
              summary("mismatch", 3, 2, "Mismatched files  : 1\nMismatched hashes : 2\n"));

    // With -a the mismatch line carries no offset and no Mismatched hashes line is printed, while
    // the counts of files stay the same.
    r = runTamsel({"-nologo", "-a", dir.str()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(maskElapsed(r.output),
              "00001.m2ts content hash match\n00002.m2ts content hash match\n00003.m2ts content hash mismatch\n" +
                  summary("mismatch", 3, 2, "Mismatched files  : 1\n"));
}

TEST(FolderRun, VerboseHeadingDumpAndSkipMessage) {
    TempDir dir;
    SampleDisc disc;
    disc.clips = {{"00001.m2ts", 100, 0, 0, true, {}}, {"00002.m2ts", 7 * kSampleUnit, 0, 0, true, {}}};
    testsupport::makeDisc(dir.str(), disc);
    // The dump lists 7 units, all for 00002.m2ts, so the 100-byte clip has no unit in the table
    // and is reported skipped; a skipped clip does not raise the status, which stays 0.
    auto r = runTamsel({"-nologo", "-v", dir.str()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(maskElapsed(r.output),
              "Verify content hash of " + dir.str() +
                  "\n  Layer 1\n\tCertType=16\n\tBEE=0\n\tTotalNumberOfHashUnits=7\n\tTotalNumberOfLayers=1\n"
                  "\tLayerNumber=0\n\tNumberOfHashUnits=7\n\tNumberOfDigests=1\n\tApplicantID=1\n"
                  "\t00000000 00002.m2ts 00000001\n"
                  "00001.m2ts was skipped due to no content hash\n00002.m2ts content hash match\n" +
                  summary("match", 2, 1, "Skipped files     : 1\n"));
}

TEST(FolderRun, ProgressModeOutput) {
    TempDir dir;
    SampleDisc disc;
    disc.clips = {{"00005.m2ts", 7 * kSampleUnit, 0, 0, true, {}}};
    testsupport::makeDisc(dir.str(), disc);
    auto r = runTamsel({"-nologo", "-p", dir.str()});
    std::string want;
    // Each unit gives a line ending in a carriage return, so the next one overwrites it: offset
    // u*196608 and integer percent u*100/7, that is 0, 14, 28, 42, 57, 71 and 85.
    for (int u = 0; u < 7; ++u) {
        want += "00005.m2ts content hash match at offset " + std::to_string(u * 196608) + " (" +
                std::to_string(u * 100 / 7) + "%)\r";
    }
    // The 69 spaces exceed the longest tail a progress line has past the final text, 24 characters
    // for " at offset 1179648 (85%)", so nothing of it is left visible before the newline.
    want += "00005.m2ts content hash match" + std::string(69, ' ') + "\n";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(maskElapsed(r.output), want + summary("match", 1, 1, ""));
}

TEST(FolderRun, ContentFilePairs) {
    const SampleDisc base = [] {
        SampleDisc d;
        d.pairs = 2;
        // The second clip goes with the second pair, which is why losing the second table leaves
        // only 00002.m2ts unverified.
        d.clips = {{"00001.m2ts", 7 * kSampleUnit, 0, 0, true, {}}, {"00002.m2ts", 7 * kSampleUnit, 0, 1, true, {}}};
        return d;
    }();
    const struct {
        const char* label;
        void (*damage)(const fs::path& aacs);
        int status;
        std::string output;
    } cases[] = {
        {"both pairs", [](const fs::path&) {}, 0,
         "00001.m2ts content hash match\n00002.m2ts content hash match\n" + summary("match", 2, 2, "")},
        {"no AACS folder", [](const fs::path& a) { fs::remove_all(a); }, 1, "AACS directory not present, abort!\n"},
        {"only a hash table",
         [](const fs::path& a) {
             // Without the first certificate the hash table counts as missing even though both
             // tables are still there, and the run stops before any clip with status 1.
             fs::remove(a / "Content000.cer");
         },
         1, "Content hash table missing, unable to verify integrity of M2TS files.\n"},
        // A clip the table has no entry for is not verified, so the disc is not called intact; the pair whose
        // file could not be loaded is named first.
        {"second table missing", [](const fs::path& a) { fs::remove(a / "ContentHash001.tbl"); }, 1,
         "AACS/ContentHash001.tbl: content file could not be loaded\n"
         "00001.m2ts content hash match\nNo hash unit 0/00002/0\n" +
             summary("mismatch", 2, 1, "Unverified files  : 1\n")},
        // The later pair's entries index the merged values from 0, so they find none of their own.
        {"empty first certificate",
         [](const fs::path& a) { testsupport::writeFile(a / "Content000.cer", {}); }, 2,
         "AACS/Content000.cer: content file could not be loaded: File is empty\nNo hash unit 0/00001/0\nNo hash unit 0/00002/7\n" +
             summary("mismatch", 2, 0, "Unverified files  : 2\n")},
        {"first certificate is a folder",
         [](const fs::path& a) {
             // A folder in the certificate's place fails with its own reason, then ends as the
             // empty certificate does: both clips unverified, status 2.
             fs::remove(a / "Content000.cer");
             fs::create_directory(a / "Content000.cer");
         },
         2,
         "AACS/Content000.cer: content file could not be loaded: Not a regular file\nNo hash unit 0/00001/0\nNo hash unit 0/00002/7\n" +
             summary("mismatch", 2, 0, "Unverified files  : 2\n")},
    };
    // A fresh TempDir per case keeps one case's damage from reaching the next.
    for (const auto& c : cases) {
        TempDir dir;
        testsupport::makeDisc(dir.str(), base);
        c.damage(dir.path() / "AACS");
        auto r = runTamsel({"-nologo", dir.str()});
        EXPECT_EQ(r.status, c.status) << c.label;
        EXPECT_EQ(maskElapsed(r.output), c.output) << c.label;
    }
}

TEST(FolderRun, StreamFolderContents) {
    TempDir dir;
    SampleDisc disc;
    // Clips are found by a wildcard over BDMV/STREAM: the upper-case 00002.M2TS is taken and
    // reported under its own name, while 00003.fmts and 123456.m2ts are not.
    disc.clips = {{"00002.M2TS", 7 * kSampleUnit, 0, 0, true, {}},
                  {"00003.fmts", 7 * kSampleUnit, 0, 0, true, {}},
                  {"123456.m2ts", 7 * kSampleUnit, 0, 0, true, {}}};
    testsupport::makeDisc(dir.str(), disc);
    // The wildcard takes this folder named like a clip too; it is the one skipped file, which is
    // why the total is 2 while only one clip matches.
    fs::create_directory(dir.path() / "BDMV" / "STREAM" / "00009.m2ts");
    // A root with a trailing separator works like the same root without it. The clips whose files the
    // wildcard does not take are missing, in the order the table lists them.
    auto r = runTamsel({"-nologo", dir.str() + kPathSeparator});
    // Status 2 counts the two missing clips; the skipped folder adds nothing to it.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(maskElapsed(r.output), "00002.M2TS content hash match\n00003.m2ts is missing\n123456.m2ts is missing\n" +
                                         summary("mismatch", 2, 1, "Missing files     : 2\nSkipped files     : 1\n"));

    // Without BDMV every listed clip is missing, named as the table gives them, in lower case, so
    // the status is 3 and both totals are 0.
    fs::remove_all(dir.path() / "BDMV");
    r = runTamsel({"-nologo", dir.str()});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(maskElapsed(r.output), "00002.m2ts is missing\n00003.m2ts is missing\n123456.m2ts is missing\n" +
                                         summary("mismatch", 0, 0, "Missing files     : 3\n"));
}

TEST(FolderRun, ClipNamesShorterThanThePatternAreVerified) {
    if (testsupport::runningUnderWine()) GTEST_SKIP() << testsupport::kWineShortNameNote;
    TempDir dir;
    SampleDisc disc;
    // The one-digit name is found although it is shorter than 00002.M2TS, and both clips match, so
    // the status is 0.
    disc.clips = {{"1.m2ts", 7 * kSampleUnit, 1, 0, true, {}}, {"00002.M2TS", 7 * kSampleUnit, 0, 0, true, {}}};
    testsupport::makeDisc(dir.str(), disc);
    auto r = runTamsel({"-nologo", dir.str()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(maskElapsed(r.output), "00002.M2TS content hash match\n1.m2ts content hash match\n" +
                                         summary("match", 2, 2, ""));
}

TEST(FolderRun, LongRootPathsAreComposedWhole) {
    TempDir dir;
    std::string root = dir.str();
    while (root.size() < 300) root += kPathSeparator + std::string("deeper-folder-name");
    SampleDisc disc;
    disc.clips = {{"00001.m2ts", 7 * kSampleUnit, 0, 0, true, {}}};
    if (kPathSeparator == '\\') {
        // The file calls of Windows stop at 260 characters without a \\?\ prefix, and the test's own file calls
        // as well, so the disc cannot be made there; such a root fails like any path that cannot be opened,
        // echoed whole, with the system's reason after it.
        auto r = runTamsel({"-nologo", root});
        EXPECT_EQ(r.status, 1);
        const std::string head = "Failed to parse UDF file system in " + root + "!\n" + root + ": ";
        EXPECT_EQ(r.output.substr(0, head.size()), head);
        // Only the prefix is fixed; the length check asks for some reason text after it, whatever
        // the system's wording.
        EXPECT_GT(r.output.size(), head.size() + 1);
        return;
    }
    testsupport::makeDisc(root, disc);
    auto r = runTamsel({"-nologo", root});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(maskElapsed(r.output), "00001.m2ts content hash match\n" + summary("match", 1, 1, ""));
}
