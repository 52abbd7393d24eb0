/*
 * Guards a flag with a mutex and condition variable, and lets waits end by signal or by the
 * current clock. On a real-time clock the condition variable does the timing; on a manual one the
 * wait registers with the clock and rechecks the deadline whenever it moves.
 */
#include "driver/kernel/kernel_event.h"

#include <cassert>
#include <chrono>

#include "driver/kernel/clock.h"
#include "driver/kernel/irql.h"

namespace cv::kern {

KernelEvent::KernelEvent(EventType type, bool signalled) : type_(type), signalled_(signalled) {}

bool KernelEvent::Set() {
    std::lock_guard lock(mutex_);
    bool was = signalled_;
    signalled_ = true;
    if (type_ == EventType::Notification)
        cond_.notify_all();
    else
        cond_.notify_one();
    return was;
}

void KernelEvent::Clear() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool KernelEvent::IsSet() const {
    std::lock_guard lock(mutex_);
    return signalled_;
}

// The caller holds mutex_, so testing and consuming the signal are one step and two waiters cannot
// both take it.
bool KernelEvent::TakeLocked() {
    if (!signalled_)
        return false;
    if (type_ == EventType::Synchronization)
        signalled_ = false;
    return true;
}

NTSTATUS KernelEvent::Wait(std::optional<uint64_t> timeout) {
    assert(CurrentIrql() == Irql::Passive || (timeout && *timeout == 0));
    if (!timeout) {
        std::unique_lock lock(mutex_);
        cond_.wait(lock, [this] { return signalled_; });
        TakeLocked();
        return STATUS_SUCCESS;
    }

    Clock& clock = CurrentClock();
    if (clock.FollowsRealTime()) {
        std::unique_lock lock(mutex_);
        // Converts to nanoseconds: 156250 units become 15625000 ns.
        auto span = std::chrono::nanoseconds(*timeout * 100);
        bool set = cond_.wait_for(lock, span, [this] { return signalled_; });
        return set && TakeLocked() ? STATUS_SUCCESS : STATUS_TIMEOUT;
    }
    // A manual clock: the deadline is reached only when the test moves it.
    return WaitForDeadline(clock, clock.Now() + *timeout);
}

NTSTATUS KernelEvent::WaitUntil(uint64_t deadline) {
    Clock& clock = CurrentClock();
    if (clock.FollowsRealTime()) {
        const uint64_t now = clock.Now();
        // A deadline already past becomes 0, a mere test, where the unsigned subtraction would
        // wrap to a huge wait.
        return Wait(deadline > now ? deadline - now : 0);
    }
    return WaitForDeadline(clock, deadline);
}

NTSTATUS KernelEvent::WaitForDeadline(Clock& clock, uint64_t deadline) {
    assert(CurrentIrql() == Irql::Passive || clock.Now() >= deadline);
    ClockWaiter waiter{&mutex_, &cond_};
    // Registered before mutex_ is taken and removed after it is released, because AdvanceTicks
    // locks the waiter list first and then this mutex; the reverse order could deadlock.
    clock.AddWaiter(&waiter);
    NTSTATUS result;
    {
        std::unique_lock lock(mutex_);
        cond_.wait(lock, [&] { return signalled_ || clock.Now() >= deadline; });
        // The signal is tried first, so an event set by the time the deadline passes still counts
        // as success.
        result = TakeLocked() ? STATUS_SUCCESS : STATUS_TIMEOUT;
    }
    clock.RemoveWaiter(&waiter);
    return result;
}

}  // namespace cv::kern
