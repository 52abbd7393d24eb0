// The driver's process list: one record per process in creation order, with
// its image path (set once), its chain and the event a socket open of the
// process waits on for the name, found by pid through a hash index so that a
// lookup costs the same with ten processes as with ten thousand. Its spin
// lock may be taken inside the event queue's.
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
    bool HasRecord(uint32_t pid) const;

    // Every open of an unnamed process that waits for the name shares one
    // waiter: a notification event set when the name lands (at once when
    // the record has its name already).
    struct NameWaiter {
        kern::KernelEvent event{kern::EventType::Notification};
        uint32_t users = 0;
    };
    // Joins the pid's waiter, creating the record and the waiter when
    // missing; null when out of memory.
    NameWaiter* JoinWaiter(uint32_t pid);
    // Leaves a joined waiter; the last one to leave frees it.
    void LeaveWaiter(uint32_t pid, NameWaiter* waiter);

    void ResetProcessChains();
    void Clear();
    size_t size() const;

  private:
    struct Record {
        Record* next;  // creation order
        Record* prev;
        Record* hash_next;  // same bucket
        uint32_t pid;
        uint32_t chain;
        char* name;          // pool copy or nullptr
        NameWaiter* waiter;  // shared by the opens waiting for the name
    };

    static constexpr size_t kBuckets = 4096;
    static size_t Bucket(uint32_t pid) { return pid % kBuckets; }
    Record* FindLocked(uint32_t pid) const;
    Record* FindOrAppendLocked(uint32_t pid);
    void UnlinkLocked(Record* r);

    mutable kern::SpinLock lock_;
    Record* buckets_[kBuckets] = {};
    Record* first_ = nullptr;
    Record* last_ = nullptr;
    size_t size_ = 0;
};

}  // namespace cv::drv
