#include "driver/processes/process_list.h"

#include <cstring>

namespace cv::drv {

namespace {

char* CopyName(std::string_view path) {
    auto* copy = static_cast<char*>(kern::AllocatePool(path.size() + 1));
    if (copy)
        std::memcpy(copy, path.data(), path.size());  // the pool zero-fills
    return copy;
}

}  // namespace

ProcessList::~ProcessList() {
    Clear();
}

ProcessList::Record* ProcessList::FindLocked(uint32_t pid) const {
    for (Record* r = buckets_[Bucket(pid)]; r; r = r->hash_next) {
        if (r->pid == pid)
            return r;
    }
    return nullptr;
}

ProcessList::Record* ProcessList::FindOrAppendLocked(uint32_t pid) {
    if (Record* r = FindLocked(pid))
        return r;
    auto* r = static_cast<Record*>(kern::AllocatePool(sizeof(Record)));
    if (!r)
        return nullptr;
    Record*& bucket = buckets_[Bucket(pid)];
    *r = Record{nullptr, last_, bucket, pid, 0, nullptr, nullptr};
    bucket = r;
    if (last_)
        last_->next = r;
    else
        first_ = r;
    last_ = r;
    ++size_;
    return r;
}

void ProcessList::UnlinkLocked(Record* r) {
    (r->prev ? r->prev->next : first_) = r->next;
    (r->next ? r->next->prev : last_) = r->prev;
    for (Record** p = &buckets_[Bucket(r->pid)]; *p; p = &(*p)->hash_next) {
        if (*p == r) {
            *p = r->hash_next;
            break;
        }
    }
    --size_;
}

NTSTATUS ProcessList::ProcessCreated(uint32_t pid) {
    kern::SpinLockGuard guard(lock_);
    return FindOrAppendLocked(pid) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

void ProcessList::ProcessExited(uint32_t pid) {
    Record* gone = nullptr;
    {
        kern::SpinLockGuard guard(lock_);
        gone = FindLocked(pid);
        if (gone)
            UnlinkLocked(gone);
    }
    if (gone) {
        kern::FreePool(gone->name);
        kern::FreePool(gone);
    }
}

NTSTATUS ProcessList::SetProcessName(uint32_t pid, std::string_view path, uint32_t chain) {
    kern::SpinLockGuard guard(lock_);
    Record* r = FindOrAppendLocked(pid);
    if (!r)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = STATUS_SUCCESS;
    if (!r->name) {
        r->name = CopyName(path);
        if (!r->name)
            status = STATUS_INSUFFICIENT_RESOURCES;
        else if (r->waiter)
            r->waiter->event.Set();
    }
    r->chain = chain;
    return status;
}

uint32_t ProcessList::GetProcessChain(uint32_t pid) const {
    kern::SpinLockGuard guard(lock_);
    const Record* r = FindLocked(pid);
    return r ? r->chain : 0;
}

bool ProcessList::GetProcessNameOf(uint32_t pid, char* buffer, size_t size) const {
    kern::SpinLockGuard guard(lock_);
    const Record* r = FindLocked(pid);
    if (!r || !r->name || size == 0)
        return false;
    const size_t n = strnlen(r->name, size - 1);
    std::memcpy(buffer, r->name, n);
    buffer[n] = '\0';
    return true;
}

bool ProcessList::HasName(uint32_t pid) const {
    kern::SpinLockGuard guard(lock_);
    const Record* r = FindLocked(pid);
    return r && r->name;
}

bool ProcessList::HasRecord(uint32_t pid) const {
    kern::SpinLockGuard guard(lock_);
    return FindLocked(pid) != nullptr;
}

ProcessList::NameWaiter* ProcessList::JoinWaiter(uint32_t pid) {
    kern::SpinLockGuard guard(lock_);
    Record* r = FindOrAppendLocked(pid);
    if (!r)
        return nullptr;
    if (!r->waiter) {
        r->waiter = kern::PoolNew<NameWaiter>();
        if (!r->waiter)
            return nullptr;
        // Named since the caller looked: the name it waits for is there already.
        if (r->name)
            r->waiter->event.Set();
    }
    ++r->waiter->users;
    return r->waiter;
}

void ProcessList::LeaveWaiter(uint32_t pid, NameWaiter* waiter) {
    {
        kern::SpinLockGuard guard(lock_);
        if (--waiter->users > 0)
            return;
        // The record may have gone with the process while its opens waited.
        Record* r = FindLocked(pid);
        if (r && r->waiter == waiter)
            r->waiter = nullptr;
    }
    kern::PoolDelete(waiter);
}

void ProcessList::ResetProcessChains() {
    kern::SpinLockGuard guard(lock_);
    for (Record* r = first_; r; r = r->next)
        r->chain = 0;
}

void ProcessList::Clear() {
    Record* all;
    {
        kern::SpinLockGuard guard(lock_);
        all = first_;
        first_ = last_ = nullptr;
        size_ = 0;
        for (Record*& b : buckets_)
            b = nullptr;
    }
    while (all) {
        Record* next = all->next;
        kern::FreePool(all->name);
        kern::FreePool(all);
        all = next;
    }
}

size_t ProcessList::size() const {
    kern::SpinLockGuard guard(lock_);
    return size_;
}

}  // namespace cv::drv
