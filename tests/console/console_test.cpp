// Console printing: hex text, colour attribute arithmetic and the 64-bit conversion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "tests/console/console_os_recorder.h"

namespace {

// An alias for the attribute words that the recording console host collected, in order.
std::vector<uint16_t>& gCalls = gRecordedAttributes;

// Clears the recorded calls before each test and restores gConsole.savedAttributes afterwards,
// because the tests overwrite that global field.
class ColourCalls : public ::testing::Test {
protected:
    void SetUp() override {
        gCalls.clear();
        saved = gConsole.savedAttributes;
    }
    void TearDown() override { gConsole.savedAttributes = saved; }
    uint16_t saved = 0;
};

}  // namespace

TEST(HexString, UpperCaseHighNibbleFirst) {
    const uint8_t bytes[] = {0x01, 0xAB, 0x00, 0xFF, 0x10, 0x32, 0x54, 0x76};
    // 17 bytes: two characters for each of the 8 bytes, plus the terminator.
    char out[17];
    EXPECT_STREQ(hexString(bytes, 8, out), "01AB00FF10325476");
    // Seeding a non-empty first character proves that hexString writes the terminator for a zero
    // or negative count.
    out[0] = 'x';
    EXPECT_STREQ(hexString(bytes, 0, out), "");
    out[0] = 'x';
    EXPECT_STREQ(hexString(bytes, -3, out), "");
}

TEST_F(ColourCalls, RedOnBlueKeepsBackgroundAndRestores) {
    gConsole.savedAttributes = 0x1F;
    testing::internal::CaptureStdout();
    printColored(kColorRed, "x%d\n", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "x1\n");
    // Red replaces only the low nibble, so 0x1F becomes 0x1C, and the saved 0x1F is written back
    // after the text.
    EXPECT_EQ(gCalls, (std::vector<uint16_t>{0x1C, 0x1F}));
}

TEST_F(ColourCalls, ZeroMakesNoCallAndSevenOnlyRestores) {
    gConsole.savedAttributes = 0x1F;
    testing::internal::CaptureStdout();
    printColored(0, "plain ");
    EXPECT_TRUE(gCalls.empty());
    // Colour 7 writes only the saved attributes back, so exactly one call is recorded.
    printColored(7, "restore");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "plain restore");
    EXPECT_EQ(gCalls, (std::vector<uint16_t>{0x1F}));
}

TEST(ColourArithmetic, LowNibbleReplaced) {
    EXPECT_EQ(coloredAttributes(0x1F, kColorRed), 0x1C);
    EXPECT_EQ(coloredAttributes(0x0000, kColorGreen), 0x0A);
    // Only the low four bits change: 0xF0F7 keeps its 0xF0F0 and takes green's 0xA.
    EXPECT_EQ(coloredAttributes(0xF0F7, kColorGreen), 0xF0FA);
}

TEST(FormatString, Unsigned64AndCount) {
    char buffer[64];
    // The returned count excludes the terminator: 20 digits, 1 bar, 5 digits, 1 bar and 8 hex
    // digits make 35.
    EXPECT_EQ(formatString(buffer, "%" PRIu64 "|%05d|%08x", UINT64_MAX, 12, 0xABCu), 35);
    EXPECT_STREQ(buffer, "18446744073709551615|00012|00000abc");
}

TEST(PrintLine, AddsNewline) {
    testing::internal::CaptureStdout();
    printLine("--------------------------------");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "--------------------------------\n");
}

// What a line becomes on its way to standard output, on consoles of some widths and on no console at all.
TEST(ConsoleWidth, RedrawnLinesFitAndPaddingStopsAtTheEdge) {
    // 29 characters of text and 69 spaces, which a 20-column console cannot hold.
    const std::string padded = "00001.m2ts content hash match" + std::string(69, ' ') + "\n";
    // On 20 columns, a line ending in \r is cut to 19 bytes, never inside a UTF-8 character. A
    // line ending in \n keeps its text, but its trailing spaces stop at column 19, so "a" plus 25
    // spaces keeps 18 of them.
    const struct {
        const char* label;
        unsigned columns;  // 0: no console
        std::string text;
        std::string written;
    } cases[] = {
        {"a progress line on 20 columns", 20, "00001.m2ts content hash match at offset 196608 (10%)\r",
         "00001.m2ts content \r"},
        {"a progress line that fits", 20, "short line\r", "short line\r"},
        {"a progress line to a pipe", 0, "00001.m2ts content hash match at offset 196608 (10%)\r",
         "00001.m2ts content hash match at offset 196608 (10%)\r"},
        // The euro sign's three bytes start at the 18th: the 19 that fit would end inside it.
        {"a cut inside a character", 20, "abcdefghijklmnopq\xE2\x82\xACxyz\r", "abcdefghijklmnopq\r"},
        {"a cut after a character", 20, "abcdefghijklmnop\xE2\x82\xACxyz\r", "abcdefghijklmnop\xE2\x82\xAC\r"},
        {"padding past the edge", 20, padded, "00001.m2ts content hash match\n"},
        {"padding up to the edge", 20, "short" + std::string(30, ' ') + "\n", "short" + std::string(14, ' ') + "\n"},
        {"padding on a wide console", 160, padded, padded},
        {"padding to a pipe", 0, padded, padded},
        {"each finished line, then a redrawn one", 20, "a" + std::string(25, ' ') + "\nb\n0123456789abcdefghijk\r",
         "a" + std::string(18, ' ') + "\nb\n0123456789abcdefghi\r"},
    };
    for (const auto& c : cases) {
        // The width is set before setupConsole, so each case runs on its own console width.
        gRecordedOutputColumns = c.columns;
        setupConsole();
        testing::internal::CaptureStdout();
        printPlain("%s", c.text.c_str());
        // A line after a progress line, so that the next case starts on a fresh one.
        printLine("");
        const std::string written = testing::internal::GetCapturedStdout();
        // The extra "\n" comes from the printLine("") call after the text.
        EXPECT_EQ(written, c.written + "\n") << c.label;
    }
    // Put back to no console, so that later tests see standard output as a pipe.
    gRecordedOutputColumns = 0;
    setupConsole();
}
