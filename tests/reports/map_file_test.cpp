// The ddrescue mapfile text: areas sorted, merged and cut to the domain, the rest finished.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reports/map_file.h"

namespace {

// The lines after the comments and the status line: the map's areas.
std::string areasOf(const std::string& text) {
    std::string areas;
    size_t at = 0;
    int dataLines = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        if (dataLines++ == 0) continue;  // current_pos current_status current_pass
        areas += line + "\n";
    }
    return areas;
}

}  // namespace

TEST(MapFile, AreasAreSortedMergedAndCoverTheDomain) {
    const struct {
        const char* label;
        uint64_t size;
        std::vector<MediumRange> areas;
        const char* expected;
    } cases[] = {
        {"intact", 0x1000, {}, "0x00000000  0x00001000  +\n"},
        {"one area inside", 0x1000, {{0x800, 0x200}},
         "0x00000000  0x00000800  +\n0x00000800  0x00000200  ?\n0x00000A00  0x00000600  +\n"},
        {"at both ends, out of order", 0x1000, {{0xE00, 0x200}, {0, 0x100}},
         "0x00000000  0x00000100  ?\n0x00000100  0x00000D00  +\n0x00000E00  0x00000200  ?\n"},
        {"overlapping and touching areas merge", 0x1000, {{0x100, 0x100}, {0x180, 0x100}, {0x280, 0x80}},
         "0x00000000  0x00000100  +\n0x00000100  0x00000200  ?\n0x00000300  0x00000D00  +\n"},
        {"past the end is cut off", 0x1000, {{0xF00, 0x1000}, {0x2000, 0x100}},
         "0x00000000  0x00000F00  +\n0x00000F00  0x00000100  ?\n"},
        {"a length that would wrap", 0x1000, {{0x800, UINT64_MAX}}, "0x00000000  0x00000800  +\n0x00000800  0x00000800  ?\n"},
        {"everything", 0x1000, {{0, 0x1000}}, "0x00000000  0x00001000  ?\n"},
    };
    for (const auto& c : cases) {
        const std::string text = ddrescueMapText(c.size, c.areas);
        EXPECT_EQ(areasOf(text), c.expected) << c.label;
        // The status line says where the first area to read again starts, on the first pass of copying.
        const size_t status = text.find("\n0x");
        ASSERT_NE(status, std::string::npos) << c.label;
        EXPECT_NE(text.find("     ?               1\n", status), std::string::npos) << c.label;
    }
}
