/*
 * Converts dates between calendar fields and the log's texts, and splits, compares and reorders
 * those texts. SplitDateParts does the splitting for SplitDate, CompareDate and ConvertDateInto.
 * Its views point into the caller's text and are valid only as long as that is.
 */
#include "logs/log_dates.h"

#include <cstdio>

namespace cv::logs {

LogDate LogDate::FromTm(const std::tm& tm) {
    // std::tm counts years from 1900 and months from 0, so 105 and 2 become 2005 and 3.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

LogDate LogDate::DaysBefore(int days) const {
    // Noon keeps a daylight-saving shift from moving the day.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    // May be zero or negative; mktime carries it into the month before. 5 days before 2005/03/02
    // is day -3 of March, which becomes 2005/02/25.
    tm.tm_mday = day - days;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    std::tm out{};
    localtime_r(&t, &out);
    return FromTm(out);
}

std::string LogDate::FileStem() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", year, month, day);
    return buf;
}

std::string LogDate::ColumnText() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", month, day, year);
    return buf;
}

std::string LogDate::SortText() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", year, month, day);
    return buf;
}

LogDate LocalToday() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return LogDate::FromTm(tm);
}

DateParts SplitDateParts(std::string_view text) {
    DateParts p;
    size_t first = text.find('/');
    if (first == std::string_view::npos)
        return p;
    p.split = true;
    p.year = text.substr(0, first);
    std::string_view rest = text.substr(first + 1);
    size_t second = rest.find('/');
    // Without a second '/' the rest is the month and the day stays empty; a third '/' stays in the
    // day.
    p.month = rest.substr(0, second);
    if (second != std::string_view::npos)
        p.day = rest.substr(second + 1);
    return p;
}

bool SplitDate(std::string_view text, SplitDateText& out) {
    DateParts p = SplitDateParts(text);
    if (!p.split)
        return false;
    out.year = std::string(p.year);
    out.month = std::string(p.month);
    out.day = std::string(p.day);
    return true;
}

// Text order equals date order only for zero-padded fields: "02" sorts before "10", but "2" after
// it.
int CompareDate(std::string_view date, const SplitDateText& cutoff) {
    DateParts d = SplitDateParts(date);
    if (int c = d.year.compare(cutoff.year))
        return c > 0 ? 1 : 0;
    if (int c = d.month.compare(cutoff.month))
        return c > 0 ? 1 : 0;
    return d.day.compare(cutoff.day) >= 0 ? 1 : 0;
}

// out must not be the string text points into, since the first assign would overwrite parts still
// to be read.
void ConvertDateInto(std::string_view text, std::string& out) {
    DateParts d = SplitDateParts(text);
    if (!d.split) {
        out.assign(text);
        return;
    }
    out.assign(d.month).append(1, '/').append(d.day).append(1, '/').append(d.year);
}

std::string ConvertDate(std::string_view text) {
    std::string out;
    ConvertDateInto(text, out);
    return out;
}

}  // namespace cv::logs
