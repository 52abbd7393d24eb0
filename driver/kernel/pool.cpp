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

// Block counts by tag without a shared write: a tag claims a slot index the
// first time it is seen, and keeps it. Each thread counts into its own array
// (only it writes there); a reader adds up every live thread's array and what
// the ended threads handed back. Tags beyond the slots are counted under a mutex.
struct TagSlot {
    std::atomic<uint64_t> key{0};    // kUsed | tag once claimed
    std::atomic<int64_t> blocks{0};  // handed back by ended threads, or counted after the end
};
constexpr uint64_t kUsed = uint64_t{1} << 32;
constexpr size_t kTagSlots = 32;
TagSlot g_slots[kTagSlots];

struct ThreadCounts {
    std::atomic<int64_t> blocks[kTagSlots]{};
    ThreadCounts* next = nullptr;
};

struct CountRegistry {
    std::mutex mutex;
    ThreadCounts* threads = nullptr;  // live threads
    std::unordered_map<uint32_t, int64_t> overflow;
};

CountRegistry& Registry() {
    static CountRegistry* registry = new CountRegistry;  // outlives static destructors
    return *registry;
}

thread_local ThreadCounts* t_counts = nullptr;
thread_local bool t_ended = false;

// Hands the thread's counts back when it ends.
struct ThreadCountsOwner {
    ~ThreadCountsOwner() {
        if (!t_counts)
            return;
        CountRegistry& r = Registry();
        std::lock_guard lock(r.mutex);
        for (size_t i = 0; i < kTagSlots; ++i)
            g_slots[i].blocks.fetch_add(t_counts->blocks[i].load(std::memory_order_relaxed));
        for (ThreadCounts** link = &r.threads; *link; link = &(*link)->next) {
            if (*link == t_counts) {
                *link = t_counts->next;
                break;
            }
        }
        delete t_counts;
        t_counts = nullptr;
        t_ended = true;
    }
};
thread_local ThreadCountsOwner t_owner;

// The calling thread's counts; nullptr once its thread-local state is gone.
ThreadCounts* MyCounts() {
    if (t_counts || t_ended)
        return t_counts;
    auto* counts = new ThreadCounts;
    CountRegistry& r = Registry();
    {
        std::lock_guard lock(r.mutex);
        counts->next = r.threads;
        r.threads = counts;
    }
    t_counts = counts;
    (void)&t_owner;  // constructs the owner, whose end hands the counts back
    return counts;
}

// The tag's slot index, claimed when `claim`; kTagSlots when it has none (or none is left).
size_t SlotOf(uint32_t tag, bool claim) {
    const uint64_t key = kUsed | tag;
    for (size_t i = 0; i < kTagSlots; ++i) {
        uint64_t seen = g_slots[i].key.load(std::memory_order_acquire);
        if (seen == key)
            return i;
        if (seen != 0)
            continue;
        if (!claim)
            return kTagSlots;  // slots are claimed in order: the tag has none
        if (g_slots[i].key.compare_exchange_strong(seen, key, std::memory_order_acq_rel) ||
            seen == key)
            return i;
    }
    return kTagSlots;
}

void CountBlock(uint32_t tag, int64_t delta) {
    const size_t slot = SlotOf(tag, true);
    if (slot == kTagSlots) {
        CountRegistry& r = Registry();
        std::lock_guard lock(r.mutex);
        r.overflow[tag] += delta;
        return;
    }
    if (ThreadCounts* mine = MyCounts()) {
        std::atomic<int64_t>& c = mine->blocks[slot];
        c.store(c.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
        return;
    }
    g_slots[slot].blocks.fetch_add(delta);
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
    const size_t slot = SlotOf(tag, false);
    CountRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    if (slot == kTagSlots) {
        auto it = r.overflow.find(tag);
        return it == r.overflow.end() ? 0 : static_cast<size_t>(it->second);
    }
    int64_t total = g_slots[slot].blocks.load();
    for (const ThreadCounts* t = r.threads; t; t = t->next)
        total += t->blocks[slot].load(std::memory_order_relaxed);
    return static_cast<size_t>(total);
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
