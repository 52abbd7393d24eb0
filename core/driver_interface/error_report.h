// The formatted error report of the rule parser and the rule loader:
// printf-style formatting into 1024 bytes (longer texts are cut at 1023)
// handed to the logging service as an error.
#pragma once

#include <cstddef>

namespace cv {

inline constexpr size_t kErrorReportSize = 1024;

void ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace cv
