#include "driver/host/host_log.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "outside/cv_utils/system_log.h"

namespace cv::host {

namespace {

std::atomic<bool> to_system_log{false};

}  // namespace

void SendHostLogToSystemLog(bool on) {
    to_system_log = on;
}

void HostLog(const char* format, ...) {
    char line[1024];
    int prefix = std::snprintf(line, sizeof line, "cv_fltdvr: ");
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line + prefix, sizeof line - prefix - 1, format, args);
    va_end(args);
    size_t len = prefix + (n < 0 ? 0 : static_cast<size_t>(n));
    if (len > sizeof line - 2)
        len = sizeof line - 2;
    line[len++] = '\n';
    // One write per line, so lines of several threads never interleave.
    ssize_t ignored = ::write(STDERR_FILENO, line, len);
    (void)ignored;
    if (to_system_log) {
        SystemLogEntry entry;
        entry.kind = SystemLogKind::kDaemon;
        entry.message.assign(line + prefix, len - prefix - 1);
        SendToSystemLog(entry, "cv_fltdvr");
    }
}

}  // namespace cv::host
