#include "driver/kernel/system_thread.h"

#include <utility>

#include "driver/kernel/pool.h"

namespace cv::kern {

namespace {
// The thread creation is a kernel allocation too: it fails with the pool.
constexpr uint32_t kThreadTag = PoolTag("Thre");
}  // namespace

NTSTATUS SystemThread::Start(std::function<void()> routine) {
    if (thread_.joinable())
        return STATUS_UNSUCCESSFUL;
    void* probe = AllocatePool(1, kThreadTag);
    if (!probe)
        return STATUS_INSUFFICIENT_RESOURCES;
    FreePool(probe);
    thread_ = std::thread([r = std::move(routine)] { r(); });
    return STATUS_SUCCESS;
}

void SystemThread::Join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

}  // namespace cv::kern
