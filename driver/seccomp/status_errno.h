// The errno a Linux program expects for each status the driver completes a
// socket request with.
#pragma once

#include "common/nt_status.h"

namespace cv::seccomp {

// 0 for success and informational statuses; EACCES for any failure the table
// does not name.
int ErrnoForStatus(NTSTATUS status);

}  // namespace cv::seccomp
