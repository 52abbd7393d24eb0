// Object table: one record per transport object, keyed by the object's
// identity, 4096 buckets by (key >> 5), new records at the front of their
// bucket. Its lock comes first: the listen, connection and counter locks are
// taken inside it, never the other way round.
//
// Methods taking an ObjectRecord& expect the caller to hold the object-table
// lock, through the LockedObject that FindObject returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/nt_status.h"
#include "driver/kernel/device.h"
#include "driver/kernel/irql.h"
#include "driver/kernel/spin_lock.h"
#include "driver/kernel/transport_address.h"
#include "driver/tables/object_record.h"

namespace cv::drv {

struct DriverState;
class ListenTable;
class ConnectionTable;

// A record found with the object-table lock held; the lock is released when
// this goes out of scope (or by Release).
class LockedObject {
  public:
    LockedObject() = default;
    LockedObject(LockedObject&& o) noexcept;
    LockedObject& operator=(LockedObject&& o) noexcept;
    LockedObject(const LockedObject&) = delete;
    LockedObject& operator=(const LockedObject&) = delete;
    ~LockedObject() { Release(); }

    ObjectRecord* get() const { return record_; }
    ObjectRecord* operator->() const { return record_; }
    ObjectRecord& operator*() const { return *record_; }
    explicit operator bool() const { return record_ != nullptr; }
    void Release();

  private:
    friend class ObjectTable;
    LockedObject(kern::SpinLock* lock, kern::Irql old_level, ObjectRecord* record)
        : lock_(lock), old_(old_level), record_(record) {}

    kern::SpinLock* lock_ = nullptr;
    kern::Irql old_ = kern::Irql::Passive;
    ObjectRecord* record_ = nullptr;
};

class ObjectTable {
  public:
    // Summaries go to state's event queue; listen and connection entries to
    // state's tables, when they exist.
    explicit ObjectTable(DriverState& state) : state_(state) {}
    ~ObjectTable();
    ObjectTable(const ObjectTable&) = delete;
    ObjectTable& operator=(const ObjectTable&) = delete;

    NTSTATUS Create();
    // Frees every record without touching listen or connection entries (the
    // tables that hold them are torn down on their own).
    void Destroy();

    // At object creation: a fresh (or reset) record owned by the calling
    // process and its token user. STATUS_INVALID_PARAMETER_2 for key 0,
    // STATUS_INSUFFICIENT_RESOURCES with the table unchanged.
    NTSTATUS RegisterObject(kern::Device* device, uintptr_t key, uint32_t kind, uint32_t protocol,
                            void* context);
    // The record with the lock held, or an empty result with the lock released.
    LockedObject FindObject(uintptr_t key);
    // Another record while the lock is held already; nullptr when absent.
    ObjectRecord* FindLocked(uintptr_t key) const;
    // At cleanup: entries closed (summary for a counted TCP connection), record
    // freed. STATUS_OBJECT_NAME_NOT_FOUND when absent.
    NTSTATUS RemoveObject(uintptr_t key);
    // Same clean-up, then every field zeroed but the key, which goes back into the slots.
    void ResetObject(ObjectRecord& record);

    // Listen entry of the record's local end. STATUS_INVALID_PARAMETER when
    // the local address is not IPv4, STATUS_OBJECT_NAME_EXISTS when the record
    // has an entry already (unchanged), STATUS_INSUFFICIENT_RESOURCES.
    NTSTATUS AddListen(ObjectRecord& record);
    void RemoveListen(ObjectRecord& record);
    // The transport reported an address object's local address: kept in the
    // record, and a datagram (UDP, raw) object is listed at once.
    NTSTATUS SetObjectLocalAddress(uintptr_t key, const kern::TransportAddress& address);

    // Connection entry of the record's two ends. STATUS_INVALID_PARAMETER when
    // either is not IPv4, STATUS_OBJECT_NAME_EXISTS when the record has one,
    // STATUS_INSUFFICIENT_RESOURCES (a caller denies the connect on failure).
    NTSTATUS AddConnection(ObjectRecord& record, uint32_t state);
    // STATUS_OBJECT_NAME_NOT_FOUND without object, STATUS_INVALID_PARAMETER without entry.
    NTSTATUS SetConnectionState(uintptr_t key, uint32_t state);
    void SetConnectionState(ObjectRecord& record, uint32_t state);
    // State of the object's entry, 0 when none.
    uint32_t GetStateOf(uintptr_t key);
    uint32_t GetStateOf(const ObjectRecord& record) const;
    // Detaches the object's entry and closes it, first logging the closed
    // summary when asked and the object counts.
    void DropConnection(uintptr_t key, bool with_summary);
    void DropConnection(ObjectRecord& record, bool with_summary);
    // The transport reported a connection's local end: the entry moves to the
    // bucket of its new ends, and the record keeps the address for its summary.
    NTSTATUS UpdateLocalAddress(uintptr_t key, const kern::TransportAddress& address);
    // Asks the transport below device for the connection's local address;
    // its completion calls UpdateLocalAddress. Deferred to a work item above
    // Passive level; dropped when an allocation fails. Call without the lock.
    void QueryLocalAddress(kern::Device* device, uintptr_t key);

    // Info-device enumerations: both tables walked under this lock.
    NTSTATUS EnumerateListen(std::span<uint8_t> out, uint32_t* written);
    NTSTATUS EnumerateTcp(std::span<uint8_t> out, uint32_t* written);

    // Clean-up after a failed start: every address object hands its saved
    // event callbacks back to the transport and loses its listen entry, every
    // connection object with a known remote end is disconnected gracefully,
    // connection entries are closed, and every record is freed.
    void TearDown();

    size_t size() const;

  private:
    ListenTable* listens() const;
    ConnectionTable* connections() const;
    // Listen and connection entries of a record about to be freed or reset.
    void CleanEntries(ObjectRecord& record);
    void LogSummary(const ObjectRecord& record, kern::PoolBuffer owner);

    DriverState& state_;
    ObjectRecord** buckets_ = nullptr;
    mutable kern::SpinLock lock_;
    size_t count_ = 0;
};

constexpr size_t ObjectBucket(uintptr_t key) {
    return (key >> 5) & 0xFFF;
}

}  // namespace cv::drv
