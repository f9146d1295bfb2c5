// The host layer's contract: the same answers on every host.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "io/directory_scan.h"
#include "io/heap.h"
#include "io/host_file.h"
#include "tests/support/test_support.h"

using testsupport::TempDir;
using testsupport::writeFile;

namespace fs = std::filesystem;

// A regular file exists but is not a directory; a missing path is neither.
TEST(PathHelpers, DirectoriesFilesAndMissingPaths) {
    TempDir dir;
    writeFile(dir.path() / "file.bin", {1, 2, 3});
    EXPECT_TRUE(IsDirectory(dir.str().c_str()));
    EXPECT_TRUE(PathExists(dir.str().c_str()));
    EXPECT_FALSE(IsDirectory(dir.sub("file.bin").c_str()));
    EXPECT_TRUE(PathExists(dir.sub("file.bin").c_str()));
    EXPECT_FALSE(IsDirectory(dir.sub("missing").c_str()));
    EXPECT_FALSE(PathExists(dir.sub("missing").c_str()));
}

TEST(LoadWholeFile, BufferCarriesTwoNulsAndEmptyOrMissingGiveNothing) {
    TempDir dir;
    writeFile(dir.path() / "three", {'a', 'b', 'c'});
    writeFile(dir.path() / "empty", {});
    // Starting at 99 shows that LoadWholeFile overwrites the size, with 0 on every failure.
    uint64_t size = 99;
    uint8_t* buffer = LoadWholeFile(dir.sub("three").c_str(), &size);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(size, 3u);
    // Reading five bytes from a three-byte file shows the buffer holds two zero bytes past the
    // data.
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), (std::vector<uint8_t>{'a', 'b', 'c', 0, 0}));
    heapFree(buffer);

    // An empty file gives no buffer at all, just as a missing one does.
    for (const char* name : {"empty", "missing"}) {
        size = 99;
        EXPECT_EQ(LoadWholeFile(dir.sub(name).c_str(), &size), nullptr) << name;
        EXPECT_EQ(size, 0u) << name;
    }
    // A directory is not a file to load.
    size = 99;
    EXPECT_EQ(LoadWholeFile(dir.str().c_str(), &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(HostFile, ReadsAcrossTheEndSeekAndSize) {
    TempDir dir;
    std::vector<uint8_t> bytes(4096);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    writeFile(dir.path() / "f", bytes);

    HostFile file;
    ASSERT_TRUE(file.Open(dir.sub("f").c_str()));
    EXPECT_EQ(file.Size(), 4096u);
    // Seek returns the new position from the start.
    EXPECT_EQ(file.Seek(2048, kSeekBegin), 2048u);
    std::vector<uint8_t> out(2500, 0xEE);
    // 2500 bytes asked with 2048 left yields 2048.
    EXPECT_EQ(file.Read(out.data(), 2500), 2048u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2048, bytes.begin() + 2048));
    EXPECT_EQ(out[2048], 0xEE);  // nothing written past what was delivered
    // At the end of the file, and for a count of 0, Read returns 0.
    EXPECT_EQ(file.Read(out.data(), 10), 0u);
    EXPECT_EQ(file.Read(out.data(), 0), 0u);
    file.Close();
    // A second Close must be harmless.
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    // Once the file is closed, Read and Size give 0 rather than failing otherwise.
    EXPECT_EQ(file.Read(out.data(), 10), 0u);
    EXPECT_EQ(file.Size(), 0u);
}

TEST(HostFile, FailedOpensLeaveNothingOpen) {
    TempDir dir;
    HostFile file;
    EXPECT_FALSE(file.Open(dir.sub("missing").c_str()));
    // Opening a directory fails like a missing path and leaves the object closed.
    EXPECT_FALSE(file.Open(dir.str().c_str()));
    EXPECT_FALSE(file.IsOpen());
    uint8_t byte = 0;
    EXPECT_EQ(file.Read(&byte, 1), 0u);
}

// What an open admits: regular files always; anything that is no file, whose open or read might wait for
// ever, never, and at once.
TEST(HostFile, OnlyFilesOpenAndNothingElseIsWaitedOn) {
    TempDir dir;
    writeFile(dir.path() / "file.bin", {1, 2, 3});
    // An empty path means the non-file could not be made, so the test stops rather than checking
    // nothing.
    testsupport::NonFilePath pipe(dir);
    ASSERT_FALSE(pipe.path().empty());
    const struct {
        const char* what;
        std::string path;
        bool opens;
    } cases[] = {
        {"regular file", dir.sub("file.bin"), true},
        {"pipe without a writer", pipe.path(), false},
        {"character device", testsupport::characterDevicePath(), false},
        {"directory", dir.str(), false},
    };
    for (const auto& c : cases) {
        // All four flag combinations give the same answer, so a non-file is refused even when no
        // flag asks for regular files only.
        for (uint32_t flags : {0u, kOpenRegularOnly, kOpenShareWriters, kOpenRegularOnly | kOpenShareWriters}) {
            SCOPED_TRACE(std::string(c.what) + " flags " + std::to_string(flags));
            HostFile file;
            EXPECT_EQ(file.Open(c.path.c_str(), flags), c.opens);
            EXPECT_EQ(file.IsOpen(), c.opens);
        }
        // LoadWholeFile follows the same rule: only the regular file loads, with its 3 bytes.
        uint64_t size = 99;
        uint8_t* loaded = LoadWholeFile(c.path.c_str(), &size);
        EXPECT_EQ(loaded != nullptr, c.opens) << c.what;
        EXPECT_EQ(size, c.opens ? 3u : 0u) << c.what;
        heapFree(loaded);
    }
}

TEST(HostFile, ReadsWholeWhatTheOpenedFileHolds) {
    // After an open without blocking, reads block as usual: one call delivers a large count whole.
    TempDir dir;
    std::vector<uint8_t> bytes(3 << 20);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 16));
    writeFile(dir.path() / "large", bytes);
    HostFile file;
    ASSERT_TRUE(file.Open(dir.sub("large").c_str(), kOpenRegularOnly | kOpenShareWriters));
    std::vector<uint8_t> out(bytes.size());
    // 3 << 20 is 3145728 bytes, which fits the uint32_t count, so the whole file is asked for in
    // one call.
    EXPECT_EQ(file.Read(out.data(), static_cast<uint32_t>(out.size())), out.size());
    EXPECT_EQ(out, bytes);
}

TEST(HostFile, SharedWithWritersOpensAFileStillBeingWritten) {
    TempDir dir;
    std::string path = dir.sub("copying.m2ts");
    // The writer stays open and holds seven flushed bytes while the file is opened.
    std::ofstream writer(path, std::ios::binary);
    writer << "partial";
    writer.flush();
    HostFile file;
    ASSERT_TRUE(file.Open(path.c_str(), kOpenRegularOnly | kOpenShareWriters));
    // The buffer starts zeroed, so after 7 bytes arrive the 8th is a terminator for EXPECT_STREQ.
    char out[8] = {};
    EXPECT_EQ(file.Read(out, sizeof(out)), 7u);
    EXPECT_STREQ(out, "partial");
}

TEST(LoadWholeFile, FileAboveTheCallersLimitIsNotLoaded) {
    TempDir dir;
    writeFile(dir.path() / "hundred", std::vector<uint8_t>(100, 7));
    const struct {
        uint64_t limit;
        bool loads;
    } cases[] = {{99, false}, {100, true}, {0, false}, {kLoadWholeFileLimit, true}, {UINT64_MAX, true}};
    for (const auto& c : cases) {
        uint64_t size = 99;
        uint8_t* buffer = LoadWholeFile(dir.sub("hundred").c_str(), &size, c.limit);
        EXPECT_EQ(buffer != nullptr, c.loads) << c.limit;
        EXPECT_EQ(size, c.loads ? 100u : 0u) << c.limit;
        heapFree(buffer);
    }
}

TEST(HostFile, WideNamesReachTheSameFile) {
    TempDir dir;
    writeFile(dir.path() / "wide.bin", {9, 8, 7});
    std::u16string wide;
    // Each byte of the narrow path becomes one UTF-16 unit of the same value.
    for (char c : dir.sub("wide.bin")) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
    HostFile file;
    ASSERT_TRUE(file.OpenWide(wide.c_str()));
    EXPECT_EQ(file.Size(), 3u);
}

// Names are UTF-8 on every host: Windows must reach them through its wide calls, not its code page, and give
// the names it finds back in UTF-8.
TEST(HostFile, NamesInAnyScriptOpenAndComeBackAsUtf8) {
    TempDir dir;
    const std::string folder = (dir.path() / fs::u8path("\xE6\x98\xA0\xE7\x94\xBB")).u8string();  // 映画
    // The name mixes three-, two- and four-byte UTF-8 sequences; the four-byte one needs a
    // surrogate pair in UTF-16.
    const std::string image = "\xE7\x9B\xA4 \xC3\xA9\xF0\x9F\x92\xBF.iso";  // 盤 é💿.iso
    writeFile(fs::u8path(folder) / fs::u8path(image), {4, 5});
    writeFile(fs::u8path(folder) / "00001.m2ts", {1, 2, 3});
    const std::string imagePath = folder + kPathSeparator + image;

    EXPECT_TRUE(IsDirectory(folder.c_str()));
    EXPECT_TRUE(PathExists(imagePath.c_str()));
    EXPECT_FALSE(IsDirectory(imagePath.c_str()));
    HostFile file;
    ASSERT_TRUE(file.Open(imagePath.c_str()));
    EXPECT_EQ(file.Size(), 2u);
    uint64_t size = 0;
    uint8_t* loaded = LoadWholeFile(imagePath.c_str(), &size);
    EXPECT_NE(loaded, nullptr);
    EXPECT_EQ(size, 2u);
    heapFree(loaded);

    const struct {
        std::string pattern;
        std::string found;
    } scans[] = {{"?????.m2ts", "00001.m2ts"}, {image, image}};
    for (const auto& scan : scans) {
        DirectoryScan directory;
        FindEntry entry;
        const std::string pattern = folder + kPathSeparator + scan.pattern;
        ASSERT_TRUE(directory.First(pattern.c_str(), &entry)) << pattern;
        EXPECT_EQ(std::string(entry.name), scan.found);
        EXPECT_FALSE(directory.Next(&entry));
    }
}

TEST(Wildcard, WindowsRulesForClipNames) {
    struct Case {
        const char* name;
        bool matches;
    } cases[] = {
        {"00001.m2ts", true}, {"00001.M2TS", true}, {"1.m2ts", true},     {".m2ts", true},
        {"abcde.m2ts", true}, {"123456.m2ts", false}, {"00001.fmts", false}, {"00001.m2tsx", false},
        {"a.b.m2ts", false},  {"00001.m2t", false},   {"00001m2ts", false},  {"0001.m2ts.bak", false},
    };
    // Each '?' covers at most one character and may cover none ("1.m2ts", ".m2ts"), and the
    // extension matches in any case; a six-character stem, a dot in the stem, or anything after
    // "m2ts" fails.
    for (const Case& c : cases) EXPECT_EQ(WildcardMatches("?????.m2ts", c.name), c.matches) << c.name;
}

namespace {

struct Found {
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
};

// Collects every name matching the clip pattern in the order the scan gives them, joining the two
// 32-bit halves into one size: a sizeHigh of 1 and a sizeLow of 5 give 4294967301.
Found scanClips(const TempDir& dir) {
    DirectoryScan scan;
    FindEntry entry;
    Found found;
    std::string pattern = dir.str() + kPathSeparator + "?????.m2ts";
    // First starts the scan and Next continues it; the first false ends the loop.
    for (bool ok = scan.First(pattern.c_str(), &entry); ok; ok = scan.Next(&entry)) {
        found.names.push_back(entry.name);
        found.sizes.push_back((static_cast<uint64_t>(entry.sizeHigh) << 32) | entry.sizeLow);
    }
    return found;
}

}  // namespace

// The six-digit name and the .fmts file are left out; the directory named like a clip is listed,
// with size 0.
TEST(DirectoryScan, MatchesCaseInsensitivelyInUpperCaseOrderWithDirectoriesAtSizeZero) {
    TempDir dir;
    writeFile(dir.path() / "bbbbb.m2ts", std::vector<uint8_t>(10));
    writeFile(dir.path() / "AAAAA.M2TS", std::vector<uint8_t>(20));
    writeFile(dir.path() / "_xxxx.m2ts", std::vector<uint8_t>(5));
    writeFile(dir.path() / "00002.m2ts", std::vector<uint8_t>(30));
    writeFile(dir.path() / "000001.m2ts", std::vector<uint8_t>(1));
    writeFile(dir.path() / "00003.fmts", std::vector<uint8_t>(1));
    std::filesystem::create_directory(dir.path() / "00009.m2ts");

    Found found = scanClips(dir);
    // '_' sorts after the letters once they are upper-cased.
    EXPECT_EQ(found.names,
              (std::vector<std::string>{"00002.m2ts", "00009.m2ts", "AAAAA.M2TS", "bbbbb.m2ts", "_xxxx.m2ts"}));
    EXPECT_EQ(found.sizes, (std::vector<uint64_t>{30, 0, 20, 10, 5}));
}

TEST(DirectoryScan, NamesShorterThanThePatternMatch) {
    // Under Wine this case is skipped with the note the support code gives.
    if (testsupport::runningUnderWine()) GTEST_SKIP() << testsupport::kWineShortNameNote;
    TempDir dir;
    writeFile(dir.path() / "b.m2ts", std::vector<uint8_t>(10));
    writeFile(dir.path() / "A.M2TS", std::vector<uint8_t>(20));
    writeFile(dir.path() / "_x.m2ts", std::vector<uint8_t>(5));
    writeFile(dir.path() / "a.b.m2ts", std::vector<uint8_t>(1));

    Found found = scanClips(dir);
    // "a.b.m2ts" is left out, while stems shorter than five characters are listed.
    EXPECT_EQ(found.names, (std::vector<std::string>{"A.M2TS", "b.m2ts", "_x.m2ts"}));
    EXPECT_EQ(found.sizes, (std::vector<uint64_t>{20, 10, 5}));
}

TEST(DirectoryScan, MissingFolderFindsNothing) {
    TempDir dir;
    DirectoryScan scan;
    FindEntry entry;
    std::string pattern = dir.sub("nope") + kPathSeparator + "?????.m2ts";
    EXPECT_FALSE(scan.First(pattern.c_str(), &entry));
    // Next after a First that failed must also report nothing.
    EXPECT_FALSE(scan.Next(&entry));
}

TEST(TickCount, AdvancesMonotonically) {
    uint32_t a = HostTickCount();
    uint32_t b = HostTickCount();
    // The subtraction is done in uint32_t, so a counter that wraps between the two calls still
    // gives a small difference; the calls must be no more than 1000 ticks apart.
    EXPECT_LE(static_cast<uint32_t>(b - a), 1000u);
}

// Read around the cache or through it, a file gives the same bytes: at any offset, of any length, into any
// buffer, its tail exact. The folder under test decides which way it goes; both are right.
TEST(HostFileDirect, AnyReadGivesTheFilesExactBytes) {
    TempDir dir;
    // Three whole units of 196608 bytes plus a 1000-byte tail: 590824 bytes.
    std::vector<uint8_t> bytes(3 * 196608 + 1000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    std::vector<std::string> folders = {dir.str()};
    // A memory file system (refusing direct reads on older systems) where the host has one.
    std::error_code ignored;
    TempDir memory;
    if (fs::is_directory("/dev/shm", ignored)) {
        // The second TempDir only lends its unique name to the folder made under /dev/shm, and
        // that folder is removed at the end of its pass.
        const fs::path shm = fs::path("/dev/shm") / memory.path().filename();
        if (fs::create_directory(shm, ignored)) folders.push_back(shm.string());
    }
    struct Read {
        int64_t offset;
        uint32_t count;
        size_t shift;  // bytes past a 4,096-aligned address
        uint32_t expected;
    };
    const Read reads[] = {
        {0, 2 * 196608, 0, 2 * 196608},    // whole units, as clips are read
        {2 * 196608, 2 * 196608, 0, 196608 + 1000},  // the last unit and the tail, shorter than asked
        {2048, 2048, 8, 2048},             // one sector of an image into a small buffer
        {5, 100000, 3, 100000},            // nothing aligned
        {3 * 196608 + 999, 4096, 0, 1},    // the last byte
        {3 * 196608 + 1000, 4096, 0, 0},   // at the end
    };
    // The largest count, 393216 bytes, plus any shift fits this buffer.
    uint8_t* buffer = static_cast<uint8_t*>(heapAllocAligned(2 * 196608 + 4096, kReadBufferAlignment));
    ASSERT_NE(buffer, nullptr);
    for (const std::string& folder : folders) {
        const std::string name = folder + "/clip.m2ts";
        writeFile(name, bytes);
        HostFile file;
        ASSERT_TRUE(file.Open(name.c_str(), kOpenRegularOnly | kOpenDirect)) << name;
        for (const Read& r : reads) {
            SCOPED_TRACE(name + " at " + std::to_string(r.offset));
            // Each read seeks first, so its offset does not depend on the read before.
            ASSERT_EQ(file.Seek(r.offset, kSeekBegin), static_cast<uint64_t>(r.offset));
            const uint32_t got = file.Read(buffer + r.shift, r.count);
            EXPECT_EQ(got, r.expected);
            // Short reads and reads at the end still report no error.
            EXPECT_EQ(file.LastError(), 0u);
            EXPECT_EQ(std::vector<uint8_t>(buffer + r.shift, buffer + r.shift + got),
                      std::vector<uint8_t>(bytes.begin() + r.offset, bytes.begin() + r.offset + got));
        }
        // Reads go on from where the last one ended.
        ASSERT_EQ(file.Seek(100, kSeekBegin), 100u);
        ASSERT_EQ(file.Read(buffer, 50), 50u);
        ASSERT_EQ(file.Read(buffer + 50, 50), 50u);
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 100),
                  std::vector<uint8_t>(bytes.begin() + 100, bytes.begin() + 200));
        file.Close();
        // Only the /dev/shm folder is removed here.
        if (folder != dir.str()) fs::remove_all(folder, ignored);
    }
    heapFreeAligned(buffer);
}

// A file read around the cache is opened again for it; that open admits writers just as the first did. Windows
// refuses a writer unless kOpenShareWriters admits it; POSIX never locks.
TEST(HostFileDirect, WritersAreAdmittedOnlyAsTheOpenAsked) {
    TempDir dir;
    const std::string path = dir.sub("clip.m2ts");
    std::vector<uint8_t> bytes(3 * 4096 + 100);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 5 + 1);
    writeFile(path, bytes);
    for (const bool shareWriters : {false, true}) {
        SCOPED_TRACE(shareWriters ? "shared with writers" : "not shared with writers");
        HostFile file;
        // kOpenDirect makes the file open a second time for reads around the cache, so the writers
        // flag must carry over to that open.
        const uint32_t flags = kOpenRegularOnly | kOpenDirect | (shareWriters ? kOpenShareWriters : 0);
        ASSERT_TRUE(file.Open(path.c_str(), flags));
        // Opened for update, so that nothing is truncated.
        std::fstream writer(path, std::ios::binary | std::ios::in | std::ios::out);
#ifdef _WIN32
        // On Windows the writer opens only when the reader shares with writers.
        EXPECT_EQ(writer.is_open(), shareWriters);
#else
        EXPECT_TRUE(writer.is_open());
#endif
        writer.close();
        std::vector<uint8_t> out(bytes.size());
        // The size, 12388 bytes, is not a multiple of 4096, so the direct read must also deliver a
        // partial tail.
        EXPECT_EQ(file.Read(out.data(), static_cast<uint32_t>(out.size())), bytes.size());
        EXPECT_EQ(out, bytes);
    }
}
