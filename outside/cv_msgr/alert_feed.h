// The alerts of security.log worth telling the user: every High and Medium
// line appended since the feed last looked. Lines are read with the log
// viewer's reader, only up to the last line feed (a line still being
// written waits for the next look); the file may appear later, be cut (read
// again from its start) or be replaced by a rewrite of its old lines (read
// on from the rewrite's end).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cv::msgr {

struct Alert {
    std::string date, time, attempt, type, severity, protocol, source, destination;
};

class AlertFeed {
  public:
    // Lines already in the file are not new.
    explicit AlertFeed(std::string path);
    std::vector<Alert> TakeNew();

  private:
    std::string path_;
    uint64_t offset_ = 0;
    bool seen_ = false;  // the file existed at the last look
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// The notification's title and text.
std::string AlertSummary(const Alert& alert);
std::string AlertBody(const Alert& alert);

}  // namespace cv::msgr
