// The user list of IOCTL_CMD_SET_USERS: a copy of the bytes and an index of
// at most 128 entries. Entry 0 is the catch-all entry.
#pragma once

#include <cstdint>
#include <span>

#include "common/flt_records.h"
#include "common/nt_status.h"
#include "driver/kernel/pool.h"
#include "driver/kernel/spin_lock.h"

namespace cv::drv {

class UserList {
  public:
    // Replaces the list. STATUS_INVALID_PARAMETER when the entries do not fill
    // the input exactly (the entries that fit stay loaded).
    NTSTATUS SetUsers(std::span<const uint8_t> bytes);
    // Index of the entry holding the blob's SID; 0 when none, or when fewer
    // than 2 entries are loaded.
    uint32_t GetUserIndex(std::span<const uint8_t> token_user) const;
    void Clear();
    uint32_t count() const;

  private:
    mutable kern::SpinLock lock_;
    kern::PoolBuffer copy_;
    uint32_t offsets_[kMaxUsers] = {};  // entry i starts at copy_ + offsets_[i] (its length word)
    uint32_t count_ = 0;
};

}  // namespace cv::drv
