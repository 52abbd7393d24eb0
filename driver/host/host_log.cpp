#include "driver/host/host_log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace cv::host {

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
}

}  // namespace cv::host
