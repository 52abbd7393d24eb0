#include "core/driver_interface/error_report.h"

#include <cstdarg>
#include <cstdio>

#include "platform/log_service.h"

namespace cv {

void ReportError(const char* format, ...) {
    char text[kErrorReportSize];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts at size - 1 and always terminates.
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        text[0] = '\0';
    LogError(text);
}

}  // namespace cv
