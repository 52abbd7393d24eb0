// Starts a program under the supervised filter, hands its listener to the
// daemon and waits for it: what cv_run does.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace cv::seccomp {

// Exit statuses of the launcher itself (the program's own otherwise).
inline constexpr int kLaunchFailed = 125;  // no daemon, refused, or no filter
inline constexpr int kCannotExecute = 126;
inline constexpr int kNotFound = 127;

// Runs argv[0] (searched in PATH) with argv; returns its exit status, or
// 128 + the signal that ended it. Failures print a line to stderr and
// return one of the codes above without running the program. The listener
// goes to a daemon of root, of this user or of server_uid.
int RunSupervised(const std::vector<std::string>& argv, const std::string& attach_path,
                  uid_t server_uid);

}  // namespace cv::seccomp
