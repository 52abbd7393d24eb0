// Context table: turns the (address object, connection context) pair that the
// transport's event callbacks carry into the connection object associated
// with that address. 4096 buckets by a multiplicative hash of both values:
// the two are often objects allocated next to each other, so pairs of sockets
// made alike differ in both but share their XOR, and a hash of the XOR alone
// would crowd them into one bucket. Its own spin lock, taken alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/nt_status.h"
#include "driver/kernel/list_entry.h"
#include "driver/kernel/spin_lock.h"
#include "driver/tables/bucket_table.h"

namespace cv::drv {

constexpr size_t ContextBucket(uintptr_t address_key, uintptr_t context) {
    constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(((uint64_t{address_key} * kMix ^ context) * kMix) >> 52);
}

struct ContextEntry {
    kern::ListEntry link;
    uintptr_t address_key;
    uintptr_t context;
    uintptr_t connection_key;
};

class ContextTable : public BucketTable<ContextEntry, &ContextEntry::link> {
  public:
    // Records the pair; a pair recorded already is pointed at the new
    // connection. STATUS_INSUFFICIENT_RESOURCES leaves the table unchanged.
    NTSTATUS SetContext(uintptr_t address_key, void* context, uintptr_t connection_key);
    // Drops the pair; false when it was not recorded.
    bool RemoveContext(uintptr_t address_key, void* context);
    // The connection object of the pair, 0 when absent.
    uintptr_t LookupContext(uintptr_t address_key, void* context) const;

  private:
    ContextEntry* FindLocked(uintptr_t address_key, uintptr_t context) const;
};

}  // namespace cv::drv
