// The percentage a unit's offset is shown with.
#include <gtest/gtest.h>

#include "reports/console_reporter.h"

TEST(UnitPercent, TruncatesAndNeverDividesByZero) {
    EXPECT_EQ(unitPercent(983040, 1966080), 50);
    EXPECT_EQ(unitPercent(196608, 1376256), 14);
    EXPECT_EQ(unitPercent(5, 0), 0);
}
