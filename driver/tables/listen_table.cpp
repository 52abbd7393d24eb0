#include "driver/tables/listen_table.h"

#include "common/flt_records.h"
#include "driver/kernel/pool.h"
#include "driver/tables/bucket_table.h"
#include "driver/tables/enumeration_buffer.h"
#include "driver/tables/object_record.h"

namespace cv::drv {

ListenEntry* ListenTable::Insert(uint32_t protocol, uint32_t addr, uint16_t port, uintptr_t key,
                                 ObjectRecord* object) {
    auto* entry = kern::PoolNew<ListenEntry>();
    if (!entry)
        return nullptr;
    entry->protocol = protocol;
    entry->addr = addr;
    entry->port = port;
    entry->key = key;
    entry->object = object;
    kern::SpinLockGuard guard(lock_);
    kern::InsertHeadList(&buckets_[ListenBucket(port, protocol)], &entry->link);
    ++count_;
    return entry;
}

void ListenTable::Remove(ListenEntry* entry) {
    if (!entry)
        return;
    {
        kern::SpinLockGuard guard(lock_);
        kern::RemoveEntryList(&entry->link);
        --count_;
    }
    kern::PoolDelete(entry);
}

bool ListenTable::FindListen(uint32_t addr, uint16_t port, uint32_t protocol) const {
    if (!buckets_)
        return false;
    kern::SpinLockGuard guard(lock_);
    // The hash only adds port and protocol, so different pairs with the same sum share a bucket
    // and all three fields must be compared. An entry with address 0 matches only a lookup of 0
    // here.
    return FindInBucket(ListenBucket(port, protocol), [&](const ListenEntry& l) {
               return l.addr == addr && l.port == port && l.protocol == protocol;
           }) != nullptr;
}

bool ListenTable::FindListenBroadcast(uint32_t addr, uint16_t port, uint32_t protocol) const {
    if (!buckets_)
        return false;
    kern::SpinLockGuard guard(lock_);
    return FindInBucket(ListenBucket(port, protocol), [&](const ListenEntry& l) {
               // An entry byte of 5 matches a lookup byte of 255, as 5 & 255 is 5, but not one of
               // 3, as 5 & 3 is 1. An entry with address 0 matches every addr.
               return l.port == port && l.protocol == protocol && (l.addr & addr) == l.addr;
           }) != nullptr;
}

NTSTATUS ListenTable::Enumerate(std::span<uint8_t> out, size_t* written) const {
    EnumerationBuffer<listen_nfo> buffer(out);
    if (buffer.has_room() && buckets_) {
        kern::SpinLockGuard guard(lock_);
        for (size_t i = 0; i < kTableBuckets && buffer.has_room(); ++i) {
            kern::ListEntry* head = &buckets_[i];
            for (kern::ListEntry* e = head->next; e != head; e = e->next) {
                const ListenEntry* l = EntryOf(e);
                listen_nfo r{};
                r.protocol = l->protocol;
                r.addr = l->addr;
                r.port = l->port;
                r.pid = l->object ? l->object->pid : 0;
                if (!buffer.Put(r))
                    break;
            }
        }
    }
    *written = buffer.written();
    return buffer.status();
}

}  // namespace cv::drv
