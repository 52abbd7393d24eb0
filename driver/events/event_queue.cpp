/*
 * Keeps event records until a client collects them. QueueEvent picks one of two rings and has Fill
 * store the record with its owner's name and token; DrainEvents packs waiting records into the
 * caller's buffer through Take, which empties each slot it copies. One spin lock guards both rings
 * and the drop count, while whole rings are allocated and freed outside it. Before Initialize and
 * after Release the slot pointers are null, so queueing is refused and a drain returns 0.
 */
#include "driver/events/event_queue.h"

#include <cstring>
#include <new>
#include <utility>

#include "common/sid.h"
#include "driver/events/named_events.h"
#include "driver/kernel/clock.h"
#include "driver/processes/process_list.h"

namespace cv::drv {

namespace {

constexpr uint32_t kRecordSize = sizeof(flt_event);
constexpr size_t kNameCapacity = 256;

char* CopyName(const char* name) {
    const size_t n = std::strlen(name);
    auto* copy = static_cast<char*>(kern::AllocatePool(n + 1));
    if (copy)
        std::memcpy(copy, name, n);
    return copy;
}

}  // namespace

EventQueue::~EventQueue() {
    Release();
}

void EventQueue::FreeRing(Slot* slots) {
    if (!slots)
        return;
    for (uint32_t i = 0; i < kSlots; ++i) {
        kern::FreePool(slots[i].name);
        // The slots were built by placement new in a raw pool block, so each destructor has to be
        // called by hand before the block goes.
        slots[i].~Slot();
    }
    kern::FreePool(slots);
}

NTSTATUS EventQueue::Initialize() {
    Slot* made[2] = {};
    for (Slot*& ring : made) {
        void* block = kern::AllocatePool(sizeof(Slot) * kSlots);
        if (!block) {
            // Null if the first ring failed, the finished first ring if the second did; either way
            // the live rings stay as they were.
            FreeRing(made[0]);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        ring = static_cast<Slot*>(block);
        for (uint32_t i = 0; i < kSlots; ++i)
            new (&ring[i]) Slot{};
    }
    Ring old_ring, old_requests;
    {
        kern::SpinLockGuard guard(lock_);
        // Both rings change hands in one hold of the lock, so a test of ring_.slots alone tells
        // whether either ring exists.
        old_ring = std::exchange(ring_, Ring{made[0]});
        old_requests = std::exchange(requests_, Ring{made[1]});
        dropped_ = 0;
    }
    FreeRing(old_ring.slots);
    FreeRing(old_requests.slots);
    return STATUS_SUCCESS;
}

void EventQueue::Release() {
    Ring ring, requests;
    {
        kern::SpinLockGuard guard(lock_);
        ring = std::exchange(ring_, Ring{});
        requests = std::exchange(requests_, Ring{});
    }
    FreeRing(ring.slots);
    FreeRing(requests.slots);
}

void EventQueue::Fill(Slot& slot, const flt_event& record, uint32_t lost, kern::PoolBuffer* token) {
    slot.record = record;
    slot.record.size = kRecordSize;
    slot.record.lost = lost;

    // Overwritten without a free, so the slot must already be empty: never used, taken, or cleared
    // by a drop.
    slot.name = nullptr;
    char name[kNameCapacity];
    if (record.pid != -1 &&
        processes_.GetProcessNameOf(static_cast<uint32_t>(record.pid), name, sizeof name))
        slot.name = CopyName(name);  // none when the pool is out
    slot.record.name_present = slot.name ? 1 : 0;

    if (token && *token) {
        slot.token = std::move(*token);
        slot.record.sid_len = static_cast<uint32_t>(slot.token.size());
    }
    slot.record.sid_present = slot.token ? 1 : 0;
}

bool EventQueue::QueueEvent(const flt_event& record, kern::PoolBuffer* token) {
    if (record.type == kEventNameRequest && !client_attached())
        return false;
    {
        kern::SpinLockGuard guard(lock_);
        if (!ring_.slots)
            return false;
        Ring& ring = record.type == kEventNameRequest ? requests_ : ring_;
        uint32_t lost = 0;
        if (ring.full()) {
            // A program waits on its name request: refused, never dropped.
            if (&ring == &requests_)
                return false;
            // Full means 1023 records. With head 1023 and tail 0, slot 0 is emptied, tail becomes
            // 1, the newcomer goes into slot 1023 and head wraps to 0.
            Slot& oldest = ring.slots[ring.tail];
            // Carries the count on: dropping a record whose lost is 2 gives the newcomer 3.
            lost = oldest.record.lost + 1;
            kern::FreePool(oldest.name);
            oldest.name = nullptr;
            oldest.token.reset();
            ring.tail = (ring.tail + 1) % kSlots;
            if (dropped_++ == 0)
                first_drop_ = kern::CurrentClock().Now();
        }
        Fill(ring.slots[ring.head], record, lost, token);
        ring.head = (ring.head + 1) % kSlots;
    }
    events_.Set(NamedEvent::Dispatcher);
    return true;
}

bool EventQueue::Take(Ring& ring, std::span<uint8_t> out, size_t& pos) {
    Slot& slot = ring.slots[ring.tail];
    const size_t name_len = slot.name ? std::strlen(slot.name) + 1 : 0;
    const size_t token_len = slot.token.size();
    // A 20-character name and a 28-byte token take kRecordSize + 21 + 28 bytes; the next record
    // follows without padding.
    const size_t total = kRecordSize + name_len + token_len;
    // pos never exceeds out.size(), so the subtraction cannot wrap. A record that does not fit
    // stays queued for the next drain.
    if (out.size() - pos < total)
        return false;

    flt_event record = slot.record;
    record.size = static_cast<uint32_t>(total);
    uint8_t* p = out.data() + pos;
    if (name_len)
        std::memcpy(p + kRecordSize, slot.name, name_len);
    if (token_len) {
        RewriteTokenUserSidOffset(slot.token.bytes());
        std::memcpy(p + kRecordSize + name_len, slot.token.data(), token_len);
    }
    std::memcpy(p, &record, kRecordSize);

    kern::FreePool(slot.name);
    slot.name = nullptr;
    slot.token.reset();
    pos += total;
    ring.tail = (ring.tail + 1) % kSlots;
    return true;
}

uint32_t EventQueue::DrainEvents(std::span<uint8_t> out) {
    size_t pos = 0;
    kern::SpinLockGuard guard(lock_);
    if (!ring_.slots)
        return 0;
    // With less room than one record the count is kept for a later drain.
    if (dropped_ > 0 && out.size() >= kRecordSize) {
        flt_event report{};
        report.size = kRecordSize;
        report.type = kEventRecordsLost;
        report.pid = -1;
        report.lost = dropped_;
        const uint64_t age = kern::CurrentClock().Now() - first_drop_;
        // Whole seconds since the first drop: 25,000,000 units give 2.
        report.status = static_cast<uint32_t>(age / 10'000'000);  // 100 ns units
        std::memcpy(out.data(), &report, kRecordSize);
        pos = kRecordSize;
        dropped_ = 0;
    }
    while (requests_.tail != requests_.head && Take(requests_, out, pos)) {
    }
    // Ordinary records wait while a request is left over, so they cannot take the room of one that
    // did not fit.
    if (requests_.tail == requests_.head) {
        while (ring_.tail != ring_.head && Take(ring_, out, pos)) {
        }
    }
    return static_cast<uint32_t>(pos);
}

uint32_t EventQueue::size() const {
    kern::SpinLockGuard guard(lock_);
    return ring_.size();
}

uint32_t EventQueue::requests_waiting() const {
    kern::SpinLockGuard guard(lock_);
    return requests_.size();
}

}  // namespace cv::drv
