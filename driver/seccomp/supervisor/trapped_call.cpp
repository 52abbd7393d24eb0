#include "driver/seccomp/supervisor/trapped_call.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "driver/seccomp/supervisor/route_source.h"
#include "driver/seccomp/supervisor/socket_io.h"
#include "driver/seccomp/supervisor/status_errno.h"

namespace cv::seccomp {
namespace {

constexpr int kValidityTickMs = 50;
constexpr auto kPromptDecision = std::chrono::milliseconds(1);

}  // namespace

TrappedCallHandler::TrappedCallHandler(std::shared_ptr<NotifyListener> listener,
                                       const TrappedCall& call, SocketPolicy& policy,
                                       CallWatchList& watches, const std::atomic<bool>& stopping,
                                       BlockNotice may_block, ConnectHold* hold, CallRecord record)
    : listener_(std::move(listener)),
      call_(call),
      policy_(policy),
      watches_(watches),
      stopping_(stopping),
      may_block_(may_block),
      record_(record),
      hold_(hold) {}

TrappedCallHandler::~TrappedCallHandler() {
    watches_.Clear(this);
}

void TrappedCallHandler::OnGone(std::function<void()> cancel) {
    waited_ = true;
    may_block_();
    if (held_.socket != nullptr)
        held_.cancel = cancel;
    watches_.Set(this, {listener_, call_.id, std::move(cancel), alive_});
}

int TrappedCallHandler::LimitMs() const {
    if (limit_fd_ >= 0) {
        limit_ms_ = SendTimeoutMs(limit_fd_);
        limit_fd_ = -1;
    }
    return limit_ms_;
}

void TrappedCallHandler::ClearGone() {
    watches_.Clear(this);
}

Verdict TrappedCallHandler::DecideNoting(const SocketEvent& event) {
    auto asked = std::chrono::steady_clock::now();
    Verdict v = policy_.Decide(event, *this);
    ClearGone();
    // Waited without saying so (longer than any decision made at once takes).
    if (std::chrono::steady_clock::now() - asked > kPromptDecision)
        waited_ = true;
    return v;
}

TrappedCallHandler::Wait TrappedCallHandler::WaitFor(int fd, short events, int timeout_ms,
                                                     bool while_valid) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool told = false;
    for (;;) {
        int tick = kValidityTickMs;
        if (timeout_ms >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0)
                return Wait::kTimeout;
            tick = static_cast<int>(std::min<int64_t>(tick, left));
        }
        pollfd p{fd, events, 0};
        // Ready soon (a loopback connect, a queued datagram): no hand-over;
        // the other calls wait at most that long.
        constexpr int kSoonMs = 1;
        int rc = poll(&p, 1, told ? tick : std::min(tick, kSoonMs));
        if (rc == 0 && !told) {
            told = true;
            may_block_();
            rc = poll(&p, 1, tick);
        }
        if (rc > 0)
            return Wait::kReady;
        if (rc < 0 && errno != EINTR)
            return Wait::kReady;  // let the call itself fail
        if (stopping_.load() || (while_valid && !Valid()))
            return Wait::kGone;
    }
}

SocketEvent TrappedCallHandler::Event(SocketOp op, const SocketInfo& s) const {
    return Event(op, s, LocalAddress(s.fd.get()));
}

SocketEvent TrappedCallHandler::Event(SocketOp op, const SocketInfo& s,
                                      const sockaddr_in& local) const {
    SocketEvent e;
    e.op = op;
    e.pid = target_.tgid();
    e.tid = target_.tid();
    // The socket's owner as the kernel recorded it at its creation: the
    // effective (file system) uid of the creating thread.
    struct stat st {};
    e.euid = fstat(s.fd.get(), &st) == 0 ? st.st_uid : target_.euid();
    e.socket = s.cookie;
    e.netns = s.netns;
    e.raw = IsRawKind(s);
    e.protocol = s.protocol;
    e.local = local;
    return e;
}

sockaddr_in TrappedCallHandler::LocalToward(const SocketInfo& s, sockaddr_in local,
                                            const sockaddr_in& to) {
    if (local.sin_addr.s_addr == htonl(INADDR_ANY) && to.sin_family == AF_INET)
        local.sin_addr.s_addr = RouteSource(to, s.netns);
    return local;
}

bool TrappedCallHandler::ReadAddress(uint64_t addr, uint64_t len, sockaddr_storage* out,
                                     socklen_t* out_len) {
    *out = {};
    *out_len = static_cast<socklen_t>(std::min<uint64_t>(len, sizeof *out));
    return target_.Read(addr, out, *out_len) && Valid();
}

bool TrappedCallHandler::ReadAddressRoom(uint64_t len_ptr, int* cap) {
    if (!target_.Read(len_ptr, cap, sizeof *cap) || !Valid()) {
        Answer(-EFAULT);
        return false;
    }
    if (*cap < 0) {
        Answer(-EINVAL);
        return false;
    }
    return true;
}

bool TrappedCallHandler::OpenTarget(uint64_t mark) {
    target_ = TargetThread::Open(call_.tid, mark, &listener_->threads());
    if (!target_.valid())
        return false;
    if (target_.fresh()) {
        // The thread may have gone, and its id been reused, before it was opened.
        if (!Valid())
            return false;
        target_.Keep(ReceiveMark());
    }
    return true;
}

void TrappedCallHandler::Run() {
    if (call_.arch != AUDIT_ARCH_X86_64) {
        Answer(-ENOSYS);
        return;
    }
    if (call_.nr == SYS_socket) {
        if (call_.args[0] == AF_INET6)
            RefuseSocket();
        else if (call_.args[0] == AF_PACKET || (call_.args[1] & 0xF) == SOCK_PACKET)
            DecidePacketSocket();
        else
            CreateDatagramSocket();
        return;
    }
    SocketInfo s;
    int fd = static_cast<int>(call_.args[0]);
    if (!OpenTarget(call_.mark)) {
        Answer(-ENOSYS);
        return;
    }
    s.fd = target_.GetFd(fd);
    if (!s.fd && errno == ESRCH && !target_.fresh()) {
        // The kept thread has ended; the id may name another one by now.
        target_.Forget();
        if (!OpenTarget(0)) {
            Answer(-ENOSYS);
            return;
        }
        s.fd = target_.GetFd(fd);
    }
    if (!s.fd) {
        Answer(-(errno == EBADF ? EBADF : ENOSYS));
        return;
    }
    int error = 0;
    if (!ProbeSocket(&s, static_cast<int>(call_.nr), &error)) {
        Answer(-(error == ENOTSOCK ? ENOTSOCK : error));
        return;
    }
    if (s.domain == AF_INET6) {
        Answer(-EAFNOSUPPORT);
        return;
    }
    if (s.domain != AF_INET) {
        // Not the driver's: the kernel performs the call with the program's
        // own credentials (a Unix socket's peer must see the program).
        listener_->Continue(call_.id);
        return;
    }
    // A previous daemon may have died while the socket was non-blocking for
    // its own call: the program's flags come back first.
    if (call_.left && call_.left_flags >= 0)
        fcntl(s.fd.get(), F_SETFL, call_.left_flags);
    s.flags = fcntl(s.fd.get(), F_GETFL);
    record_.FileFlags(s.flags);
    s.nonblocking = s.flags >= 0 && (s.flags & O_NONBLOCK) != 0;
    if (Guarded(s)) {
        // Its filter before any call can give it a port or a datagram.
        int err = guard_->Before(s.fd.get(), s.cookie, target_.tgid(), fd);
        if (err != 0) {
            Answer(-err);
            return;
        }
    }
    switch (call_.nr) {
        case SYS_connect:
            Connect(s);
            break;
        case SYS_bind:
            Bind(s);
            break;
        case SYS_listen:
            Listen(s);
            break;
        case SYS_accept:
            Accept(s, 0);
            break;
        case SYS_accept4:
            Accept(s, static_cast<int>(call_.args[3]));
            break;
        case SYS_sendto:
            SendTo(s);
            break;
        case SYS_sendmsg:
            SendMsg(s);
            break;
        case SYS_sendmmsg:
            SendMmsg(s);
            break;
        case SYS_recvfrom:
            RecvFrom(s);
            break;
        case SYS_recvmsg:
            RecvMsg(s);
            break;
        case SYS_recvmmsg:
            RecvMmsg(s);
            break;
        case SYS_setsockopt:
            Answer(-EPERM);  // trapped only for socket filters and IP_HDRINCL
            break;
        default:
            Answer(-ENOSYS);
            break;
    }
}

void TrappedCallHandler::RefuseSocket() {
    // The filter traps socket() for IPv6 only.
    if (OpenTarget(call_.mark)) {
        pid_t pid = target_.tgid();
        char image[4096];
        std::string path = "/proc/" + std::to_string(pid) + "/exe";
        ssize_t n = pid > 0 ? readlink(path.c_str(), image, sizeof image) : -1;
        // Read from a thread that still waits: the pid was not reused.
        if (pid > 0 && Valid()) {
            policy_.RefusedSocket(
                pid, n > 0 ? std::string(image, static_cast<size_t>(n)) : std::string());
        }
    }
    Answer(-EAFNOSUPPORT);
}

void TrappedCallHandler::DecidePacketSocket() {
    if (!OpenTarget(call_.mark)) {
        Answer(-ENOSYS);
        return;
    }
    // Its frames may carry any packet to anyone: made when the rules let
    // the program send raw IP anywhere, decided as such a datagram by a
    // transport object of its own for the moment of the decision.
    static std::atomic<uint64_t> next{0};
    SocketInfo s;
    s.type = SOCK_RAW;
    s.cookie = kPacketSocketCookies | next.fetch_add(1);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    SocketEvent ev = Event(SocketOp::kSendDatagram, s, any);
    ev.remote = any;
    Verdict v = policy_.Decide(ev, *this);
    ClearGone();
    policy_.Closed(s.cookie);
    if (!v.allow)
        Answer(-ErrnoForStatus(v.status));
    else if (Valid())
        listener_->Continue(call_.id);
}

}  // namespace cv::seccomp
