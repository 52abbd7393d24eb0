// Dates of the log folder: the day a load or a prune starts from, the day a
// period reaches back to, and the three texts dates are written as
// ("%Y%m%d" file names, "%m/%d/%Y" the DATE column, "%Y/%m/%d" event.log and
// every comparison). Dates compare as texts, field by field.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace cv::logs {

struct LogDate {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31

    static LogDate FromTm(const std::tm& tm);
    // The day `days` calendar days before this one (month and year carry).
    LogDate DaysBefore(int days) const;

    std::string FileStem() const;    // "20050307"
    std::string ColumnText() const;  // "03/07/2005"
    std::string SortText() const;    // "2005/03/07"
};

// Today's local date; injectable so that day and year boundaries are tested
// without waiting.
using TodayFn = std::function<LogDate()>;
LogDate LocalToday();

// A "%Y/%m/%d" date split at its two '/' into three texts.
struct SplitDateText {
    std::string year, month, day;
};

// The same split as views into the text; `split` is false without any '/'.
struct DateParts {
    bool split = false;
    std::string_view year, month, day;
};
DateParts SplitDateParts(std::string_view text);

// The text before the first '/', between the first and second, and the rest;
// false (and `out` unchanged) for a text without '/'.
bool SplitDate(std::string_view text, SplitDateText& out);

// 1 when `date` ("%Y/%m/%d") is on or after the cutoff, else 0: year, then
// month, then day, each compared as text; equal dates are in range. A date
// that does not split compares as three empty texts.
int CompareDate(std::string_view date, const SplitDateText& cutoff);

// "2005/03/07" -> "03/07/2005": the parts around the two '/' reordered
// (middle, last, first); a text without '/' comes back unchanged.
std::string ConvertDate(std::string_view text);
void ConvertDateInto(std::string_view text, std::string& out);

}  // namespace cv::logs
