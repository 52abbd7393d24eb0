// The supervisor's side of one seccomp notification listener: receiving the
// trapped calls and answering them.
#pragma once

#include <linux/seccomp.h>

#include <cstdint>
#include <vector>

#include "driver/seccomp/listener/target_thread.h"
#include "platform/unique_fd.h"

namespace cv::seccomp {

// A trapped call as the kernel reports it (the buffer is sized by
// SECCOMP_GET_NOTIF_SIZES, which may exceed our headers' struct).
struct TrappedCall {
    uint64_t id = 0;
    uint64_t mark = 0;  // ReceiveMark() taken just before the receive
    pid_t tid = 0;
    int nr = 0;
    uint32_t arch = 0;
    uint64_t args[6] = {};
    bool left = false;    // received by a previous daemon, which did not answer it
    int left_flags = -1;  // then: the socket's file status flags before it, when known
};

// A process-wide count of receives: each Receive takes the next mark just
// before it reads its call, so whatever happened before a read of
// ReceiveMark() that gave less than a call's mark happened before that call
// was received.
uint64_t ReceiveMark();

enum class ReceiveResult { kCall, kRetry, kGone };

class NotifyListener {
  public:
    explicit NotifyListener(UniqueFd fd);

    int fd() const { return fd_.get(); }
    // Receives one call; kRetry when it vanished before it was read (ENOENT,
    // EINTR), kGone when the listener is unusable. into, when given, is the
    // buffer the kernel writes the notification to (notification_size()
    // bytes, zeroed).
    ReceiveResult Receive(TrappedCall* call, void* into = nullptr);
    size_t notification_size() const { return buffer_.size(); }
    // True while the call still waits for its answer; checked after every
    // read of the target's memory and before acting on what was read.
    bool Valid(uint64_t id) const;
    // Answers with a result (>= 0) or a failure (-errno). False when the
    // call is gone (the program gave up on it).
    bool Answer(uint64_t id, int64_t result) const;
    // Lets the kernel run the call as it is: only for calls nothing was decided on.
    bool Continue(uint64_t id) const;
    // Installs fd in the target and answers the call with the new number,
    // in one step. Returns the number, or -errno.
    int InstallAndAnswer(uint64_t id, int fd, bool cloexec) const;
    // Asks the kernel to switch the answering thread in directly (when the
    // kernel has it); a no-op elsewhere.
    void PreferSyncWakeUp() const;
    // Descriptors of the threads of this listener's programs.
    KeptThreads& threads() { return threads_; }

  private:
    UniqueFd fd_;
    KeptThreads threads_;
    std::vector<uint8_t> buffer_;  // one notification, sized by the kernel
};

}  // namespace cv::seccomp
