/*
 * Runs a request's completion routines as a stack and settles who finishes a cancelled one.
 * PushCompletion fills the inline slots before the heap, so Complete drains the heap first. One
 * mutex serves all requests, and Cancel passes it on still locked.
 */
#include "driver/kernel/request.h"

#include <mutex>

namespace cv::kern {

namespace {
std::mutex g_cancel_lock;
}

void AcquireCancelLock() {
    g_cancel_lock.lock();
}
void ReleaseCancelLock() {
    g_cancel_lock.unlock();
}

void Request::PushCompletion(CompletionRoutine routine, void* context, Device* device) {
    if (inline_depth_ < kInlineCompletions)
        inline_[inline_depth_++] = {routine, context, device};
    else
        deeper_.push_back({routine, context, device});
}

void Request::Complete(NTSTATUS s, size_t info) {
    status = s;
    information = info;
    while (completion_depth() != 0) {
        Completion c;
        // With six pushed, deeper_ holds the fifth and sixth, which run before inline_[3].
        if (!deeper_.empty()) {
            c = deeper_.back();
            deeper_.pop_back();
        } else {
            c = inline_[--inline_depth_];
        }
        if (c.routine(c.device, *this, c.context) == STATUS_MORE_PROCESSING_REQUIRED)
            return;
    }
    completion_count_.fetch_add(1);
    completed_.store(true, std::memory_order_release);
}

bool Request::Cancel() {
    AcquireCancelLock();
    cancelled_.store(true, std::memory_order_release);
    // The exchange gives the routine to either Cancel or SetCancelRoutine(nullptr), not both.
    CancelRoutine routine = cancel_routine_.exchange(nullptr, std::memory_order_acq_rel);
    if (routine == nullptr) {
        ReleaseCancelLock();
        return false;
    }
    routine(*this);  // releases the cancel lock
    return true;
}

}  // namespace cv::kern
