// cv_fltdvr -d/--background, for machines without systemd: the daemon
// detaches from its terminal (a new session, standard streams on
// /dev/null) and writes its pid file, which it removes when it ends.
#pragma once

#include <string>

namespace cv::daemon {

// The pid file beside the object directory: DIR.pid (/run/cv_fltdvr.pid).
std::string PidFilePath(const std::string& object_dir);

// Forks: the parent exits with 0 once the child has written the pid file
// (1 when it could not); the child returns true and goes on as the daemon.
// False (with why) when the fork itself fails.
bool Detach(const std::string& pid_file, std::string& why);

}  // namespace cv::daemon
