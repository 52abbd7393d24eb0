// Kernel event. A notification event stays set until cleared and releases
// every waiter; a synchronization event releases one waiter and clears itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "common/nt_status.h"

namespace cv::kern {

class Clock;

enum class EventType { Notification, Synchronization };

class KernelEvent {
  public:
    explicit KernelEvent(EventType type, bool signalled = false);
    KernelEvent(const KernelEvent&) = delete;
    KernelEvent& operator=(const KernelEvent&) = delete;

    // Returns the previous state.
    bool Set();
    void Clear();
    bool IsSet() const;

    // Waits until set, or until `timeout` (100 ns units, relative) has passed on
    // the current clock: STATUS_SUCCESS or STATUS_TIMEOUT. No time-out waits
    // forever; a time-out of 0 only tests. Waits that can block need Passive level.
    NTSTATUS Wait(std::optional<uint64_t> timeout = std::nullopt);
    // Waits until set or until the current clock reads `deadline` (absolute,
    // 100 ns units of Clock::Now()). A deadline taken from the same reading
    // that computed it cannot drift, however late the wait starts.
    NTSTATUS WaitUntil(uint64_t deadline);

  private:
    bool TakeLocked();
    NTSTATUS WaitForDeadline(Clock& clock, uint64_t deadline);

    const EventType type_;
    mutable std::mutex mutex_;
    std::condition_variable cond_;
    bool signalled_;
};

}  // namespace cv::kern
