// The driver's process list: one record per process in creation order, with
// its image path (set once), its chain and the event a socket open of the
// process waits on for the name. Its spin lock may be taken inside the event
// queue's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/nt_status.h"
#include "driver/kernel/kernel_event.h"
#include "driver/kernel/pool.h"
#include "driver/kernel/spin_lock.h"

namespace cv::drv {

class ProcessList {
  public:
    ProcessList() = default;
    ~ProcessList();
    ProcessList(const ProcessList&) = delete;
    ProcessList& operator=(const ProcessList&) = delete;

    // Notifications of process lifetimes. A pid that has a record already keeps it.
    NTSTATUS ProcessCreated(uint32_t pid);
    void ProcessExited(uint32_t pid);

    // Finds or appends the pid's record; stores a copy of the path when the
    // record has none yet (and sets its waiter); in every case sets the chain.
    NTSTATUS SetProcessName(uint32_t pid, std::string_view path, uint32_t chain);
    uint32_t GetProcessChain(uint32_t pid) const;
    // True when the pid has a named record; copies at most size - 1 characters
    // and terminates (size > 0).
    bool GetProcessNameOf(uint32_t pid, char* buffer, size_t size) const;
    bool HasName(uint32_t pid) const;

    // The waiter of the pid's record (created when missing); replaces a previous
    // one. Set at once when the record has its name already.
    NTSTATUS SetWaiter(uint32_t pid, kern::KernelEvent* waiter);
    // Clears the waiter if it is still `waiter`.
    void ClearWaiter(uint32_t pid, kern::KernelEvent* waiter);

    void ResetProcessChains();
    void Clear();
    size_t size() const;

  private:
    struct Record {
        Record* next;
        uint32_t pid;
        uint32_t chain;
        char* name;  // pool copy or nullptr
        kern::KernelEvent* waiter;
    };

    Record* FindLocked(uint32_t pid) const;
    Record* FindOrAppendLocked(uint32_t pid);

    mutable kern::SpinLock lock_;
    Record* first_ = nullptr;
    Record* last_ = nullptr;
    size_t size_ = 0;
};

}  // namespace cv::drv
