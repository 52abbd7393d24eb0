/*
 * Follows a growing log by the file's device, inode and a byte offset. The constructor places the
 * offset after the last complete line; each TakeNew opens the path afresh, compares the file with
 * what it remembers to choose where to read from, and consumes whole lines only. The offset is
 * only ever set to 0 or to the byte after a line feed, so reading starts at a line.
 */
#include "outside/cv_msgr/alert_feed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logs/log_lines.h"
#include "platform/unique_fd.h"

namespace cv::msgr {

namespace {

// These index the columns filled by ReadSecurityLine, so their order must stay the reader's.
enum Column {
    kDate,
    kTime,
    kAttempt,
    kType,
    kSeverity,
    kProtocol,
    kSourceIp,
    kSourcePort,
    kDestinationIp,
    kDestinationPort
};

std::string Trimmed(std::string_view text) {
    return std::string(logs::StripLine(text));
}

// ip and port as the line had them (the reader gives a lone blank for no port).
std::string Endpoint(std::string_view ip, std::string_view port) {
    std::string out = Trimmed(ip);
    if (!Trimmed(port).empty())
        out += ":" + Trimmed(port);
    return out;
}

// The end of the last complete line of the first `size` bytes.
uint64_t LastLineEnd(int fd, uint64_t size) {
    // Searches backwards by blocks, so a long log costs only its tail: for 10000 bytes the first
    // block starts at 5904, the next at 1808, the last at 0.
    char buf[4096];
    for (uint64_t end = size; end > 0;) {
        const uint64_t start = end > sizeof buf ? end - sizeof buf : 0;
        ssize_t n = ::pread(fd, buf, end - start, static_cast<off_t>(start));
        if (n <= 0)
            return 0;
        for (ssize_t i = n; i > 0; --i) {
            if (buf[i - 1] == '\n')
                return start + static_cast<uint64_t>(i);
        }
        end = start;
    }
    // Without a line feed the answer is 0, so an unfinished first line is read whole once it is
    // complete.
    return 0;
}

}  // namespace

// If the file cannot be opened, the offset stays 0 and seen_ false, and a log that appears later
// is read from its start.
AlertFeed::AlertFeed(std::string path) : path_(std::move(path)) {
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd && ::fstat(fd.get(), &st) == 0) {
        seen_ = true;
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        offset_ = LastLineEnd(fd.get(), static_cast<uint64_t>(st.st_size));
    }
}

std::vector<Alert> AlertFeed::TakeNew() {
    std::vector<Alert> out;
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        // Gone: a file that comes back is new from its start.
        seen_ = false;
        offset_ = 0;
        return out;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // Identity is tested before size: a rewrite shorter than the old file would otherwise count as
    // cut, and its old lines would be told again.
    if (seen_ && (st.st_dev != dev_ || st.st_ino != ino_))
        offset_ = LastLineEnd(fd.get(), size);  // a rewrite holds old lines
    else if (size < offset_)
        offset_ = 0;  // cut: what it holds now is new
    seen_ = true;
    dev_ = st.st_dev;
    ino_ = st.st_ino;

    std::string text;
    char buf[65536];
    // Reads up to the size taken above; bytes appended meanwhile wait for the next call. With
    // nothing new the text stays empty and the search below ends the call.
    for (uint64_t at = offset_; at < size;) {
        ssize_t n = ::pread(fd.get(), buf, sizeof buf, static_cast<off_t>(at));
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        at += static_cast<uint64_t>(n);
    }
    const size_t end = text.rfind('\n');
    if (end == std::string::npos)
        return out;
    // With the offset at 100 and "a\nbc" read, it moves to 102, and "bc" is read again with its
    // remainder next time. Lines skipped below are passed for good, as the offset has already
    // moved.
    offset_ += end + 1;

    const logs::SplitDateText every_date;
    std::string_view rest(text.data(), end + 1);
    while (!rest.empty()) {
        const size_t lf = rest.find('\n');
        // The view ends at a line feed, so one is found on every turn and the loop ends with an
        // empty rest.
        std::string_view line = rest.substr(0, lf + 1);
        rest.remove_prefix(lf + 1);
        logs::LogRow row;
        if (!logs::ReadSecurityLine(line, every_date, row))
            continue;
        const auto& c = row.columns;
        if (c[kSeverity] != "High" && c[kSeverity] != "Medium")
            continue;
        // The values are matched by position, so their order must follow the fields of Alert.
        out.push_back({Trimmed(c[kDate]), Trimmed(c[kTime]), Trimmed(c[kAttempt]),
                       Trimmed(c[kType]), std::string(c[kSeverity]), Trimmed(c[kProtocol]),
                       Endpoint(c[kSourceIp], c[kSourcePort]),
                       Endpoint(c[kDestinationIp], c[kDestinationPort])});
    }
    return out;
}

std::string AlertSummary(const Alert& a) {
    return a.severity + " alert: " + a.attempt;
}

std::string AlertBody(const Alert& a) {
    return a.type + ", " + a.protocol + " from " + a.source + " to " + a.destination + " at " +
           a.time + " on " + a.date;
}

}  // namespace cv::msgr
