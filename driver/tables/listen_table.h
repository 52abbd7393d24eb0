// Listen table: the ports of bound datagram objects and of TCP address
// objects with a connect callback. 4096 buckets by (port + protocol); its own
// spin lock, never held together with the connection table's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/nt_status.h"
#include "driver/kernel/list_entry.h"
#include "driver/kernel/spin_lock.h"
#include "driver/tables/bucket_table.h"

namespace cv::drv {

struct ObjectRecord;

struct ListenEntry {
    kern::ListEntry link;  // bucket
    uint32_t protocol;
    uint32_t addr;         // network order
    uint16_t port;         // network order
    uintptr_t key;         // object
    ObjectRecord* object;  // valid under the object-table lock while attached
};

constexpr size_t ListenBucket(uint16_t port, uint32_t protocol) {
    return (uint32_t{port} + protocol) & 0xFFF;
}

class ListenTable : public BucketTable<ListenEntry, &ListenEntry::link> {
  public:
    // nullptr when no memory is left; the table is then unchanged.
    ListenEntry* Insert(uint32_t protocol, uint32_t addr, uint16_t port, uintptr_t key,
                        ObjectRecord* object);
    // Unlinks and frees.
    void Remove(ListenEntry* entry);

    // An entry with exactly this address, port and protocol.
    bool FindListen(uint32_t addr, uint16_t port, uint32_t protocol) const;
    // An entry of this port and protocol whose address bits are all set in addr
    // (a directed or limited broadcast reaches it).
    bool FindListenBroadcast(uint32_t addr, uint16_t port, uint32_t protocol) const;

    // Writes listen_nfo records under the listen lock; the caller holds the
    // object-table lock, so the owners' pids can be read.
    NTSTATUS Enumerate(std::span<uint8_t> out, size_t* written) const;
};

}  // namespace cv::drv
