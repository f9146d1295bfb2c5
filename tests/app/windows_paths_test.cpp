// Windows paths and names: a name in any script reaches the files and the output whole, and an argument that
// starts like a switch is a path when it is one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/options_scan.h"
#include "tests/support/test_support.h"
#include "tools/udf_image_writer.h"

using testsupport::runTamsel;
using testsupport::TempDir;

namespace fs = std::filesystem;

namespace {

// The working folder for one test; the tool started from it inherits it, and with it the current drive.
class WorkingFolder {
  public:
    explicit WorkingFolder(const fs::path& folder) : before(fs::current_path()) { fs::current_path(folder); }
    ~WorkingFolder() { fs::current_path(before); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

  private:
    fs::path before;
};

// The UTF-8 form of an absolute path with backslashes only, as a \\?\ prefix needs it.
std::string windowsPath(const fs::path& path) {
    return fs::absolute(path).lexically_normal().make_preferred().u8string();
}

// The same path without its drive: `\users\...`, relative to the root of the current drive.
std::string rootRelative(const std::string& absolute) {
    EXPECT_EQ(absolute.substr(1, 2), ":\\") << absolute;
    return absolute.substr(2);
}

std::string withSlashes(std::string path) {
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

// A string inside the JSON report: backslashes doubled, UTF-8 as it is.
std::string jsonString(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return "\"" + out + "\"";
}

const char kFolderName[] = "\xE6\x98\xA0\xE7\x94\xBB";       // 映画
const char kImageName[] = "\xE6\x98\xA0\xE7\x94\xBB.iso";    // 映画.iso
const char kMissingName[] = "\xE7\x84\xA1\xE3\x81\x84.iso";  // 無い.iso

// Windows takes /users/... for a path on the current drive, as it does \users\...; Wine takes it for a Unix
// path, so those cases run only on Windows.
bool slashesLeadToTheCurrentDrive() {
    return !testsupport::runningUnderWine();
}

}  // namespace

TEST(WindowsSwitches, PathsThatStartLikeSwitches) {
    TempDir dir;
    testsupport::writeFile(dir.path() / fs::u8path(kImageName), {1});
    testsupport::writeFile(dir.path() / "-x.iso", {1});
    const WorkingFolder here(dir.path());
    const std::string image = windowsPath(dir.path() / fs::u8path(kImageName));
    struct Case {
        std::string arg;
        bool isSwitch;
    };
    std::vector<Case> cases = {
        {"-v", true},
        {"/v", true},
        {"/?", true},
        {"\\p", true},
        {"-", true},
        {"/", false},  // the root of the current drive
        {"\\", false},
        {"-x.iso", true},  // exists, but a hyphen always starts a switch
        {"\\\\nas\\bluray\\MOVIE.iso", false},
        {"\\\\?\\Z:\\x.iso", false},
        {"\\\\?\\" + image, false},
        {rootRelative(image), false},
        // Missing, but no switch holds a separator or a dot: it fails as a path rather than pass as a switch.
        {rootRelative(image) + ".missing", false},
        {withSlashes(rootRelative(image)) + ".missing", false},
        {"\\nologo", true},
        {"/verbose", true},
        {image, false},
        {kImageName, false},
    };
    if (slashesLeadToTheCurrentDrive()) cases.push_back({withSlashes(rootRelative(image)), false});
    for (const auto& c : cases) {
        EXPECT_EQ(isSwitchArgument(c.arg.c_str()), c.isSwitch) << c.arg;
    }
}

TEST(WindowsPaths, NamesInAnyScriptAndPathsThatStartLikeSwitches) {
    TempDir dir;
    SampleDisc disc;
    disc.seed = 3;
    disc.clips = {{"00001.m2ts", 8 * kSampleUnit, 0, 0, true, {}},
                  {"00002.m2ts", 7 * kSampleUnit, 0, 0, true, {}}};
    // Made under plain names and then renamed, so that only the tool's own file calls meet the names.
    testsupport::makeDisc(dir.sub("disc"), disc);
    std::string error;
    ASSERT_TRUE(writeUdfImage(dir.sub("disc"), dir.sub("disc.iso"), UdfImageOptions(), &error)) << error;
    fs::create_directories(dir.path() / "My Discs");
    fs::rename(dir.path() / "disc", dir.path() / "My Discs" / fs::u8path(kFolderName));
    fs::rename(dir.path() / "disc.iso", dir.path() / fs::u8path(kImageName));
    const std::string folder = windowsPath(dir.path() / "My Discs" / fs::u8path(kFolderName));
    const std::string image = windowsPath(dir.path() / fs::u8path(kImageName));
    const std::string missing = windowsPath(dir.path() / fs::u8path(kMissingName));
    const WorkingFolder here(dir.path());

    const std::string match = "Content hash      : match\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        bool usage;  // a path taken for a switch leaves the tool without one, and it prints the usage
        std::vector<std::string> printed;
    };
    std::vector<Case> cases = {
        // clang-format off
        {"folder", {"-v", folder}, 0, false, {"Verify content hash of " + folder + "\n", match}},
        {"image", {"-v", image}, 0, false, {"Verify content hash of " + image + "\n", match}},
        {"image, JSON", {"-j", image}, 0, false, {"\"disc\":" + jsonString(image), "\"intact\":true"}},
        {"missing image", {"-nologo", missing}, 1, false,
         {"Failed to parse UDF file system in " + missing + "!\n"}},
        {"root-relative folder", {"-v", rootRelative(folder)}, 0, false,
         {"Verify content hash of " + rootRelative(folder) + "\n", match}},
        {"root-relative image", {"-v", rootRelative(image)}, 0, false,
         {"Verify content hash of " + rootRelative(image) + "\n", match}},
        {"\\\\?\\ image", {"-v", "\\\\?\\" + image}, 0, false,
         {"Verify content hash of \\\\?\\" + image + "\n", match}},
        {"\\\\?\\ folder", {"-v", "\\\\?\\" + folder}, 0, false,
         {"Verify content hash of \\\\?\\" + folder + "\n", match}},
        {"missing root-relative image", {"-nologo", rootRelative(missing)}, 1, false,
         {"Failed to parse UDF file system in " + rootRelative(missing) + "!\n"}},
        {"/v is a switch", {"/v", "-nologo", image}, 0, false,
         {"Verify content hash of " + image + "\n", match}},
        {"/? is a switch", {image, "/?"}, 0, true, {}},
        // clang-format on
    };
    if (slashesLeadToTheCurrentDrive()) {
        const std::string slashed = withSlashes(rootRelative(image));
        cases.push_back({"root-relative image, slashes",
                         {"-v", slashed},
                         0,
                         false,
                         {"Verify content hash of " + slashed + "\n", match}});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = runTamsel(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.output.find("Usage:\n") != std::string::npos, c.usage) << r.output;
        for (const std::string& line : c.printed) {
            EXPECT_NE(r.output.find(line), std::string::npos) << line << "\nin\n" << r.output;
        }
    }
}
