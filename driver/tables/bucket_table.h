// The driver's hash tables of list entries: 4096 bucket lists from the pool,
// one spin lock and the count of linked entries. The buckets exist from
// Create to Destroy; Destroy (and the destructor) frees every entry still
// linked.
#pragma once

#include <cstddef>

#include "common/nt_status.h"
#include "driver/kernel/list_entry.h"
#include "driver/kernel/pool.h"
#include "driver/kernel/spin_lock.h"

namespace cv::drv {

inline constexpr size_t kTableBuckets = 4096;

template <typename Entry, kern::ListEntry Entry::*Link>
class BucketTable {
  public:
    BucketTable() = default;
    ~BucketTable() { Destroy(); }
    BucketTable(const BucketTable&) = delete;
    BucketTable& operator=(const BucketTable&) = delete;

    // Allocates the buckets: STATUS_INSUFFICIENT_RESOURCES when the pool is out.
    NTSTATUS Create() {
        if (buckets_)
            return STATUS_SUCCESS;
        buckets_ = static_cast<kern::ListEntry*>(
            kern::AllocatePool(sizeof(kern::ListEntry) * kTableBuckets));
        if (!buckets_)
            return STATUS_INSUFFICIENT_RESOURCES;
        for (size_t i = 0; i < kTableBuckets; ++i)
            kern::InitializeListHead(&buckets_[i]);
        count_ = 0;
        return STATUS_SUCCESS;
    }
    // Frees every entry and the buckets.
    void Destroy() {
        DestroyThen([] {});
    }
    bool created() const { return buckets_ != nullptr; }

    size_t size() const {
        kern::SpinLockGuard guard(lock_);
        return count_;
    }

  protected:
    static Entry* EntryOf(kern::ListEntry* e) { return kern::ContainingRecord<Entry, Link>(e); }

    // The first entry of bucket that fits, null when none does; under lock_.
    template <typename Fits>
    Entry* FindInBucket(size_t bucket, Fits fits) const {
        kern::ListEntry* head = &buckets_[bucket];
        for (kern::ListEntry* e = head->next; e != head; e = e->next) {
            Entry* entry = EntryOf(e);
            if (fits(*entry))
                return entry;
        }
        return nullptr;
    }

    // Destroy, with reset run under the lock once the entries are freed.
    template <typename Reset>
    void DestroyThen(Reset reset) {
        if (!buckets_)
            return;
        {
            kern::SpinLockGuard guard(lock_);
            for (size_t i = 0; i < kTableBuckets; ++i) {
                while (kern::ListEntry* e = kern::RemoveHeadList(&buckets_[i]))
                    kern::PoolDelete(EntryOf(e));
            }
            count_ = 0;
            reset();
        }
        kern::FreePool(buckets_);
        buckets_ = nullptr;
    }

    kern::ListEntry* buckets_ = nullptr;
    mutable kern::SpinLock lock_;
    size_t count_ = 0;
};

}  // namespace cv::drv
