// The daemon's log: one line per event worth a line, on standard error,
// and, once switched on, in the system log (journal or syslog) too.
#pragma once

namespace cv::host {

// From now on every line also goes to the system log (kind daemon).
void SendHostLogToSystemLog(bool on);

// printf-style; the line is prefixed "cv_fltdvr: " and ends in a line feed.
void HostLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace cv::host
