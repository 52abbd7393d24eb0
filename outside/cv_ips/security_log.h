// security.log: one line per alert,
//   yy/mm/dd-hh:mm:ss.uuuuuu [**] attempt [**] type [**] Priority: N [**]
//   protocol [**] source[:port] [**] destination[:port]
// appended under the cv_security_event lock.
#pragma once

#include <string>
#include <vector>

#include "outside/cv_ips/detector.h"

namespace cv::ips {

// The line with its line feed; the time stamp is the packet's, in local time.
std::string FormatSecurityLine(const Alert& alert);

class SecurityLog {
  public:
    // path: the log file; lock_dir: where cv_security_event lives (empty:
    // the session object directory).
    SecurityLog(std::string path, std::string lock_dir)
        : path_(std::move(path)), lock_dir_(std::move(lock_dir)) {}

    // Appends the alerts' lines in one write under the lock; false (with
    // errno's text in error) when the file cannot be written. Without the
    // lock file the lines are not written, as for any holder of that lock.
    bool Append(const std::vector<Alert>& alerts, std::string& error) const;

  private:
    std::string path_, lock_dir_;
};

}  // namespace cv::ips
