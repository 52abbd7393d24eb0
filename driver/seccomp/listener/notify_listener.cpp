/*
 * Wraps the seccomp notification ioctls: Receive copies one kernel notification into a
 * TrappedCall, and its id is what the validity check and the answering methods pass back to the
 * kernel. A process-wide counter numbers the receives, so that other code can tell what happened
 * before a call was read.
 */
#include "driver/seccomp/listener/notify_listener.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace cv::seccomp {
namespace {

#ifndef SECCOMP_IOCTL_NOTIF_SET_FLAGS
#define SECCOMP_IOCTL_NOTIF_SET_FLAGS SECCOMP_IOW(4, __u64)
#endif
#ifndef SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP
#define SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP (1UL << 0)
#endif

std::atomic<uint64_t> g_marks{0};

size_t NotificationSize() {
    seccomp_notif_sizes sizes{};
    if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0)
        return sizeof(seccomp_notif);
    // The larger of the two sizes leaves room for all the kernel writes and for the full struct
    // that Receive copies out.
    return std::max<size_t>(sizes.seccomp_notif, sizeof(seccomp_notif));
}

}  // namespace

uint64_t ReceiveMark() {
    return g_marks.load();
}

NotifyListener::NotifyListener(UniqueFd fd) : fd_(std::move(fd)), buffer_(NotificationSize()) {}

ReceiveResult NotifyListener::Receive(TrappedCall* call, void* into) {
    void* buffer = into;
    if (buffer == nullptr) {
        // The kernel fails the receive with EINVAL when the buffer is not zeroed, so it is cleared
        // before every use.
        std::memset(buffer_.data(), 0, buffer_.size());
        buffer = buffer_.data();
    }
    // Taken before the ioctl, so the mark is never later than the receive. fetch_add returns the
    // old value: the first call gets mark 1. A receive that ends in kRetry uses up its mark too.
    uint64_t mark = g_marks.fetch_add(1) + 1;
    if (ioctl(fd_.get(), SECCOMP_IOCTL_NOTIF_RECV, buffer) != 0) {
        if (errno == ENOENT || errno == EINTR || errno == EAGAIN)
            return ReceiveResult::kRetry;
        return ReceiveResult::kGone;
    }
    seccomp_notif n;
    std::memcpy(&n, buffer, sizeof(n));
    call->id = n.id;
    call->mark = mark;
    call->tid = static_cast<pid_t>(n.pid);
    call->nr = n.data.nr;
    call->arch = n.data.arch;
    for (int i = 0; i < 6; ++i)
        call->args[i] = n.data.args[i];
    return ReceiveResult::kCall;
}

bool NotifyListener::Valid(uint64_t id) const {
    return ioctl(fd_.get(), SECCOMP_IOCTL_NOTIF_ID_VALID, &id) == 0;
}

bool NotifyListener::Answer(uint64_t id, int64_t result) const {
    seccomp_notif_resp resp{};
    resp.id = id;
    // A result of -13 goes out as error -13 with val 0; a result of 5 goes out as val 5 with error
    // 0.
    if (result < 0) {
        resp.error = static_cast<int32_t>(result);
    } else {
        resp.val = result;
    }
    return ioctl(fd_.get(), SECCOMP_IOCTL_NOTIF_SEND, &resp) == 0;
}

bool NotifyListener::Continue(uint64_t id) const {
    seccomp_notif_resp resp{};
    resp.id = id;
    resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    return ioctl(fd_.get(), SECCOMP_IOCTL_NOTIF_SEND, &resp) == 0;
}

int NotifyListener::InstallAndAnswer(uint64_t id, int fd, bool cloexec) const {
    seccomp_notif_addfd add{};
    add.id = id;
    // With this flag the kernel also answers the call, with the new descriptor's number, so no
    // Answer may follow a success.
    add.flags = SECCOMP_ADDFD_FLAG_SEND;
    add.srcfd = static_cast<uint32_t>(fd);
    add.newfd_flags = cloexec ? O_CLOEXEC : 0;
    int rc = ioctl(fd_.get(), SECCOMP_IOCTL_NOTIF_ADDFD, &add);
    return rc >= 0 ? rc : -errno;
}

void NotifyListener::PreferSyncWakeUp() const {
    // The result is ignored: where the kernel lacks the request, wake-ups stay as they were.
    ioctl(fd_.get(), SECCOMP_IOCTL_NOTIF_SET_FLAGS, SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP);
}

}  // namespace cv::seccomp
