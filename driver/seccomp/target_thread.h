// Access to the thread that made a trapped call: its descriptors, its
// memory and its identity. Every read must be followed by a validity check
// of the call before the value is trusted (the thread may be gone, its pid
// reused).
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/unique_fd.h"

namespace cv::seccomp {

class TargetThread {
  public:
    // Opens the thread by its id; an invalid object when it is gone.
    static TargetThread Open(pid_t tid);

    bool valid() const { return pidfd_.valid(); }
    pid_t tid() const { return tid_; }
    // Identity, read from /proc when first asked for.
    pid_t tgid() const;

    // A duplicate of the thread's descriptor fd (same open file), or invalid.
    UniqueFd GetFd(int fd) const;
    // Copies size bytes at addr; false unless all of them were read.
    bool Read(uint64_t addr, void* out, size_t size) const;
    // Writes all of data at addr; false unless all of it was written.
    bool Write(uint64_t addr, const void* data, size_t size) const;
    // Gathers iovecs of the target (already copied in) into out, at most cap bytes.
    bool ReadVector(std::span<const iovec> target_iov, size_t cap, std::vector<uint8_t>* out) const;
    // Scatters data over the target's iovecs; returns the bytes written.
    std::optional<size_t> WriteVector(std::span<const iovec> target_iov,
                                      std::span<const uint8_t> data) const;
    // Effective uid of the thread (its own credentials, not the group leader's).
    uid_t euid() const { return LoadIdentity() ? euid_ : static_cast<uid_t>(-1); }
    // True when the thread's effective capabilities include cap.
    bool HasCapability(int cap) const;

  private:
    bool LoadIdentity() const;

    pid_t tid_ = 0;
    mutable bool identity_loaded_ = false;
    mutable bool identity_ok_ = false;
    mutable pid_t tgid_ = 0;
    uint64_t pidfd_ino_ = 0;
    mutable uid_t euid_ = 0;
    mutable uint64_t caps_ = 0;
    UniqueFd pidfd_;
};

}  // namespace cv::seccomp
