#include "driver/tables/object_table.h"

#include <utility>

#include "common/flt_records.h"
#include "common/tcp_states.h"
#include "driver/kernel/caller_identity.h"
#include "driver/kernel/clock.h"
#include "driver/kernel/pool.h"
#include "driver/state/driver_state.h"
#include "driver/tables/connection_table.h"
#include "driver/tables/enumeration_buffer.h"
#include "driver/tables/listen_table.h"
#include "driver/transport/transport_calls.h"

namespace cv::drv {

// The source gives up its lock pointer, so the spin lock is released once, by the new holder. old_
// may stay behind because it is used only together with a non-null lock_.
LockedObject::LockedObject(LockedObject&& o) noexcept
    : lock_(std::exchange(o.lock_, nullptr)),
      old_(o.old_),
      record_(std::exchange(o.record_, nullptr)) {}

LockedObject& LockedObject::operator=(LockedObject&& o) noexcept {
    if (this != &o) {
        // Whatever this object holds is released first; overwriting lock_ would leave that spin
        // lock held for good.
        Release();
        lock_ = std::exchange(o.lock_, nullptr);
        old_ = o.old_;
        record_ = std::exchange(o.record_, nullptr);
    }
    return *this;
}

void LockedObject::Release() {
    // The record may be changed or freed by others once the lock is released, so the pointer is
    // cleared first. The exchange makes a second Release, such as the one after a move, do
    // nothing.
    record_ = nullptr;
    if (kern::SpinLock* lock = std::exchange(lock_, nullptr))
        lock->Release(old_);
}

namespace {

// An event callback receives only its slot, so each slot carries the key needed to find the record
// again.
void PutKeyIntoSlots(ObjectRecord& record) {
    for (EventSlot& slot : record.slots)
        slot.key = record.key;
}

}  // namespace

ObjectTable::~ObjectTable() {
    Destroy();
}

NTSTATUS ObjectTable::Create() {
    if (buckets_)
        return STATUS_SUCCESS;
    void* block = kern::AllocatePool(sizeof(ObjectRecord*) * kTableBuckets);
    if (!block)
        return STATUS_INSUFFICIENT_RESOURCES;
    buckets_ = static_cast<ObjectRecord**>(block);  // zero-filled: every bucket empty
    count_ = 0;
    return STATUS_SUCCESS;
}

void ObjectTable::Destroy() {
    if (!buckets_)
        return;
    {
        // Frees the records and the bucket array but does not detach listen or connection entries;
        // TearDown does that before it calls here.
        kern::SpinLockGuard guard(lock_);
        for (size_t i = 0; i < kTableBuckets; ++i) {
            while (ObjectRecord* r = buckets_[i]) {
                buckets_[i] = r->next;
                kern::PoolDelete(r);
            }
        }
        count_ = 0;
    }
    kern::FreePool(buckets_);
    buckets_ = nullptr;
}

ListenTable* ObjectTable::listens() const {
    return state_.tables.listens.get();
}
ConnectionTable* ObjectTable::connections() const {
    return state_.tables.connections.get();
}

// The caller holds lock_, and the result is valid only as long as the lock stays held.
ObjectRecord* ObjectTable::FindLocked(uintptr_t key) const {
    if (!buckets_)
        return nullptr;
    for (ObjectRecord* r = buckets_[ObjectBucket(key)]; r; r = r->next)
        if (r->key == key)
            return r;
    return nullptr;
}

NTSTATUS ObjectTable::RegisterObject(kern::Device* device, uintptr_t key, uint32_t kind,
                                     uint32_t protocol, void* context) {
    if (key == 0)
        return STATUS_INVALID_PARAMETER_2;
    if (!buckets_)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Everything that can fail happens before the table is touched.
    auto* fresh = kern::PoolNew<ObjectRecord>();
    if (!fresh)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::span<const uint8_t> token = kern::CurrentTokenUser();
    kern::PoolBuffer owner = kern::PoolBuffer::Copy(token);
    // An empty token is accepted and leaves the record without an owner. An empty copy of a
    // non-empty token means the allocation failed.
    if (!token.empty() && !owner) {
        kern::PoolDelete(fresh);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    {
        kern::SpinLockGuard guard(lock_);
        ObjectRecord* record = FindLocked(key);
        if (record) {
            // The key is registered already, so the record is reused in its place in the chain.
            // The reset closes the former object's entries, which may queue a summary with the old
            // owner and byte counts.
            ResetObject(*record);
        } else {
            record = std::exchange(fresh, nullptr);
            record->key = key;
            ObjectRecord*& head = buckets_[ObjectBucket(key)];
            record->next = head;
            head = record;
            ++count_;
        }
        PutKeyIntoSlots(*record);
        record->pid = kern::CurrentProcessId();
        record->owner = std::move(owner);
        record->device = device;
        record->kind = kind;
        record->protocol = protocol;
        record->context = context;
    }
    // Still set only when an existing record was reused; the spare allocation is freed outside the
    // lock.
    kern::PoolDelete(fresh);
    return STATUS_SUCCESS;
}

LockedObject ObjectTable::FindObject(uintptr_t key) {
    if (!buckets_)
        return {};
    kern::Irql old = lock_.Acquire();
    // On a hit the lock stays held and passes to the LockedObject together with the saved IRQL.
    // Until that is released, the same thread must not call a method that takes lock_, or it would
    // wait for itself.
    if (ObjectRecord* r = FindLocked(key))
        return LockedObject(&lock_, old, r);
    lock_.Release(old);
    return {};
}

void ObjectTable::LogSummary(const ObjectRecord& record, kern::PoolBuffer owner) {
    flt_event e{};
    e.size = sizeof(flt_event);
    e.type = kEventPacket;
    e.decision = kDecisionSummary;
    e.direction = -1;
    e.protocol = record.protocol;
    e.pid = -1;
    // Taken from the buffer that is queued with the event, so the length matches even when a copy
    // of the owner came out empty.
    e.sid_len = static_cast<uint32_t>(owner.size());
    e.src = record.local.ToEndpoint();
    e.dst = record.remote.ToEndpoint();
    e.addr_len = sizeof(flt_addr);
    e.bytes_in = record.bytes_in;
    e.bytes_out = record.bytes_out;
    QueueEvent(state_, e, &owner);
}

void ObjectTable::DropConnection(ObjectRecord& record, bool with_summary) {
    // The record lets go of the entry before it is closed, so a second call finds null and neither
    // logs nor closes again.
    ConnectionEntry* entry = std::exchange(record.connection, nullptr);
    if (!entry)
        return;
    // The record lives on after this call, so the summary gets a copy of the owner rather than the
    // buffer itself.
    if (with_summary && record.count)
        LogSummary(record, kern::PoolBuffer::Copy(record.owner.bytes()));
    if (ConnectionTable* table = connections())
        table->CloseConnection(entry, kern::CurrentClock().Now());
}

void ObjectTable::DropConnection(uintptr_t key, bool with_summary) {
    if (LockedObject r = FindObject(key))
        DropConnection(*r, with_summary);
}

// The record's owner copy is discarded afterwards, so a summary takes it over.
void ObjectTable::CleanEntries(ObjectRecord& record) {
    // Runs under the object-table lock. The listen entry goes at once, while the connection entry
    // is only closed and stays in its table until a sweep.
    RemoveListen(record);
    ConnectionEntry* entry = std::exchange(record.connection, nullptr);
    if (!entry)
        return;
    if (record.protocol == kProtoTcp && record.count)
        LogSummary(record, std::move(record.owner));
    if (ConnectionTable* table = connections())
        table->CloseConnection(entry, kern::CurrentClock().Now());
}

NTSTATUS ObjectTable::RemoveObject(uintptr_t key) {
    ObjectRecord* found = nullptr;
    {
        if (!buckets_)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        kern::SpinLockGuard guard(lock_);
        // link points at the pointer that leads to the record, either the bucket head or the
        // previous record's next, so the first record of a chain is unlinked in the same way as a
        // later one.
        for (ObjectRecord** link = &buckets_[ObjectBucket(key)]; *link; link = &(*link)->next) {
            if ((*link)->key == key) {
                found = *link;
                *link = found->next;
                --count_;
                break;
            }
        }
        // Done before the lock is released because the entries point back to this record, and an
        // enumeration under the same lock reads its pid through them.
        if (found)
            CleanEntries(*found);
    }
    if (!found)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    kern::PoolDelete(found);
    return STATUS_SUCCESS;
}

void ObjectTable::ResetObject(ObjectRecord& record) {
    CleanEntries(record);
    // The assignment below clears every field, so the chain pointer and key are saved first.
    // Losing next would cut off the records behind this one, and the slots need the key stamped
    // again.
    ObjectRecord* next = record.next;
    const uintptr_t key = record.key;
    record = ObjectRecord{};
    record.next = next;
    record.key = key;
    PutKeyIntoSlots(record);
}

NTSTATUS ObjectTable::AddListen(ObjectRecord& record) {
    if (!record.local.is_ipv4())
        return STATUS_INVALID_PARAMETER;
    // A record has at most one listen entry; a second insert would overwrite the only pointer
    // through which the first can be removed.
    if (record.listen)
        return STATUS_OBJECT_NAME_EXISTS;
    ListenTable* table = listens();
    if (!table)
        return STATUS_INSUFFICIENT_RESOURCES;
    record.listen = table->Insert(record.protocol, record.local.addr_net(), record.local.port_net(),
                                  record.key, &record);
    return record.listen ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

void ObjectTable::RemoveListen(ObjectRecord& record) {
    // Cleared before the entry is freed, so the record does not keep a dangling pointer and a
    // repeated call does nothing.
    ListenEntry* entry = std::exchange(record.listen, nullptr);
    if (!entry)
        return;
    if (ListenTable* table = listens())
        table->Remove(entry);
}

NTSTATUS ObjectTable::SetObjectLocalAddress(uintptr_t key, const kern::TransportAddress& address) {
    LockedObject r = FindObject(key);
    if (!r)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // Stored before AddListen, which takes the address and port from the record. TCP objects stop
    // after this step, so an address alone does not list them as listening.
    r->local = address;
    if (r->protocol == kProtoTcp)
        return STATUS_SUCCESS;
    return AddListen(*r);
}

NTSTATUS ObjectTable::AddConnection(ObjectRecord& record, uint32_t state) {
    // Both ends must be known before the insert, because together they choose the bucket and are
    // what later lookups compare.
    if (!record.local.is_ipv4() || !record.remote.is_ipv4())
        return STATUS_INVALID_PARAMETER;
    if (record.connection)
        return STATUS_OBJECT_NAME_EXISTS;
    ConnectionTable* table = connections();
    if (!table)
        return STATUS_INSUFFICIENT_RESOURCES;
    record.connection =
        table->Insert(state, record.local.addr_net(), record.local.port_net(),
                      record.remote.addr_net(), record.remote.port_net(), record.key, &record);
    return record.connection ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

void ObjectTable::SetConnectionState(ObjectRecord& record, uint32_t state) {
    if (record.connection)
        connections()->SetState(record.connection, state);
}

NTSTATUS ObjectTable::SetConnectionState(uintptr_t key, uint32_t state) {
    LockedObject r = FindObject(key);
    if (!r)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    if (!r->connection)
        return STATUS_INVALID_PARAMETER;
    // Overload resolution picks the ObjectRecord& form, which does not lock again; r keeps the
    // object lock until the return.
    SetConnectionState(*r, state);
    return STATUS_SUCCESS;
}

uint32_t ObjectTable::GetStateOf(const ObjectRecord& record) const {
    return record.connection ? connections()->State(record.connection) : kTcpUnknown;
}

uint32_t ObjectTable::GetStateOf(uintptr_t key) {
    LockedObject r = FindObject(key);
    return r ? GetStateOf(*r) : kTcpUnknown;
}

NTSTATUS ObjectTable::UpdateLocalAddress(uintptr_t key, const kern::TransportAddress& address) {
    if (!address.is_ipv4())
        return STATUS_INVALID_PARAMETER;
    LockedObject r = FindObject(key);
    if (!r)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // The address is kept even if no connection entry exists yet, so the call can return
    // STATUS_INVALID_PARAMETER and still have changed the record. A later AddConnection then uses
    // this address.
    r->local = address;
    if (!r->connection)
        return STATUS_INVALID_PARAMETER;
    connections()->SetLocalEnd(r->connection, address.addr_net(), address.port_net());
    return STATUS_SUCCESS;
}

NTSTATUS ObjectTable::EnumerateListen(std::span<uint8_t> out, uint32_t* written) {
    size_t n = 0;
    NTSTATUS status;
    {
        // The object lock is held around the whole walk, because the listen table reads pids
        // through its entries' record pointers.
        kern::SpinLockGuard guard(lock_);
        if (ListenTable* table = listens()) {
            status = table->Enumerate(out, &n);
        } else {
            // Without a table the buffer is built only for its size check: too little room for one
            // record gives STATUS_INFO_LENGTH_MISMATCH, otherwise the result is success with 0
            // bytes.
            status = EnumerationBuffer<listen_nfo>(out).status();
        }
    }
    *written = static_cast<uint32_t>(n);
    return status;
}

NTSTATUS ObjectTable::EnumerateTcp(std::span<uint8_t> out, uint32_t* written) {
    size_t n = 0;
    NTSTATUS status;
    {
        kern::SpinLockGuard guard(lock_);
        if (ConnectionTable* table = connections()) {
            status = table->Enumerate(out, &n);
        } else {
            status = EnumerationBuffer<tcp_nfo>(out).status();
        }
    }
    *written = static_cast<uint32_t>(n);
    return status;
}

void ObjectTable::TearDown() {
    if (!buckets_)
        return;
    ObjectRecord* all = nullptr;
    {
        kern::SpinLockGuard guard(lock_);
        for (size_t i = 0; i < kTableBuckets; ++i) {
            while (ObjectRecord* r = buckets_[i]) {
                buckets_[i] = r->next;
                RemoveListen(*r);
                DropConnection(*r, false);
                // next is reused to chain the records into a private list. They are out of the
                // buckets by then, so a callback that looks up its key finds nothing.
                r->next = all;
                all = r;
            }
        }
        count_ = 0;
    }
    // Outside the lock: the transport may call back into the driver.
    while (ObjectRecord* r = all) {
        all = r->next;
        if (r->kind == kObjectAddress) {
            // The socket's own callbacks go back in before the record is freed, since the driver's
            // callbacks were given slots inside it as their context. Types with no saved callback
            // are skipped.
            for (uint32_t type = 0; type < kern::kTdiEventTypes; ++type) {
                const EventSlot& slot = r->slots[type];
                if (slot.callback)
                    SendSetEventHandler(r->device, r->key, type, slot.callback, slot.context);
            }
        } else if (r->kind == kObjectConnection && !r->remote.empty()) {
            // Sent only for connection objects with a remote address on record; the others have no
            // known peer to disconnect from.
            SendDisconnect(r->device, r->key, kern::TDI_DISCONNECT_RELEASE);
        }
        kern::PoolDelete(r);
    }
    // The records are gone already, so this only frees the empty bucket array; buckets_ is then
    // null and a second TearDown returns at once.
    Destroy();
}

size_t ObjectTable::size() const {
    kern::SpinLockGuard guard(lock_);
    return count_;
}

}  // namespace cv::drv
