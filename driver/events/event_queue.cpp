#include "driver/events/event_queue.h"

#include <cstring>
#include <new>

#include "common/sid.h"
#include "driver/events/named_events.h"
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

NTSTATUS EventQueue::Initialize() {
    void* block = kern::AllocatePool(sizeof(Slot) * kSlots);
    if (!block)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* ring = static_cast<Slot*>(block);
    for (uint32_t i = 0; i < kSlots; ++i)
        new (&ring[i]) Slot{};
    Slot* old;
    {
        kern::SpinLockGuard guard(lock_);
        old = ring_;
        ring_ = ring;
        head_ = tail_ = 0;
    }
    if (old) {
        for (uint32_t i = 0; i < kSlots; ++i) {
            kern::FreePool(old[i].name);
            old[i].~Slot();
        }
        kern::FreePool(old);
    }
    return STATUS_SUCCESS;
}

void EventQueue::Release() {
    Slot* ring;
    {
        kern::SpinLockGuard guard(lock_);
        ring = ring_;
        ring_ = nullptr;
        head_ = tail_ = 0;
    }
    if (!ring)
        return;
    for (uint32_t i = 0; i < kSlots; ++i) {
        kern::FreePool(ring[i].name);
        ring[i].~Slot();
    }
    kern::FreePool(ring);
}

bool EventQueue::QueueEvent(const flt_event& record, kern::PoolBuffer* token) {
    if (record.type == kEventNameRequest && !client_attached())
        return false;
    {
        kern::SpinLockGuard guard(lock_);
        if (!ring_)
            return false;
        const uint32_t next = (head_ + 1) % kSlots;
        uint32_t lost = 0;
        if (next == tail_) {
            Slot& oldest = ring_[tail_];
            lost = oldest.record.lost + 1;
            kern::FreePool(oldest.name);
            oldest.name = nullptr;
            oldest.token.reset();
            tail_ = (tail_ + 1) % kSlots;
        }

        Slot& slot = ring_[head_];
        slot.record = record;
        slot.record.size = kRecordSize;
        slot.record.lost = lost;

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
        head_ = next;
    }
    events_.Set(NamedEvent::Dispatcher);
    return true;
}

uint32_t EventQueue::DrainEvents(std::span<uint8_t> out) {
    size_t pos = 0;
    kern::SpinLockGuard guard(lock_);
    if (!ring_)
        return 0;
    while (tail_ != head_) {
        Slot& slot = ring_[tail_];
        const size_t name_len = slot.name ? std::strlen(slot.name) + 1 : 0;
        const size_t token_len = slot.token.size();
        const size_t total = kRecordSize + name_len + token_len;
        if (out.size() - pos < total)
            break;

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
        tail_ = (tail_ + 1) % kSlots;
    }
    return static_cast<uint32_t>(pos);
}

uint32_t EventQueue::size() const {
    kern::SpinLockGuard guard(lock_);
    return (head_ + kSlots - tail_) % kSlots;
}

}  // namespace cv::drv
