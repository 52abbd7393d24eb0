// The four global byte counters of IOCTL_CMD_GET_COUNTERS, under their own lock.
#pragma once

#include <cstdint>

#include "common/flt_records.h"
#include "driver/kernel/spin_lock.h"

namespace cv::drv {

class ByteCounters {
  public:
    // `counted`: the bytes belong to a connection or datagram under a COUNT rule.
    void AddReceived(uint64_t bytes, bool counted);
    void AddSent(uint64_t bytes, bool counted);
    // Only the COUNT counter of the direction.
    void AddCountedReceived(uint64_t bytes);
    void AddCountedSent(uint64_t bytes);
    flt_counters Read() const;
    void Reset();

  private:
    mutable kern::SpinLock lock_;
    flt_counters counters_{};
};

}  // namespace cv::drv
