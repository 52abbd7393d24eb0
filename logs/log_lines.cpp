#include "logs/log_lines.h"

namespace cv::logs {

namespace {

constexpr std::string_view kMarker = "[**]";
constexpr std::string_view kWhite = " \t\r\n";
// SOURCE PORT and DESTINATION PORT of an endpoint without ':'.
constexpr std::string_view kNoPort = " ";

// The next field up to a tab; the rest after it is stripped again, so empty
// fields between tabs disappear.
std::string_view TakeField(std::string_view& rest) {
    size_t tab = rest.find('\t');
    std::string_view field = rest.substr(0, tab);
    // For "a", two tabs and "b", the first call returns "a" and strips the second tab, so the next
    // call returns "b" and not an empty field.
    rest = tab == std::string_view::npos ? std::string_view{} : StripLine(rest.substr(tab + 1));
    return field;
}

// "ADDRESS[:PORT]"; an IPv6 address stands in brackets before a port
// ("[2001:db8::1]:443") and bare without one.
void PutEndpoint(std::string_view endpoint, std::string_view& ip, std::string_view& port) {
    size_t close = endpoint.find(']');
    if (endpoint.starts_with('[') && close != std::string_view::npos) {
        ip = endpoint.substr(1, close - 1);
        std::string_view rest = endpoint.substr(close + 1);
        port = rest.starts_with(':') ? rest.substr(1) : kNoPort;
        return;
    }
    size_t colon = endpoint.find(':');
    if (colon == std::string_view::npos ||
        endpoint.find(':', colon + 1) != std::string_view::npos) {
        ip = endpoint;
        port = kNoPort;
    } else {
        ip = endpoint.substr(0, colon);
        port = endpoint.substr(colon + 1);
    }
}

}  // namespace

std::string_view StripLine(std::string_view line) {
    size_t begin = line.find_first_not_of(kWhite);
    if (begin == std::string_view::npos)
        return {};
    size_t end = line.find_last_not_of(kWhite);
    return line.substr(begin, end - begin + 1);
}

bool ReadTrafficLine(std::string_view line, std::string_view file_date, LogRow& row) {
    // A line with nothing but its line end makes no row, whichever the end.
    std::string_view rest = StripLine(line);
    if (rest.empty())
        return false;
    auto& c = row.columns;
    row.count = 10;
    c[0] = file_date;
    for (int i = 1; i <= 4; ++i)
        c[i] = TakeField(rest);
    PutEndpoint(TakeField(rest), c[5], c[6]);
    PutEndpoint(TakeField(rest), c[7], c[8]);
    c[9] = rest;
    return true;
}

bool ReadSecurityLine(std::string_view line, const SplitDateText& cutoff, LogRow& row) {
    line = StripLine(line);
    size_t mark = line.find(kMarker);
    if (mark == std::string_view::npos)
        return false;

    std::string_view head = line.substr(0, mark);
    size_t dash = head.find('-');
    std::string_view stamp_date = head.substr(0, dash);
    row.date.assign("20").append(stamp_date);
    if (!CompareDate(row.date, cutoff))
        return false;

    // The fields between the markers; parts[5] (the destination) is the rest.
    std::array<std::string_view, 6> parts{};
    int found = 0;
    std::string_view rest = line.substr(mark + kMarker.size());
    while (found < 6) {
        size_t next = found < 5 ? rest.find(kMarker) : std::string_view::npos;
        parts[found++] = rest.substr(0, next);
        if (next == std::string_view::npos)
            break;
        rest = rest.substr(next + kMarker.size());
    }

    auto& c = row.columns;
    c = {};
    row.count = 10;
    std::string date = std::move(row.date);
    ConvertDateInto(date, row.date);
    c[0] = row.date;
    if (dash != std::string_view::npos) {
        std::string_view after = head.substr(dash + 1);
        c[1] = after.substr(0, after.find('.'));
    }
    c[2] = parts[0];
    c[3] = parts[1];
    if (found >= 4 && parts[2].size() >= 2) {
        switch (parts[2][parts[2].size() - 2]) {
            case '1':
                c[4] = "High";
                break;
            case '2':
                c[4] = "Medium";
                break;
            case '3':
                c[4] = "Low";
                break;
            default:
                break;
        }
    }
    c[5] = parts[3];
    if (found >= 5)
        PutEndpoint(parts[4], c[6], c[7]);
    if (found >= 6)
        PutEndpoint(parts[5], c[8], c[9]);
    return true;
}

bool ReadEventLine(std::string_view line, const SplitDateText& cutoff, LogRow& row) {
    std::string_view rest = StripLine(line);
    if (rest.empty())
        return false;
    auto& c = row.columns;
    c = {};
    row.count = 3;
    if (rest.find('\t') == std::string_view::npos) {
        c[0] = rest;
        return true;
    }
    std::string_view date = TakeField(rest);
    if (!CompareDate(date, cutoff))
        return false;
    ConvertDateInto(date, row.date);
    c[0] = row.date;
    c[1] = TakeField(rest);
    c[2] = TakeField(rest);
    return true;
}

bool ReadLogLine(LogKind kind, std::string_view line, std::string_view file_date,
                 const SplitDateText& cutoff, LogRow& row) {
    switch (kind) {
        case LogKind::kTraffic:
            return ReadTrafficLine(line, file_date, row);
        case LogKind::kSecurity:
            return ReadSecurityLine(line, cutoff, row);
        case LogKind::kEvent:
            break;
    }
    return ReadEventLine(line, cutoff, row);
}

}  // namespace cv::logs
