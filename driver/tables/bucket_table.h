// The bucket array of the driver's hash tables: 4096 list heads from the pool.
#pragma once

#include <cstddef>

#include "driver/kernel/list_entry.h"
#include "driver/kernel/pool.h"

namespace cv::drv {

inline constexpr size_t kTableBuckets = 4096;

// Empty buckets; nullptr when no memory is left.
inline kern::ListEntry* AllocateBuckets() {
    auto* buckets =
        static_cast<kern::ListEntry*>(kern::AllocatePool(sizeof(kern::ListEntry) * kTableBuckets));
    if (buckets) {
        for (size_t i = 0; i < kTableBuckets; ++i)
            kern::InitializeListHead(&buckets[i]);
    }
    return buckets;
}

// Unlinks and frees every entry of every bucket; the caller holds the table's lock.
template <typename Entry, kern::ListEntry Entry::*Link>
void DeleteBucketEntries(kern::ListEntry* buckets) {
    for (size_t i = 0; i < kTableBuckets; ++i) {
        while (kern::ListEntry* e = kern::RemoveHeadList(&buckets[i]))
            kern::PoolDelete(kern::ContainingRecord<Entry, Link>(e));
    }
}

}  // namespace cv::drv
