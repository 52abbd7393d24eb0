// A configuration file that was refused (not a regular file, too large) is
// told once a process in the error log, not at every read.
#pragma once

#include <string>

namespace cv {

// `why` as ReadRegularFile gives it (path first).
void ReportRefusedFile(const std::string& why);

}  // namespace cv
