/*
 * Keeps the loaded user list and finds the entry that holds a token's SID; the index it returns is
 * the bit RuleFits tests in a rule. SetUsers copies the bytes and notes where each length-prefixed
 * entry starts, and GetUserIndex compares SIDs at those offsets. Bytes, offsets and count belong
 * together and change under lock_.
 */
#include "driver/rules/user_list.h"

#include <cstring>

#include "common/sid.h"

namespace cv::drv {

namespace {

uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Length of the SID at p from its sub-authority count, when it fits in avail bytes.
size_t SidBytes(const uint8_t* p, size_t avail) {
    if (avail < 2)
        return 0;
    size_t len = SidLength(p[1]);
    return len <= avail ? len : 0;
}

}  // namespace

NTSTATUS UserList::SetUsers(std::span<const uint8_t> bytes) {
    kern::PoolBuffer copy = kern::PoolBuffer::Copy(bytes);
    // Declared before the guard and so destroyed after it: the old bytes are released once the
    // lock is free.
    kern::PoolBuffer old;
    kern::SpinLockGuard guard(lock_);
    old = std::move(copy_);
    count_ = 0;
    if (bytes.empty())
        return STATUS_SUCCESS;
    if (!copy)
        return STATUS_INSUFFICIENT_RESOURCES;
    copy_ = std::move(copy);

    const size_t total = copy_.size();
    size_t offset = 0;
    while (total - offset >= 4 && count_ < kMaxUsers) {
        // Summed in 64 bits: a length of 0xFFFFFFFF gives 0x100000003 and fails the check below,
        // where 32 bits would wrap to 3.
        const uint64_t entry = 4 + uint64_t{ReadU32(copy_.data() + offset)};
        if (entry > total - offset)
            break;
        offsets_[count_++] = static_cast<uint32_t>(offset);
        offset += entry;
    }
    return offset == total ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

uint32_t UserList::GetUserIndex(std::span<const uint8_t> token_user) const {
    if (token_user.size() <= kTokenUserHeader)
        return 0;
    const uint8_t* sid = token_user.data() + kTokenUserHeader;
    const size_t sid_len = SidBytes(sid, token_user.size() - kTokenUserHeader);
    if (sid_len == 0)
        return 0;

    kern::SpinLockGuard guard(lock_);
    if (count_ < 2)
        return 0;
    // Starts at 1 because 0 is the catch-all entry and the answer for no match.
    for (uint32_t i = 1; i < count_; ++i) {
        const uint8_t* entry = copy_.data() + offsets_[i];
        const size_t entry_len = ReadU32(entry);
        // An entry shorter than its own SID never matches.
        if (SidBytes(entry + 4, entry_len) == sid_len && std::memcmp(entry + 4, sid, sid_len) == 0)
            return i;
    }
    return 0;
}

void UserList::Clear() {
    kern::PoolBuffer old;
    kern::SpinLockGuard guard(lock_);
    old = std::move(copy_);
    count_ = 0;
}

uint32_t UserList::count() const {
    kern::SpinLockGuard guard(lock_);
    return count_;
}

}  // namespace cv::drv
