// The logging service. Lines go to log/event.log and log/error.log of the
// folder that holds this library: date TAB time TAB text. Each line is one
// write() on an O_APPEND descriptor under flock, so appends of threads and
// processes never interleave within a line. Each also goes to the system
// log (journal or syslog) unless corvane.conf switches that off.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "outside/cv_utils/system_log.h"
#include "platform/append_file.h"
#include "platform/full_io.h"

namespace {

std::string LibraryFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) == 0 || !info.dli_fname)
        return ".";
    std::string path = info.dli_fname;
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string FormatLine(const char* text) {
    time_t now = ::time(nullptr);
    struct tm tm {};
    ::localtime_r(&now, &tm);
    char stamp[32];
    ::strftime(stamp, sizeof stamp, "%Y/%m/%d\t%H:%M:%S\t", &tm);
    std::string body = text ? text : "";
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
        body.pop_back();
    for (char& c : body) {
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    }
    return stamp + body + "\n";
}

// A log the service may not write is told once, on standard error: it
// has no other place to tell it.
void ReportRefused(const std::string& why) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        std::fprintf(stderr, "Cv_Utils: %s\n", why.c_str());
}

void ToSystemLog(cv::SystemLogKind kind, const char* text) {
    if (!cv::SystemLogSwitchedOn(LibraryFolder()))
        return;
    cv::SystemLogEntry entry;
    entry.kind = kind;
    entry.priority = kind == cv::SystemLogKind::kError ? 3 : 6;
    entry.message = text ? text : "";
    while (!entry.message.empty() && (entry.message.back() == '\n' ||
                                      entry.message.back() == '\r' || entry.message.back() == ' '))
        entry.message.pop_back();
    cv::SendToSystemLog(entry);
}

void Append(const char* file, const char* text) {
    std::string dir = LibraryFolder() + "/log";
    ::mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + file;
    // As the umask (or the log folder's default ACL) allows; never through
    // a link a member of the group left in its folder.
    std::string why;
    cv::UniqueFd log = cv::OpenForAppend(path, 0666, &why);
    if (!log) {
        ReportRefused(why);
        return;
    }
    int fd = log.get();
    std::string line = FormatLine(text);
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    cv::WriteAll(fd, line.data(), line.size());
    ::flock(fd, LOCK_UN);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void LogEvent(const char* text) {
    Append("event.log", text);
    ToSystemLog(cv::SystemLogKind::kEvent, text);
}

extern "C" __attribute__((visibility("default"))) void LogError(const char* text) {
    Append("error.log", text);
    ToSystemLog(cv::SystemLogKind::kError, text);
}
