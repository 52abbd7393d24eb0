/*
 * Keeps running byte totals for each direction, with a second total for counted traffic; every
 * access takes the same lock, so a read never sees half of an update.
 */
#include "driver/state/byte_counters.h"

namespace cv::drv {

void ByteCounters::AddReceived(uint64_t bytes, bool counted) {
    kern::SpinLockGuard guard(lock_);
    counters_.bytes_in += bytes;
    if (counted)
        counters_.counted_in += bytes;
}

void ByteCounters::AddSent(uint64_t bytes, bool counted) {
    kern::SpinLockGuard guard(lock_);
    counters_.bytes_out += bytes;
    if (counted)
        counters_.counted_out += bytes;
}

// Leaves bytes_in alone: AddReceived(100, false) followed by 100 here gives the same totals as
// AddReceived(100, true).
void ByteCounters::AddCountedReceived(uint64_t bytes) {
    kern::SpinLockGuard guard(lock_);
    counters_.counted_in += bytes;
}

void ByteCounters::AddCountedSent(uint64_t bytes) {
    kern::SpinLockGuard guard(lock_);
    counters_.counted_out += bytes;
}

flt_counters ByteCounters::Read() const {
    kern::SpinLockGuard guard(lock_);
    return counters_;
}

void ByteCounters::Reset() {
    kern::SpinLockGuard guard(lock_);
    counters_ = {};
}

}  // namespace cv::drv
