// The thread that frees closed connection entries. It sleeps on its wake
// event (auto-reset), with a time-out until the next closed entry is due or
// without one when none waits; each wake walks the closed list. Stopping
// walks once more freeing every closed entry, and ends the thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/nt_status.h"
#include "driver/kernel/kernel_event.h"
#include "driver/kernel/system_thread.h"

namespace cv::drv {

class ConnectionTable;

class CleanupThread {
  public:
    explicit CleanupThread(ConnectionTable& table) : table_(table) {}
    ~CleanupThread() { Stop(); }
    CleanupThread(const CleanupThread&) = delete;
    CleanupThread& operator=(const CleanupThread&) = delete;

    // Starts the thread and lets the table wake it. STATUS_INSUFFICIENT_RESOURCES
    // when the thread cannot be created.
    NTSTATUS Start();
    // Waits for the final walk; returns at once when the thread does not run.
    void Stop();
    bool running() const { return thread_.running(); }

    // Walks completed so far, and an event set after each (for tests).
    uint64_t walks() const { return walks_.load(std::memory_order_acquire); }
    kern::KernelEvent& walk_done() { return walk_done_; }

  private:
    void Run();

    ConnectionTable& table_;
    kern::KernelEvent wake_{kern::EventType::Synchronization};
    kern::KernelEvent walk_done_{kern::EventType::Synchronization};
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> walks_{0};
    kern::SystemThread thread_;
};

}  // namespace cv::drv
