// The system tick count and tick length (in 100 ns units), injectable so that
// time-outs and ages are tested without sleeping. Time = ticks x tick length.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace cv::kern {

// A thread waiting with a time-out, woken when a manual clock moves.
struct ClockWaiter {
    std::mutex* mutex;
    std::condition_variable* cond;
};

class Clock {
  public:
    virtual ~Clock() = default;
    virtual uint64_t TickCount() const = 0;
    virtual uint32_t TickLength() const = 0;  // 100 ns units per tick
    uint64_t Now() const { return TickCount() * TickLength(); }

    // True when time passes by itself; false when only the test moves it.
    virtual bool FollowsRealTime() const = 0;
    virtual void AddWaiter(ClockWaiter*) {}
    virtual void RemoveWaiter(ClockWaiter*) {}
};

// Monotonic time since the process started.
class SystemClock final : public Clock {
  public:
    uint64_t TickCount() const override;
    uint32_t TickLength() const override { return kTickLength; }
    bool FollowsRealTime() const override { return true; }

    static constexpr uint32_t kTickLength = 156250;  // 15.625 ms
};

// Moves only when told; wakes every timed wait when it moves.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(uint32_t tick_length = SystemClock::kTickLength, uint64_t ticks = 0)
        : tick_length_(tick_length), ticks_(ticks) {}

    uint64_t TickCount() const override { return ticks_.load(std::memory_order_acquire); }
    uint32_t TickLength() const override { return tick_length_; }
    bool FollowsRealTime() const override { return false; }
    void AddWaiter(ClockWaiter* w) override;
    void RemoveWaiter(ClockWaiter* w) override;

    // Threads in a timed wait on this clock (tests wait for a waiter to arrive).
    size_t waiter_count();

    void AdvanceTicks(uint64_t ticks);
    // Advances by whole ticks covering at least `units` of 100 ns.
    void Advance(uint64_t units);

  private:
    const uint32_t tick_length_;
    std::atomic<uint64_t> ticks_;
    std::mutex waiters_mutex_;
    std::vector<ClockWaiter*> waiters_;
};

// The clock every kernel service reads; a SystemClock unless replaced.
Clock& CurrentClock();
uint64_t QueryTickCount();
uint32_t QueryTimeIncrement();

// Replaces the current clock for a scope (tests). The clock must outlive it.
class ScopedClock {
  public:
    explicit ScopedClock(Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

  private:
    Clock* previous_;
};

}  // namespace cv::kern
