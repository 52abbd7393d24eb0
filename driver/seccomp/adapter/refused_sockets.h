// The programs refused a socket of a family the driver never decides (IPv6):
// one notice per process and image, the latest kKept of them kept, numbered
// from 1 so that a session fetches only what is new.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace cv::seccomp {

class RefusedSockets {
  public:
    static constexpr size_t kKept = 256;

    void Note(pid_t pid, const std::string& image);
    // The notices numbered after `after`, a line each ("NUMBER\tPID\tIMAGE\n"),
    // as many whole lines as fit in room bytes.
    std::string After(uint32_t after, size_t room) const;

  private:
    struct Notice {
        uint32_t number;
        pid_t pid;
        std::string image;
    };
    mutable std::mutex lock_;
    std::deque<Notice> kept_;
    uint32_t last_ = 0;
};

}  // namespace cv::seccomp
