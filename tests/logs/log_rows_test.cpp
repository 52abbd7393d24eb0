/*
 * These tests fill the row store through its different ways in, by single rows, by copying or
 * taking over another store and by inserting empty rows, then read the rows back as text. They
 * also check the limit on a row's size and the memory used for many rows.
 */
#include "logs/log_rows.h"

#include <gtest/gtest.h>

#include <string>

namespace cv::logs {
namespace {

// The bar after each column makes empty columns visible: "0||x|" has three, the middle one empty.
std::string RowText(const LogRows& rows, size_t i) {
    std::string out;
    for (int c = 0; c < rows.ColumnCount(i); ++c)
        out += std::string(rows.Column(i, c)) + "|";
    return out;
}

TEST(LogRows, KeepsRowsInOrderAcrossBlocks) {
    LogRows rows;
    for (int i = 0; i < 20000; ++i) {
        std::string n = std::to_string(i);
        // The views point into n, which ends with each pass, so the store has to copy the texts
        // for the later reads to work.
        std::string_view cols[] = {n, "", "x"};
        rows.Append(cols, 3);
    }
    ASSERT_EQ(rows.size(), 20000u);
    EXPECT_EQ(RowText(rows, 0), "0||x|");
    EXPECT_EQ(RowText(rows, 19999), "19999||x|");
    EXPECT_EQ(rows.Column(5, 3), "");  // beyond the row's columns

    LogRows copy;
    copy.AppendRows(rows);
    copy.AppendRows(rows);
    ASSERT_EQ(copy.size(), 40000u);
    // The second copy starts at row 20000, so row 20001 is its row 1.
    EXPECT_EQ(RowText(copy, 20001), "1||x|");

    LogRows taken;
    std::string_view first[] = {"first"};
    taken.Append(first, 1);
    // One row stands before the taken ones, so each moves up by one: the old 20001 is now 20002
    // and the last, 39999, is 40000.
    taken.TakeRows(std::move(copy));
    // Reading copy after the move is intended: taking the rows must leave it empty.
    EXPECT_TRUE(copy.empty());
    taken.Append(first, 1);
    ASSERT_EQ(taken.size(), 40002u);
    EXPECT_EQ(RowText(taken, 0), "first|");
    EXPECT_EQ(RowText(taken, 20002), "1||x|");
    EXPECT_EQ(RowText(taken, 40000), "19999||x|");
    EXPECT_EQ(RowText(taken, 40001), "first|");
}

TEST(LogRows, InsertAndSetColumn) {
    LogRows rows;
    std::string_view a[] = {"a1", "a2"};
    rows.Append(a, 2);
    rows.InsertEmpty(0, 2);
    rows.SetColumn(0, 1, "set");
    rows.SetColumn(1, 0, "changed");
    // The row has two columns, so setting column 5 changes nothing and does not widen it.
    rows.SetColumn(1, 5, "ignored");
    EXPECT_EQ(RowText(rows, 0), "|set|");
    EXPECT_EQ(RowText(rows, 1), "changed|a2|");
}

TEST(LogRows, CutsARowAtItsLimitAndStaysCompact) {
    // The limit covers the texts of a row together: "date" uses 4 bytes, the big text gets the
    // other kMaxRowBytes - 4, and nothing is left for "tail".
    std::string big(LogRows::kMaxRowBytes + 100, 'x');
    std::string_view cols[] = {"date", big, "tail"};
    LogRows rows;
    rows.Append(cols, 3);
    EXPECT_EQ(rows.Column(0, 0), "date");
    EXPECT_EQ(rows.Column(0, 1).size(), LogRows::kMaxRowBytes - 4);
    EXPECT_EQ(rows.Column(0, 2), "");

    // A typical traffic row costs little more than its texts.
    LogRows many;
    std::string_view row[] = {
        "03/07/2005",  "14:02:09", "ALLOW",    "TCP", "OUT",
        "192.168.0.2", "1042",     "10.0.0.7", "80",  "/usr/lib/firefox/firefox"};
    size_t text = 0;
    for (auto c : row)
        text += c.size();
    for (int i = 0; i < 100000; ++i)
        many.Append(row, 10);
    // The ten texts have 78 bytes. With 21 + 8 bytes beside them and a tenth on top, the bound is
    // 117.7 bytes a row, or 11,770,000 for all. Multiplying before dividing keeps the fraction in
    // integer arithmetic.
    EXPECT_LT(many.MemoryBytes(), 100000 * (text + 21 + 8) * 11 / 10);
}

}  // namespace
}  // namespace cv::logs
