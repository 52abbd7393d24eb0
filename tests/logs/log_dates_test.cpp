/*
 * Checks the calendar arithmetic and the text forms of log dates with tables of fixed values. The
 * same day appears as a file stem, as column text and as sortable text, and the split, compare and
 * convert functions work on the sortable form.
 */
#include "logs/log_dates.h"

#include <gtest/gtest.h>

namespace cv::logs {
namespace {

// From 2 January 2006, one day back is 1 January, two are 31 December and five are 28 December.
// 2004 is a leap year, so the day before 1 March is the 29th.
TEST(LogDate, DaysBeforeCarriesAcrossMonthsAndYears) {
    struct Case {
        LogDate from;
        int days;
        const char* want;
    } cases[] = {
        {{2006, 1, 2}, 5, "2005/12/28"},    {{2005, 3, 11}, 10, "2005/03/01"},
        {{2005, 3, 1}, 1, "2005/02/28"},    {{2004, 3, 1}, 1, "2004/02/29"},
        {{2005, 5, 31}, 0, "2005/05/31"},   {{2005, 1, 1}, 10, "2004/12/22"},
        {{2005, 10, 31}, 31, "2005/09/30"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.from.DaysBefore(c.days).SortText(), c.want)
            << c.from.SortText() << " - " << c.days;
    }
}

TEST(LogDate, ThreeTexts) {
    LogDate d{2005, 3, 7};
    EXPECT_EQ(d.FileStem(), "20050307");
    EXPECT_EQ(d.ColumnText(), "03/07/2005");
    EXPECT_EQ(d.SortText(), "2005/03/07");
}

TEST(LogDate, SplitDate) {
    // A text without a slash is refused and leaves the old fields alone. One slash is enough to
    // succeed, and the missing day is then emptied.
    SplitDateText d{"keep", "keep", "keep"};
    EXPECT_FALSE(SplitDate("20050307", d));
    EXPECT_EQ(d.year + d.month + d.day, "keepkeepkeep");
    ASSERT_TRUE(SplitDate("2005/03/07", d));
    EXPECT_EQ(d.year, "2005");
    EXPECT_EQ(d.month, "03");
    EXPECT_EQ(d.day, "07");
    ASSERT_TRUE(SplitDate("2005/03", d));
    EXPECT_EQ(d.month, "03");
    EXPECT_EQ(d.day, "");
}

TEST(LogDate, CompareDateAgainstTheCutoff) {
    // The larger unit decides first: 2005/11/30 is before the cutoff although 30 is greater than
    // 28. Text that cannot be split counts as before it.
    SplitDateText cutoff{"2005", "12", "28"};
    struct Case {
        const char* date;
        int want;
    } cases[] = {
        {"2005/12/28", 1}, {"2005/12/29", 1}, {"2006/01/01", 1}, {"2005/12/27", 0},
        {"2005/11/30", 0}, {"2004/12/31", 0}, {"garbage", 0},    {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareDate(c.date, cutoff), c.want) << c.date;
}

TEST(LogDate, ConvertDate) {
    struct Case {
        const char* in;
        // "a/b" splits into year "a", month "b" and an empty day, which gives "b//a". Text without
        // a slash comes back unchanged.
        const char* want;
    } cases[] = {
        {"2005/03/07", "03/07/2005"},
        {"20050307", "20050307"},
        {"a/b", "b//a"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConvertDate(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace cv::logs
