// The disc layout's rules for clip names.
#include <gtest/gtest.h>

#include "sources/disc_layout.h"

// Clip numbers are read from the name's leading digits as the C runtime's strtoul reads them:
// leading spaces and a plus sign are skipped, a name without digits gives 0, and "-1" wraps to
// 0xFFFFFFFF.
TEST(ClipNumber, LeadingDigitsLikeTheCRuntime) {
    const struct {
        const char* name;
        uint32_t number;
    } cases[] = {{"00001.m2ts", 1}, {"12345.M2TS", 12345}, {"1.m2ts", 1}, {"ab.m2ts", 0},
                 {" 42.m2ts", 42},  {"+7.m2ts", 7},        {"-1.m2ts", 0xFFFFFFFFu}};
    for (const auto& c : cases) EXPECT_EQ(clipNumberOf(c.name), c.number) << c.name;
}
