// System thread: runs a routine at Passive level until it returns.
#pragma once

#include <functional>
#include <thread>

#include "common/nt_status.h"

namespace cv::kern {

class SystemThread {
  public:
    SystemThread() = default;
    SystemThread(const SystemThread&) = delete;
    SystemThread& operator=(const SystemThread&) = delete;
    // Waits for the routine to end.
    ~SystemThread() { Join(); }

    // STATUS_INSUFFICIENT_RESOURCES when the thread cannot be created, or
    // STATUS_UNSUCCESSFUL when this object runs one already.
    NTSTATUS Start(std::function<void()> routine);
    // Waits for the routine to end; returns at once when none runs.
    void Join();
    bool running() const { return thread_.joinable(); }

  private:
    std::thread thread_;
};

}  // namespace cv::kern
