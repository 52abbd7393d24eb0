#include "capture/frame_counts.h"

namespace cv::capture {

void SecondCounts::Turn(int64_t second) {
    // The reader holds the lock while it reads the live counters, so no
    // frame of the new second is in them before the turn is known.
    std::lock_guard lock(mutex_);
    at_second_ = Live();
    second_.store(second, std::memory_order_relaxed);
}

void SecondCounts::Set(const CountValues& live, int64_t second, const CountValues& at_second) {
    std::lock_guard lock(mutex_);
    live_.total.store(live.total, std::memory_order_relaxed);
    live_.sent.store(live.sent, std::memory_order_relaxed);
    live_.received.store(live.received, std::memory_order_relaxed);
    second_.store(second, std::memory_order_relaxed);
    at_second_ = at_second;
}

CountValues SecondCounts::Live() const {
    return {live_.total.load(std::memory_order_relaxed), live_.sent.load(std::memory_order_relaxed),
            live_.received.load(std::memory_order_relaxed)};
}

CountValues SecondCounts::Before(int64_t second) const {
    std::lock_guard lock(mutex_);
    return second_.load(std::memory_order_relaxed) >= second ? at_second_ : Live();
}

CountValues SecondCounts::AtSecond() const {
    std::lock_guard lock(mutex_);
    return at_second_;
}

}  // namespace cv::capture
