// The event queue: a ring of 1024 record slots, one always empty, with the
// owner's image path and token-user blob kept beside each record. A full ring
// drops its oldest record and counts the drop in the newcomer's lost field.
// Name requests, which a program waits on, have a ring of their own that
// never drops: a full one refuses the request. The drops are counted, and
// the next drain starts with a kEventRecordsLost record telling how many and
// since when.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/flt_records.h"
#include "common/nt_status.h"
#include "driver/kernel/pool.h"
#include "driver/kernel/spin_lock.h"

namespace cv::drv {

class NamedEvents;
class ProcessList;

class EventQueue {
  public:
    static constexpr uint32_t kSlots = 1024;

    EventQueue(ProcessList& processes, NamedEvents& events)
        : processes_(processes), events_(events) {}
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // Allocates the ring, empty. STATUS_INSUFFICIENT_RESOURCES when it cannot.
    NTSTATUS Initialize();
    // Frees the queued names and token copies and the ring.
    void Release();

    // Queues a copy of the record. Once queued, the token copy (its length
    // becomes the record's sid_len) belongs to the queue and *token is left
    // empty. Refuses (false, token untouched) a name request while no client
    // is attached, and anything before Initialize.
    bool QueueEvent(const flt_event& record, kern::PoolBuffer* token = nullptr);
    // Writes whole records with their tails, oldest first, and removes them.
    // Returns the bytes written.
    uint32_t DrainEvents(std::span<uint8_t> out);

    void SetClientAttached(bool attached) { attached_.store(attached); }
    bool client_attached() const { return attached_.load(); }
    // Records waiting in the ring, name requests apart.
    uint32_t size() const;
    uint32_t requests_waiting() const;

  private:
    struct Slot {
        flt_event record;
        char* name;              // pool copy or nullptr
        kern::PoolBuffer token;  // owner's token-user copy or empty
    };
    struct Ring {
        Slot* slots = nullptr;
        uint32_t head = 0;
        uint32_t tail = 0;
        bool full() const { return (head + 1) % kSlots == tail; }
        uint32_t size() const { return (head + kSlots - tail) % kSlots; }
    };
    static void FreeRing(Slot* slots);
    void Fill(Slot& slot, const flt_event& record, uint32_t lost, kern::PoolBuffer* token);
    // Copies the oldest record of ring to out at pos; false when it does not fit.
    bool Take(Ring& ring, std::span<uint8_t> out, size_t& pos);

    ProcessList& processes_;
    NamedEvents& events_;
    mutable kern::SpinLock lock_;
    Ring ring_;
    Ring requests_;
    uint32_t dropped_ = 0;     // since the last kEventRecordsLost record
    uint64_t first_drop_ = 0;  // clock time of the first of them
    std::atomic<bool> attached_{false};
};

}  // namespace cv::drv
