// The frame counters of a capture, and the same counts as they stood when
// the current second of the frames' capture time began: a reader that asks
// once a second, a little after the second has turned, gets exactly the
// frames of each whole second, however the frames were batched on their
// way (the kernel hands them over a block at a time).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace cv::capture {

// The three frame counters: written by the capture thread, read by anyone.
// 32 bits, each write and read one atomic operation; they wrap. One thread
// writes, so an increment needs no locked read-modify-write.
struct FrameCounts {
    std::atomic<uint32_t> total{0};
    std::atomic<uint32_t> sent{0};
    std::atomic<uint32_t> received{0};
    void Count(bool is_sent) {
        Increment(total);
        Increment(is_sent ? sent : received);
    }

  private:
    static void Increment(std::atomic<uint32_t>& c) {
        c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
};

struct CountValues {
    uint32_t total = 0, sent = 0, received = 0;
    bool operator==(const CountValues&) const = default;
};

class SecondCounts {
  public:
    // A frame captured in `second` (seconds since the epoch), on the
    // capture thread.
    void Count(int64_t second, bool is_sent) {
        if (second > second_.load(std::memory_order_relaxed))
            Turn(second);
        live_.Count(is_sent);
    }
    // The counts taken elsewhere (the helper's record), all at once.
    void Set(const CountValues& live, int64_t second, const CountValues& at_second);

    const FrameCounts& live() const { return live_; }
    CountValues Live() const;
    // The counts of the frames captured before `second` began, once every
    // such frame has been counted. A reader later than the next second
    // gets the counts before the latest second seen.
    CountValues Before(int64_t second) const;
    // The latest second a frame was seen in, and the counts before it.
    int64_t second() const { return second_.load(std::memory_order_relaxed); }
    CountValues AtSecond() const;

  private:
    void Turn(int64_t second);

    FrameCounts live_;
    std::atomic<int64_t> second_{0};
    CountValues at_second_;
    mutable std::mutex mutex_;  // second_ turning and at_second_
};

}  // namespace cv::capture
