#include "driver/tables/context_table.h"

#include "driver/kernel/pool.h"
#include "driver/tables/bucket_table.h"

namespace cv::drv {

ContextTable::~ContextTable() {
    Destroy();
}

NTSTATUS ContextTable::Create() {
    if (buckets_)
        return STATUS_SUCCESS;
    buckets_ = AllocateBuckets();
    if (!buckets_)
        return STATUS_INSUFFICIENT_RESOURCES;
    count_ = 0;
    return STATUS_SUCCESS;
}

void ContextTable::Destroy() {
    if (!buckets_)
        return;
    {
        kern::SpinLockGuard guard(lock_);
        DeleteBucketEntries<Entry, &Entry::link>(buckets_);
        count_ = 0;
    }
    kern::FreePool(buckets_);
    buckets_ = nullptr;
}

ContextTable::Entry* ContextTable::FindLocked(uintptr_t address_key, uintptr_t context) const {
    kern::ListEntry* head = &buckets_[ContextBucket(address_key, context)];
    for (kern::ListEntry* e = head->next; e != head; e = e->next) {
        Entry* c = kern::ContainingRecord<Entry, &Entry::link>(e);
        if (c->address_key == address_key && c->context == context)
            return c;
    }
    return nullptr;
}

NTSTATUS ContextTable::SetContext(uintptr_t address_key, void* context, uintptr_t connection_key) {
    if (!buckets_)
        return STATUS_INSUFFICIENT_RESOURCES;
    const auto ctx = reinterpret_cast<uintptr_t>(context);
    auto* fresh = kern::PoolNew<Entry>();
    if (!fresh)
        return STATUS_INSUFFICIENT_RESOURCES;
    {
        kern::SpinLockGuard guard(lock_);
        if (Entry* old = FindLocked(address_key, ctx)) {
            old->connection_key = connection_key;
        } else {
            fresh->address_key = address_key;
            fresh->context = ctx;
            fresh->connection_key = connection_key;
            kern::InsertHeadList(&buckets_[ContextBucket(address_key, ctx)], &fresh->link);
            ++count_;
            fresh = nullptr;
        }
    }
    kern::PoolDelete(fresh);
    return STATUS_SUCCESS;
}

bool ContextTable::RemoveContext(uintptr_t address_key, void* context) {
    if (!buckets_)
        return false;
    Entry* found;
    {
        kern::SpinLockGuard guard(lock_);
        found = FindLocked(address_key, reinterpret_cast<uintptr_t>(context));
        if (found) {
            kern::RemoveEntryList(&found->link);
            --count_;
        }
    }
    kern::PoolDelete(found);
    return found != nullptr;
}

uintptr_t ContextTable::LookupContext(uintptr_t address_key, void* context) const {
    if (!buckets_)
        return 0;
    kern::SpinLockGuard guard(lock_);
    const Entry* e = FindLocked(address_key, reinterpret_cast<uintptr_t>(context));
    return e ? e->connection_key : 0;
}

size_t ContextTable::size() const {
    kern::SpinLockGuard guard(lock_);
    return count_;
}

}  // namespace cv::drv
