// The driver's hold on its two named events: created when the control device
// is opened, set while held, closed when the device is closed. An event that
// could not be created is never set.
#pragma once

#include <atomic>

#include "driver/driver_host.h"
#include "driver/kernel/spin_lock.h"

namespace cv::drv {

class NamedEvents {
  public:
    explicit NamedEvents(DriverHost*& host) : host_(host) {}
    NamedEvents(const NamedEvents&) = delete;
    NamedEvents& operator=(const NamedEvents&) = delete;

    // Creates each event not held yet.
    void CreateAll();
    void CloseAll();
    void Set(NamedEvent event);
    bool held(NamedEvent event) const;

  private:
    DriverHost*& host_;
    mutable kern::SpinLock lock_;
    std::atomic<bool> held_[2] = {false, false};  // read without the lock by Set
};

}  // namespace cv::drv
