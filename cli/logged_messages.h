// The messages a command logs, as cvctl prints them: "LogError: " (or
// "LogEvent: ") and the text without its trailing line feeds. The messages
// still go to the logging service.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/log_service.h"

namespace cv::cli {

class LoggedMessages {
  public:
    LoggedMessages();
    // The messages logged since the last call, bare when bare is set.
    std::vector<std::string> Take(bool bare = false);

  private:
    struct Entry {
        std::string export_name;
        std::string text;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    ScopedLogObserver observer_;
};

}  // namespace cv::cli
