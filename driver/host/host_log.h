// The daemon's log: one line per event worth a line, on standard error.
#pragma once

namespace cv::host {

// printf-style; the line is prefixed "cv_fltdvr: " and ends in a line feed.
void HostLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace cv::host
