/*
 * Maps an address object and a connection context to a connection key, using hash buckets under
 * one spin lock. FindLocked does the search for the public methods, which take the lock before
 * calling it. SetContext allocates before locking and RemoveContext frees after unlocking, so the
 * lock is not held across pool calls.
 */
#include "driver/tables/context_table.h"

#include "driver/kernel/pool.h"
#include "driver/tables/bucket_table.h"

namespace cv::drv {

ContextEntry* ContextTable::FindLocked(uintptr_t address_key, uintptr_t context) const {
    return FindInBucket(ContextBucket(address_key, context), [&](const ContextEntry& c) {
        return c.address_key == address_key && c.context == context;
    });
}

NTSTATUS ContextTable::SetContext(uintptr_t address_key, void* context, uintptr_t connection_key) {
    if (!buckets_)
        return STATUS_INSUFFICIENT_RESOURCES;
    const auto ctx = reinterpret_cast<uintptr_t>(context);
    auto* fresh = kern::PoolNew<ContextEntry>();
    if (!fresh)
        return STATUS_INSUFFICIENT_RESOURCES;
    {
        kern::SpinLockGuard guard(lock_);
        if (ContextEntry* old = FindLocked(address_key, ctx)) {
            // A pair has at most one entry: a repeat only replaces the connection key and leaves
            // fresh set, so the unused allocation is freed below.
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
    ContextEntry* found;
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
    const ContextEntry* e = FindLocked(address_key, reinterpret_cast<uintptr_t>(context));
    // The key is copied out while the lock is held, because the entry may be removed and freed as
    // soon as it is released.
    return e ? e->connection_key : 0;
}

}  // namespace cv::drv
