// The directories that stand in for the named-object namespace.
#pragma once

#include <string>

namespace cv {

// Driver object directory as the daemon chooses it: CV_DRIVER_DIR, else
// /run/cv_fltdvr as root, else $XDG_RUNTIME_DIR/cv_fltdvr (/tmp/cv_fltdvr-UID).
std::string DaemonObjectDir();

// Driver object directory as a client finds it: CV_DRIVER_DIR, else
// /run/cv_fltdvr when a root daemon serves there, else the per-user folder.
std::string DriverObjectDir();

// Session object directory: CV_SESSION_DIR, else $XDG_RUNTIME_DIR/corvane,
// else /tmp/corvane-UID.
std::string SessionObjectDir();

// Creates dir (and missing parents) with the given mode; true if it exists after.
bool EnsureDirectory(const std::string& dir, unsigned mode = 0700);

// Makes dir (mode 0700) where it is missing and checks that it is private:
// a folder itself (not a link), owned by this user, that nobody else may
// write. Empty when it is; else why not, in words for the user.
std::string EnsurePrivateDirectory(const std::string& dir);

// "dir/name".
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace cv
