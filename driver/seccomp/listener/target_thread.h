// Access to the thread that made a trapped call: its descriptors, its
// memory and its identity. Every read must be followed by a validity check
// of the call before the value is trusted (the thread may be gone, its pid
// reused).
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "platform/unique_fd.h"

namespace cv::seccomp {

class KeptThreads;

class TargetThread {
  public:
    // Opens the thread by its id for a call received at mark (a
    // ReceiveMark()); an invalid object when it is gone. A descriptor in
    // kept is reused when it is known to name the same thread: it was kept
    // before the call was received, and its thread has lived since as long
    // as GetFd does not fail with ESRCH (a thread's id is not reused while
    // it lives). Otherwise the descriptor is new (fresh()): the caller
    // checks that the call is still valid, then Keep()s it.
    static TargetThread Open(pid_t tid, uint64_t mark, KeptThreads* kept = nullptr);

    bool valid() const { return pidfd_ != nullptr; }
    bool fresh() const { return fresh_; }
    // The call was valid after a fresh open, before the mark now: the
    // descriptor names its thread and is kept for the thread's later calls.
    void Keep(uint64_t now);
    // The kept descriptor's thread has ended (GetFd failed with ESRCH).
    void Forget();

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

    struct Pidfd;

  private:
    bool LoadIdentity() const;

    pid_t tid_ = 0;
    KeptThreads* kept_ = nullptr;
    bool fresh_ = true;
    bool per_thread_ = false;  // the descriptor names the thread, not its group
    mutable bool identity_loaded_ = false;
    mutable bool identity_ok_ = false;
    mutable pid_t tgid_ = 0;
    uint64_t pidfd_ino_ = 0;
    mutable uid_t euid_ = 0;
    mutable uint64_t caps_ = 0;
    std::shared_ptr<Pidfd> pidfd_;
};

// The descriptors of the threads of one listener's programs, by thread id,
// kept so that a thread's later calls need none of their own. Bounded per
// listener and in all; the ones of ended threads go first.
class KeptThreads {
  public:
    KeptThreads() = default;
    ~KeptThreads();
    KeptThreads(const KeptThreads&) = delete;
    KeptThreads& operator=(const KeptThreads&) = delete;

  private:
    friend class TargetThread;
    using Ptr = std::shared_ptr<TargetThread::Pidfd>;

    Ptr Find(pid_t tid, uint64_t mark);
    void Add(pid_t tid, Ptr p);
    void Remove(pid_t tid, const TargetThread::Pidfd* p);
    void EraseLocked(std::unordered_map<pid_t, Ptr>::iterator it);
    void DropEndedLocked();

    std::mutex lock_;
    std::unordered_map<pid_t, Ptr> kept_;
};

}  // namespace cv::seccomp
