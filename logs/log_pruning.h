// Pruning of the log folder to the last ten days: daily traffic files of the
// cutoff day and older are deleted, security.log and event.log rewritten with
// the lines dated on or after the cutoff. Only the log folder of the given
// install folder is touched.
#pragma once

#include <string>

#include "logs/log_dates.h"

namespace cv::logs {

inline constexpr int kKeptDays = 10;

// lock_dir: where cv_security_event lives (empty: the session object
// directory). False when a file that had to go or change could not.
bool PruneLogFolder(const std::string& install_folder, const LogDate& today,
                    const std::string& lock_dir = {});

}  // namespace cv::logs
