#include "driver/tables/cleanup_thread.h"

#include <optional>

#include "driver/kernel/clock.h"
#include "driver/tables/connection_table.h"

namespace cv::drv {

NTSTATUS CleanupThread::Start() {
    if (thread_.running())
        return STATUS_SUCCESS;
    stopping_.store(false, std::memory_order_release);
    NTSTATUS status = thread_.Start([this] { Run(); });
    if (NT_SUCCESS(status))
        table_.SetWakeEvent(&wake_);
    return status;
}

void CleanupThread::Stop() {
    if (!thread_.running())
        return;
    table_.SetWakeEvent(nullptr);
    stopping_.store(true, std::memory_order_release);
    wake_.Set();
    thread_.Join();
}

void CleanupThread::Run() {
    // The next deadline is taken from the reading the sweep used, so a clock
    // that moves before the wait starts cannot push it out.
    std::optional<uint64_t> deadline;  // none: nothing to wait for
    for (;;) {
        if (deadline)
            wake_.WaitUntil(*deadline);
        else
            wake_.Wait();
        const bool stopping = stopping_.load(std::memory_order_acquire);
        const uint64_t now = kern::CurrentClock().Now();
        std::optional<uint64_t> timeout = table_.Sweep(now, stopping);
        deadline = timeout ? std::optional<uint64_t>(now + *timeout) : std::nullopt;
        walks_.fetch_add(1, std::memory_order_acq_rel);
        walk_done_.Set();
        if (stopping)
            return;
    }
}

}  // namespace cv::drv
