// Shared test helpers.
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>

#include "io/host_file.h"

namespace testsupport {

namespace fs = std::filesystem;

// The name joins a random_device value with a counter shared by every TempDir in the process.
// create_directory fails when the folder already exists, so a taken name is retried, up to 100
// times.
TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() /
                             ("tamsel-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            dir = candidate;
            return;
        }
    }
    // When every attempt fails, dir stays empty and the current test is marked failed without
    // stopping.
    ADD_FAILURE() << "cannot create a temporary folder";
}

// Errors go into ec and are ignored, so clean-up never throws, even when the folder was never
// made.
TempDir::~TempDir() {
    std::error_code ec;
    // Read-only copies made by tests must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
        // Adding owner permissions to each entry first lets remove_all delete read-only files and
        // folders.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(dir, ec);
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    // Missing parent folders are created first, and an existing file is truncated.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // ASSERT_TRUE in a void helper returns only from this helper, so callers should check with
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(out.good()) << path;
}

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> tamselCommand() {
    std::vector<std::string> words;
#ifdef TAMSEL_EMULATOR
    std::string emulator = TAMSEL_EMULATOR;
    // The emulator setting holds its words separated by '|'; for example, "qemu|-L|/sys" gives
    // three words. The loop condition start <= size also keeps the last piece after the final '|'.
    for (size_t start = 0, bar; start <= emulator.size(); start = bar + 1) {
        bar = emulator.find('|', start);
        if (bar == std::string::npos) bar = emulator.size();
        words.push_back(emulator.substr(start, bar - start));
    }
#endif
    words.push_back(TAMSEL_EXE);
    return words;
}

namespace {

RunResult runOnce(const std::vector<std::string>& args) {
    std::vector<std::string> words = tamselCommand();
    words.insert(words.end(), args.begin(), args.end());
    // The first word becomes the executable; every later word, the tool's own path included, is
    // passed as an argument.
    return runCommand(words.front(), std::vector<std::string>(words.begin() + 1, words.end()));
}

}  // namespace

RunResult runTamsel(const std::vector<std::string>& args) {
    // With no argument at all the tool prints its usage; a switch would change that.
    if (args.empty()) return runOnce(args);
    std::vector<std::string> one = args;
    one.insert(one.begin(), "-t1");
    RunResult sequential = runOnce(one);
    std::vector<std::string> several = args;
    several.insert(several.begin(), "-t4");
    RunResult parallel = runOnce(several);
    // Both runs must agree on status and on output with the elapsed figures masked; the one-thread
    // result is returned.
    EXPECT_EQ(parallel.status, sequential.status) << ::testing::PrintToString(args);
    EXPECT_EQ(maskElapsed(parallel.output), maskElapsed(sequential.output)) << ::testing::PrintToString(args);
    return sequential;
}

void makeDisc(const std::string& root, const SampleDisc& disc) {
    std::string error;
    ASSERT_TRUE(writeSampleDisc(root, disc, &error)) << error;
}

std::string maskElapsed(const std::string& output) {
    static const std::string kLabel = "Time elapsed      : ";
    std::string out = output;
    // Each search restarts one past the label just found, so every occurrence is masked.
    for (size_t at = out.find(kLabel); at != std::string::npos; at = out.find(kLabel, at + 1)) {
        size_t figure = at + kLabel.size();
        size_t end = out.find(" s\n", figure);
        if (end == std::string::npos) break;
        // Only a figure like 12.3 is replaced, so a malformed line still shows up in a comparison.
        std::string text = out.substr(figure, end - figure);
        size_t dot = text.find('.');
        // Exactly one digit must follow the dot: "12.3" becomes "X", but "12" and "12.34" are left
        // unchanged.
        bool isFigure = dot != std::string::npos && dot > 0 && dot + 2 == text.size() &&
                        text.find_first_not_of("0123456789.") == std::string::npos;
        if (isFigure) out.replace(figure, end - figure, "X");
    }
    // The JSON report's figure, e.g. "elapsedSeconds":0.012, the same way.
    static const std::string kField = "\"elapsedSeconds\":";
    for (size_t at = out.find(kField); at != std::string::npos; at = out.find(kField, at + 1)) {
        size_t figure = at + kField.size();
        size_t end = out.find_first_not_of("0123456789.", figure);
        // A figure running to the very end of the text has no end position and is left unchanged.
        if (end != std::string::npos && end > figure) out.replace(figure, end - figure, "X");
    }
    return out;
}

std::string missingFileText() {
    TempDir dir;
    // The path lies inside a fresh folder that is never populated, so it cannot exist; the folder
    // is removed on return.
    return HostErrorText(PathError(dir.sub("not-there").c_str()));
}

}  // namespace testsupport
