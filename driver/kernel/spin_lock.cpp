#include "driver/kernel/spin_lock.h"

#include <cassert>

namespace cv::kern {

Irql SpinLock::Acquire() {
    Irql old = RaiseIrql(Irql::Dispatch);
    mutex_.lock();
    return old;
}

void SpinLock::Release(Irql old_level) {
    mutex_.unlock();
    LowerIrql(old_level);
}

void SpinLock::AcquireAtDpcLevel() {
    assert(CurrentIrql() == Irql::Dispatch);
    mutex_.lock();
}

void SpinLock::ReleaseFromDpcLevel() {
    mutex_.unlock();
}

}  // namespace cv::kern
