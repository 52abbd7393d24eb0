// Non-paged pool. Blocks carry a four-character tag and are counted by tag,
// so tests can prove that every path frees what it takes. Chosen allocations
// can be made to fail, so that every out-of-memory path is reachable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <utility>

namespace cv::kern {

// Tag from its four characters as they read in memory.
constexpr uint32_t PoolTag(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
           uint32_t(uint8_t(t[3])) << 24;
}

// Every block of the driver.
inline constexpr uint32_t kDriverTag = PoolTag("DRV1");
// Blocks of the I/O manager on the driver's behalf (work items).
inline constexpr uint32_t kIoTag = PoolTag("IoWk");

// nullptr when the pool is exhausted (or told to fail). Zero-filled.
void* AllocatePool(size_t size, uint32_t tag = kDriverTag);
// Accepts nullptr.
void FreePool(void* block);

// Blocks currently allocated with `tag`.
size_t PoolBlockCount(uint32_t tag = kDriverTag);

// Failure injection, process-wide, counting every allocation of every tag.
// The nth allocation from now fails (1 = the next one); 0 cancels.
void PoolFailNth(uint64_t nth);
// Every allocation fails until cleared.
void PoolFailAll(bool fail);
void PoolClearFailures();
// Allocations made so far (for tests that count how many a path takes).
uint64_t PoolAllocationCount();

// Clears any injected failure when the scope ends.
class ScopedPoolFailure {
  public:
    ScopedPoolFailure() = default;
    ~ScopedPoolFailure() { PoolClearFailures(); }
    ScopedPoolFailure(const ScopedPoolFailure&) = delete;
    ScopedPoolFailure& operator=(const ScopedPoolFailure&) = delete;
    void FailNth(uint64_t nth) { PoolFailNth(nth); }
    void FailAll() { PoolFailAll(true); }
};

// Constructs a T in a pool block; nullptr on exhaustion.
template <class T, class... Args>
T* PoolNew(Args&&... args) {
    void* p = AllocatePool(sizeof(T));
    return p ? new (p) T(std::forward<Args>(args)...) : nullptr;
}

template <class T>
void PoolDelete(T* p) {
    if (!p)
        return;
    p->~T();
    FreePool(p);
}

// Owner of a pool block of bytes.
class PoolBuffer {
  public:
    PoolBuffer() = default;
    // Empty on exhaustion; a request for 0 bytes gives an empty buffer.
    static PoolBuffer Allocate(size_t size);
    static PoolBuffer Copy(std::span<const uint8_t> bytes);

    PoolBuffer(PoolBuffer&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
    PoolBuffer& operator=(PoolBuffer&& o) noexcept {
        if (this != &o) {
            reset();
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
        }
        return *this;
    }
    PoolBuffer(const PoolBuffer&) = delete;
    PoolBuffer& operator=(const PoolBuffer&) = delete;
    ~PoolBuffer() { reset(); }

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return data_ == nullptr; }
    explicit operator bool() const { return data_ != nullptr; }
    std::span<const uint8_t> bytes() const { return {data_, size_}; }
    std::span<uint8_t> bytes() { return {data_, size_}; }
    void reset() {
        FreePool(data_);
        data_ = nullptr;
        size_ = 0;
    }

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace cv::kern
