/*
 * Tracks TCP connections from insertion until some time after they close. An entry sits in a hash
 * bucket chosen by its two addresses and two ports; closing it also threads it onto a second list
 * ordered by close time, without taking it out of the bucket. Sweep unlinks due entries from both
 * lists and frees them, and the time it returns tells the caller when to come again. One spin lock
 * guards the buckets, the closed list and the counts, while the wake pointer is atomic.
 */
#include "driver/tables/connection_table.h"

#include "common/flt_records.h"
#include "driver/kernel/pool.h"
#include "driver/tables/bucket_table.h"
#include "driver/tables/enumeration_buffer.h"
#include "driver/tables/object_record.h"

namespace cv::drv {

ConnectionTable::~ConnectionTable() {
    Destroy();
}

void ConnectionTable::Destroy() {
    // Closed entries are still linked in their buckets, so the bucket walk frees them too; the
    // closed-list pointers would dangle if they were not reset under the same lock.
    DestroyThen([this] {
        closed_ = closed_tail_ = nullptr;
        closed_count_ = 0;
    });
}

void ConnectionTable::SetWakeEvent(kern::KernelEvent* wake) {
    wake_.store(wake, std::memory_order_release);
}

ConnectionEntry* ConnectionTable::Insert(uint32_t state, uint32_t local_addr, uint16_t local_port,
                                         uint32_t remote_addr, uint16_t remote_port, uintptr_t key,
                                         ObjectRecord* object) {
    if (!buckets_)
        return nullptr;
    // The entry is filled before the lock is taken, so no other thread can meet it half set.
    auto* entry = kern::PoolNew<ConnectionEntry>();
    if (!entry)
        return nullptr;
    entry->state = state;
    entry->local_addr = local_addr;
    entry->local_port = local_port;
    entry->remote_addr = remote_addr;
    entry->remote_port = remote_port;
    entry->key = key;
    entry->object = object;
    kern::SpinLockGuard guard(lock_);
    kern::InsertHeadList(
        &buckets_[ConnectionBucket(local_addr, local_port, remote_addr, remote_port)],
        &entry->link);
    ++count_;
    return entry;
}

uint32_t ConnectionTable::State(const ConnectionEntry* entry) const {
    kern::SpinLockGuard guard(lock_);
    return entry->state;
}

void ConnectionTable::SetState(ConnectionEntry* entry, uint32_t state) {
    kern::SpinLockGuard guard(lock_);
    entry->state = state;
}

void ConnectionTable::SetLocalEnd(ConnectionEntry* entry, uint32_t local_addr,
                                  uint16_t local_port) {
    kern::SpinLockGuard guard(lock_);
    // The bucket depends on the local end, so the entry is relinked within one lock hold; a lookup
    // finds it under the old end or the new one, and count_ stays as it is.
    kern::RemoveEntryList(&entry->link);
    entry->local_addr = local_addr;
    entry->local_port = local_port;
    kern::InsertHeadList(
        &buckets_[ConnectionBucket(local_addr, local_port, entry->remote_addr, entry->remote_port)],
        &entry->link);
}

// Call this once per entry, since a second call would link it into the closed list twice. If the
// newest close time is 500 and now is 480, the entry gets 500.
void ConnectionTable::CloseConnection(ConnectionEntry* entry, uint64_t now) {
    bool first;
    {
        kern::SpinLockGuard guard(lock_);
        first = closed_ == nullptr;
        entry->state = kTcpClosed;
        entry->key = 0;
        entry->object = nullptr;
        // Two closers may read the clock out of order; keep the list sorted.
        entry->close_time = closed_ && closed_->close_time > now ? closed_->close_time : now;
        entry->closed_prev = nullptr;
        entry->closed_next = closed_;
        if (closed_)
            closed_->closed_prev = entry;
        else
            closed_tail_ = entry;
        closed_ = entry;
        ++closed_count_;
    }
    // With older entries waiting, the thread's time-out is due before this
    // one's: it sees the entry when it wakes for them.
    if (!first)
        return;
    // Null while no wake event is registered; the entry then stays listed until a later Sweep or
    // Destroy.
    if (kern::KernelEvent* wake = wake_.load(std::memory_order_acquire))
        wake->Set();
}

uint32_t ConnectionTable::GetConnectionState(uint32_t local_addr, uint16_t local_port,
                                             uint32_t remote_addr, uint16_t remote_port) const {
    if (!buckets_)
        return kTcpUnknown;
    kern::SpinLockGuard guard(lock_);
    // The bucket is a plain sum: addresses 0x10 and 0x20 with ports 0x1000 and 0x5 give 0x1035, so
    // bucket 0x035. Swapped ends land there too, hence the comparison of all four fields.
    kern::ListEntry* head =
        &buckets_[ConnectionBucket(local_addr, local_port, remote_addr, remote_port)];
    for (kern::ListEntry* e = head->next; e != head; e = e->next) {
        const ConnectionEntry* c = EntryOf(e);
        if (c->local_addr == local_addr && c->local_port == local_port &&
            c->remote_addr == remote_addr && c->remote_port == remote_port)
            return c->state;
    }
    return kTcpUnknown;
}

std::optional<uint64_t> ConnectionTable::Sweep(uint64_t now, bool all) {
    std::optional<uint64_t> next;
    if (!buckets_)
        return next;
    ConnectionEntry* expired = nullptr;
    {
        kern::SpinLockGuard guard(lock_);
        // Oldest first: stop at the first entry that is not due yet.
        while (ConnectionEntry* c = closed_tail_) {
            // close_time can be later than now, and the unsigned difference would then wrap to a
            // huge age and free the entry at once.
            const uint64_t age = now >= c->close_time ? now - c->close_time : 0;
            // An entry closed at 1,000,000,000 and swept at 1,150,000,000 has age 150,000,000 and
            // yields a wait of 50,000,000; at age 200,000,000 it is freed.
            if (!all && age < kClosedLinger) {
                next = kClosedLinger - age;
                break;
            }
            closed_tail_ = c->closed_prev;
            if (closed_tail_)
                closed_tail_->closed_next = nullptr;
            else
                closed_ = nullptr;
            kern::RemoveEntryList(&c->link);
            --count_;
            --closed_count_;
            // Off both lists now, the entry reuses closed_next to chain it for freeing after the
            // lock is released.
            c->closed_next = expired;
            expired = c;
        }
    }
    while (expired) {
        ConnectionEntry* c = expired;
        expired = c->closed_next;
        kern::PoolDelete(c);
    }
    return next;
}

NTSTATUS ConnectionTable::Enumerate(std::span<uint8_t> out, size_t* written) const {
    EnumerationBuffer<tcp_nfo> buffer(out);
    if (buffer.has_room() && buckets_) {
        kern::SpinLockGuard guard(lock_);
        for (size_t i = 0; i < kTableBuckets && buffer.has_room(); ++i) {
            kern::ListEntry* head = &buckets_[i];
            for (kern::ListEntry* e = head->next; e != head; e = e->next) {
                const ConnectionEntry* c = EntryOf(e);
                if (c->state == kTcpClosed)
                    continue;
                tcp_nfo r{};
                r.state = c->state;
                r.local_addr = c->local_addr;
                r.local_port = c->local_port;
                r.remote_addr = c->remote_addr;
                r.remote_port = c->remote_port;
                // An entry without an object is still reported, with pid and byte counts left at
                // zero.
                if (const ObjectRecord* o = c->object) {
                    r.pid = o->pid;
                    r.bytes_in = o->bytes_in;
                    r.bytes_out = o->bytes_out;
                }
                if (!buffer.Put(r))
                    break;
            }
        }
    }
    *written = buffer.written();
    return buffer.status();
}

size_t ConnectionTable::closed_count() const {
    kern::SpinLockGuard guard(lock_);
    return closed_count_;
}

}  // namespace cv::drv
