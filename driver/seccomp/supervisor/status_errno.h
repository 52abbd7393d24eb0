// The errno a Linux program expects for each status the driver completes a
// socket request with, and the status the driver is told for the errno a
// call performed on the program's socket ended with.
#pragma once

#include "common/nt_status.h"

namespace cv::seccomp {

// 0 for success and informational statuses; EACCES for any failure the table
// does not name.
int ErrnoForStatus(NTSTATUS status);

// STATUS_SUCCESS for 0; STATUS_UNSUCCESSFUL for any errno the table does not
// name.
NTSTATUS StatusForErrno(int err);

}  // namespace cv::seccomp
