// Connection table: the TCP connections the driver has seen, with their
// state. 4096 buckets by (local port + remote port + remote address + local
// address); its own spin lock, never held together with the listen table's.
//
// An entry belongs to its object until it is closed: then its key is cleared,
// its state is CLOSED and it waits on the closed list (newest first) until the
// cleanup thread frees it 20 seconds later. Closed entries still answer state
// lookups, so late segments of a finished connection are recognised. The
// closed list is ordered by close time, so a sweep visits only the entries it
// frees and the oldest one it keeps.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/nt_status.h"
#include "common/tcp_states.h"
#include "driver/kernel/kernel_event.h"
#include "driver/kernel/list_entry.h"
#include "driver/kernel/spin_lock.h"
#include "driver/tables/bucket_table.h"
#include "driver/tables/cleanup_thread.h"
#include "driver/tables/listen_table.h"

namespace cv::drv {

// How long a closed entry stays, in 100 ns units.
inline constexpr uint64_t kClosedLinger = 200'000'000;

struct ConnectionEntry {
    kern::ListEntry link;                    // bucket
    ConnectionEntry* closed_next = nullptr;  // older
    ConnectionEntry* closed_prev = nullptr;  // newer
    uint32_t state = kTcpUnknown;
    uint32_t local_addr = 0;  // addresses and ports in network order
    uint16_t local_port = 0;
    uint32_t remote_addr = 0;
    uint16_t remote_port = 0;
    uintptr_t key = 0;               // object; 0 once closed
    ObjectRecord* object = nullptr;  // valid under the object-table lock while attached
    uint64_t close_time = 0;
};

constexpr size_t ConnectionBucket(uint32_t local_addr, uint16_t local_port, uint32_t remote_addr,
                                  uint16_t remote_port) {
    return (uint32_t{local_port} + uint32_t{remote_port} + remote_addr + local_addr) & 0xFFF;
}

class ConnectionTable : public BucketTable<ConnectionEntry, &ConnectionEntry::link> {
  public:
    ~ConnectionTable();

    // Stops the cleanup thread, then frees every entry, closed or not, and the buckets.
    void Destroy();

    // The thread that frees closed entries once they are due.
    CleanupThread& cleanup() { return cleanup_; }

    // Set when an entry goes onto an empty closed list (the cleanup thread's
    // wake event); while older entries wait, the thread's time-out is due first.
    void SetWakeEvent(kern::KernelEvent* wake);

    // nullptr when no memory is left; the table is then unchanged.
    ConnectionEntry* Insert(uint32_t state, uint32_t local_addr, uint16_t local_port,
                            uint32_t remote_addr, uint16_t remote_port, uintptr_t key,
                            ObjectRecord* object);
    uint32_t State(const ConnectionEntry* entry) const;
    void SetState(ConnectionEntry* entry, uint32_t state);
    // Moves the entry to the bucket of its new local end.
    void SetLocalEnd(ConnectionEntry* entry, uint32_t local_addr, uint16_t local_port);
    // State CLOSED, key cleared, close time = now, onto the closed list; wakes
    // the thread unless it waits for an older closed entry already.
    void CloseConnection(ConnectionEntry* entry, uint64_t now);

    // State of the newest entry with exactly these ends, 0 when none.
    uint32_t GetConnectionState(uint32_t local_addr, uint16_t local_port, uint32_t remote_addr,
                                uint16_t remote_port) const;

    // Frees every closed entry closed kClosedLinger ago or more (every one when
    // `all`); returns the time until the next one is due, none when none is left.
    std::optional<uint64_t> Sweep(uint64_t now, bool all);

    // Writes tcp_nfo records of the entries not CLOSED under the connection
    // lock; the caller holds the object-table lock.
    NTSTATUS Enumerate(std::span<uint8_t> out, size_t* written) const;

    size_t closed_count() const;

  private:
    ConnectionEntry* closed_ = nullptr;       // newest
    ConnectionEntry* closed_tail_ = nullptr;  // oldest
    std::atomic<kern::KernelEvent*> wake_{nullptr};
    size_t closed_count_ = 0;
    CleanupThread cleanup_{*this};
};

}  // namespace cv::drv
