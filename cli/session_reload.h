// The running session, whoever's it is: where its filters lock is, and how
// to ask it to reload filters.dat (its reload socket, or SIGHUP for an
// unattended session whose folder this user may not read).
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "platform/lock_file.h"

namespace cv::cli {

// The session object directory of the session that holds the driver, when
// this user can read it; else this user's own ("").
std::string RunningSessionDir();

// The filters lock as the running session takes it (nullopt without a
// session: nobody else edits the file then).
std::optional<LockFile> TakeFiltersLock();

enum class ReloadResult { kRequested, kNoSession, kNotAllowed };

ReloadResult ReloadRunningSession();

// Tells the result on out ("The running session reloads filters.dat." ...).
void TellReload(FILE* out, ReloadResult result);

}  // namespace cv::cli
