// The log line readers on arbitrary lines: every line through the three
// readers; a row's columns view only the line, the file date, its own date
// text or fixed texts, and the row store gives back exactly what it was given.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "logs/log_lines.h"
#include "logs/log_rows.h"

namespace {

bool Within(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace cv::logs;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string file_date = "03/07/2005";
    const SplitDateText cutoff{"2005", "12", "28"};
    LogRows rows;
    size_t made = 0;
    size_t begin = 0;
    while (begin < input.size()) {
        size_t lf = input.find('\n', begin);
        std::string_view line =
            input.substr(begin, lf == std::string_view::npos ? lf : lf + 1 - begin);
        begin = lf == std::string_view::npos ? input.size() : lf + 1;
        for (LogKind kind : {LogKind::kTraffic, LogKind::kSecurity, LogKind::kEvent}) {
            LogRow row;
            if (!ReadLogLine(kind, line, file_date, cutoff, row))
                continue;
            if (row.count != static_cast<int>(ColumnsOf(kind).size()))
                abort();
            for (int c = 0; c < row.count; ++c) {
                std::string_view col = row.columns[c];
                if (col.empty() || Within(col, line) || Within(col, file_date) ||
                    Within(col, row.date) || col == " " || col == "High" || col == "Medium" ||
                    col == "Low")
                    continue;
                abort();
            }
            rows.Append(row);
            size_t i = made++;
            for (int c = 0; c < row.count; ++c) {
                if (line.size() < 60000 && rows.Column(i, c) != row.columns[c])
                    abort();
            }
        }
    }
    if (rows.size() != made)
        abort();
    return 0;
}
