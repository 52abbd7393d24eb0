// Spin lock: raises the holder to Dispatch level while held. Holders never
// wait, allocate from a pageable source or call out to code that may block.
#pragma once

#include <atomic>

#include "driver/kernel/irql.h"

namespace cv::kern {

class SpinLock {
  public:
    SpinLock() = default;
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    // Raises to Dispatch, takes the lock, returns the level to restore.
    Irql Acquire();
    void Release(Irql old_level);

    // For callers already at Dispatch level (nested locks in the fixed order).
    void AcquireAtDpcLevel();
    void ReleaseFromDpcLevel();

  private:
    // Uncontended: one exchange, inline.
    void Lock() {
        if (!locked_.exchange(true, std::memory_order_acquire))
            return;
        LockContended();
    }
    void LockContended();
    void Unlock() { locked_.store(false, std::memory_order_release); }

    // Spins briefly, then yields: a user-space holder can be preempted.
    std::atomic<bool> locked_{false};
};

// Holds a spin lock for a scope.
class SpinLockGuard {
  public:
    explicit SpinLockGuard(SpinLock& lock) : lock_(lock), old_(lock.Acquire()) {}
    ~SpinLockGuard() { lock_.Release(old_); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

  private:
    SpinLock& lock_;
    Irql old_;
};

}  // namespace cv::kern
