/*
 * Supplies ticks from whichever clock sits in one process-wide slot, which ScopedClock swaps and
 * restores. The system clock derives its ticks from elapsed steady time, while the manual one adds
 * to a counter and then notifies its registered waiters.
 */
#include "driver/kernel/clock.h"

#include <algorithm>
#include <chrono>

namespace cv::kern {

namespace {

SystemClock& TheSystemClock() {
    static SystemClock clock;
    return clock;
}

// A function-local static, so the slot is ready even when first used during static initialization.
std::atomic<Clock*>& CurrentSlot() {
    static std::atomic<Clock*> slot{&TheSystemClock()};
    return slot;
}

const std::chrono::steady_clock::time_point kStart = std::chrono::steady_clock::now();

}  // namespace

uint64_t SystemClock::TickCount() const {
    auto elapsed = std::chrono::steady_clock::now() - kStart;
    // Partial ticks are dropped: 20 ms is 200000 units, which gives tick 1.
    auto units = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
    return static_cast<uint64_t>(units) / kTickLength;
}

void ManualClock::AddWaiter(ClockWaiter* w) {
    std::lock_guard lock(waiters_mutex_);
    waiters_.push_back(w);
}

// AdvanceTicks notifies under the same mutex, so once this returns the waiter is no longer touched
// and may be destroyed.
void ManualClock::RemoveWaiter(ClockWaiter* w) {
    std::lock_guard lock(waiters_mutex_);
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), w), waiters_.end());
}

size_t ManualClock::waiter_count() {
    std::lock_guard lock(waiters_mutex_);
    return waiters_.size();
}

void ManualClock::AdvanceTicks(uint64_t ticks) {
    ticks_.fetch_add(ticks, std::memory_order_acq_rel);
    // A waiter either sees the new count under its mutex or gets this notify.
    std::lock_guard lock(waiters_mutex_);
    // Lock order is the waiter list, then the waiter's mutex; a thread must not add or remove a
    // waiter while holding its own.
    for (ClockWaiter* w : waiters_) {
        std::lock_guard wl(*w->mutex);
        w->cond->notify_all();
    }
}

void ManualClock::Advance(uint64_t units) {
    // Rounds up: with 156250 units per tick, 156251 units advance two ticks and 0 advances none.
    AdvanceTicks((units + tick_length_ - 1) / tick_length_);
}

Clock& CurrentClock() {
    return *CurrentSlot().load(std::memory_order_acquire);
}

uint64_t QueryTickCount() {
    return CurrentClock().TickCount();
}

uint32_t QueryTimeIncrement() {
    return CurrentClock().TickLength();
}

ScopedClock::ScopedClock(Clock& clock)
    : previous_(CurrentSlot().exchange(&clock, std::memory_order_acq_rel)) {}

ScopedClock::~ScopedClock() {
    CurrentSlot().store(previous_, std::memory_order_release);
}

}  // namespace cv::kern
