// Asks the running session to reload filters.dat: one of this user's through
// its reload socket, else an unattended session that holds the driver (of
// root, under its service) by SIGHUP.
#pragma once

#include <cstdio>

namespace cv::cli {

enum class ReloadResult { kRequested, kNoSession, kNotAllowed };

ReloadResult ReloadRunningSession();

// Tells the result on out ("The running session reloads filters.dat." ...).
void TellReload(FILE* out, ReloadResult result);

}  // namespace cv::cli
