// Line readers of the three logs: one collected line (up to and including its
// line feed) becomes the columns of one row of its view, or is skipped.
//
//   traffic   time TAB verdict TAB protocol TAB direction TAB source TAB
//             destination TAB process; dated by its file
//   security  stamp [text] "[**]" attempt "[**]" type "[**]" priority "[**]"
//             protocol "[**]" source "[**]" destination
//   event     date TAB time TAB text
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "logs/log_dates.h"
#include "logs/log_kind.h"

namespace cv::logs {

// The columns of one row. They view the line, the file date handed in, or
// the row's own date text, so a row is read before the next line is.
struct LogRow {
    std::array<std::string_view, kMaxColumns> columns{};
    int count = 0;
    std::string date;  // DATE when it is rewritten from the line

    LogRow() = default;
    LogRow(const LogRow&) = delete;
    LogRow& operator=(const LogRow&) = delete;
};

// Blanks, tabs, carriage returns and line feeds cut from both ends.
std::string_view StripLine(std::string_view line);

// file_date: the "%m/%d/%Y" date of the file the line comes from.
bool ReadTrafficLine(std::string_view line, std::string_view file_date, LogRow& row);
// Lines dated before the cutoff are skipped.
bool ReadSecurityLine(std::string_view line, const SplitDateText& cutoff, LogRow& row);
bool ReadEventLine(std::string_view line, const SplitDateText& cutoff, LogRow& row);

// The reader of a kind (traffic uses file_date, the others the cutoff).
bool ReadLogLine(LogKind kind, std::string_view line, std::string_view file_date,
                 const SplitDateText& cutoff, LogRow& row);

}  // namespace cv::logs
