#include "driver/kernel/spin_lock.h"

#include <cassert>
#include <thread>

namespace cv::kern {

namespace {
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
}  // namespace

void SpinLock::LockContended() {
    for (int spins = 0;; ++spins) {
        while (locked_.load(std::memory_order_relaxed)) {
            if (++spins < 64)
                CpuRelax();
            else
                std::this_thread::yield();
        }
        if (!locked_.exchange(true, std::memory_order_acquire))
            return;
    }
}

Irql SpinLock::Acquire() {
    Irql old = RaiseIrql(Irql::Dispatch);
    Lock();
    return old;
}

void SpinLock::Release(Irql old_level) {
    // Unlocking first means the lock is not held below Dispatch level.
    Unlock();
    LowerIrql(old_level);
}

void SpinLock::AcquireAtDpcLevel() {
    assert(CurrentIrql() == Irql::Dispatch);
    Lock();
}

void SpinLock::ReleaseFromDpcLevel() {
    Unlock();
}

}  // namespace cv::kern
