#include "driver/kernel/pool.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace cv::kern {

namespace {

// Precedes every block; keeps the block 16-byte aligned.
struct alignas(16) BlockHeader {
    uint32_t tag;
    uint32_t magic;
    size_t size;
};
constexpr uint32_t kMagic = 0x4C4F4F50;  // "POOL"

// Block counts by tag without a lock: a tag claims a free slot the first time
// it is seen, and keeps it. Tags beyond the slots are counted under a mutex.
struct TagSlot {
    std::atomic<uint64_t> key{0};  // kUsed | tag once claimed
    std::atomic<int64_t> blocks{0};
};
constexpr uint64_t kUsed = uint64_t{1} << 32;
constexpr size_t kTagSlots = 32;
TagSlot g_slots[kTagSlots];

struct OverflowStats {
    std::mutex mutex;
    std::unordered_map<uint32_t, int64_t> blocks;
};

OverflowStats& Overflow() {
    static OverflowStats* stats = new OverflowStats;  // outlives static destructors
    return *stats;
}

// The tag's slot, claimed when `claim`; nullptr when it has none (or none is left).
TagSlot* SlotOf(uint32_t tag, bool claim) {
    const uint64_t key = kUsed | tag;
    for (TagSlot& slot : g_slots) {
        uint64_t seen = slot.key.load(std::memory_order_acquire);
        if (seen == key)
            return &slot;
        if (seen != 0)
            continue;
        if (!claim)
            return nullptr;  // slots are claimed in order: the tag has none
        if (slot.key.compare_exchange_strong(seen, key, std::memory_order_acq_rel) || seen == key)
            return &slot;
    }
    return nullptr;
}

void CountBlock(uint32_t tag, int64_t delta) {
    if (TagSlot* slot = SlotOf(tag, true)) {
        slot->blocks.fetch_add(delta, std::memory_order_acq_rel);
        return;
    }
    OverflowStats& s = Overflow();
    std::lock_guard lock(s.mutex);
    s.blocks[tag] += delta;
}

std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_fail_at{0};  // allocation number that fails, 0 = none
std::atomic<bool> g_fail_all{false};

bool InjectedFailure(uint64_t number) {
    if (g_fail_all.load(std::memory_order_acquire))
        return true;
    uint64_t at = g_fail_at.load(std::memory_order_acquire);
    if (at != 0 && number == at) {
        g_fail_at.compare_exchange_strong(at, 0);
        return true;
    }
    return false;
}

}  // namespace

void* AllocatePool(size_t size, uint32_t tag) {
    uint64_t number = g_allocations.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (InjectedFailure(number))
        return nullptr;
    if (size > SIZE_MAX - sizeof(BlockHeader))
        return nullptr;
    // malloc and a fill rather than calloc: calloc skips the allocator's
    // per-thread cache, which the blocks of one request then churn through.
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (!header)
        return nullptr;
    std::memset(header + 1, 0, size);
    header->tag = tag;
    header->magic = kMagic;
    header->size = size;
    CountBlock(tag, 1);
    return header + 1;
}

void FreePool(void* block) {
    if (!block)
        return;
    auto* header = static_cast<BlockHeader*>(block) - 1;
    if (header->magic != kMagic)
        std::abort();  // not a pool block, or freed twice
    header->magic = 0;
    CountBlock(header->tag, -1);
    std::free(header);
}

size_t PoolBlockCount(uint32_t tag) {
    if (const TagSlot* slot = SlotOf(tag, false))
        return static_cast<size_t>(slot->blocks.load(std::memory_order_acquire));
    OverflowStats& s = Overflow();
    std::lock_guard lock(s.mutex);
    auto it = s.blocks.find(tag);
    return it == s.blocks.end() ? 0 : static_cast<size_t>(it->second);
}

void PoolFailNth(uint64_t nth) {
    g_fail_at.store(nth == 0 ? 0 : g_allocations.load(std::memory_order_acquire) + nth,
                    std::memory_order_release);
}

void PoolFailAll(bool fail) {
    g_fail_all.store(fail, std::memory_order_release);
}

void PoolClearFailures() {
    g_fail_all.store(false, std::memory_order_release);
    g_fail_at.store(0, std::memory_order_release);
}

uint64_t PoolAllocationCount() {
    return g_allocations.load(std::memory_order_acquire);
}

PoolBuffer PoolBuffer::Allocate(size_t size) {
    PoolBuffer b;
    if (size == 0)
        return b;
    b.data_ = static_cast<uint8_t*>(AllocatePool(size));
    if (b.data_)
        b.size_ = size;
    return b;
}

PoolBuffer PoolBuffer::Copy(std::span<const uint8_t> bytes) {
    PoolBuffer b = Allocate(bytes.size());
    if (b)
        std::memcpy(b.data_, bytes.data(), bytes.size());
    return b;
}

}  // namespace cv::kern
