// Connects, binds, listens and accepts of trapped calls: decided before the
// supervisor performs them on the program's socket, a held connect's
// handshake kept until its answer.
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/kcmp.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/seccomp/supervisor/port_start.h"
#include "driver/seccomp/supervisor/socket_io.h"
#include "driver/seccomp/supervisor/status_errno.h"
#include "driver/seccomp/supervisor/trapped_call.h"

namespace cv::seccomp {
namespace {

// Whether process tgid still has, as program_fd, the socket of own_fd.
std::function<bool()> StillOwns(pid_t tgid, int program_fd, int own_fd) {
    return [tgid, program_fd, own_fd] {
        return syscall(SYS_kcmp, tgid, getpid(), KCMP_FILE, program_fd, own_fd) == 0;
    };
}

// Whether fd is connected to the address to.
bool ConnectedTo(int fd, const sockaddr_storage& to) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const auto& want = reinterpret_cast<const sockaddr_in&>(to);
    return to.ss_family == AF_INET &&
           getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
           peer.sin_addr.s_addr == want.sin_addr.s_addr && peer.sin_port == want.sin_port;
}

}  // namespace

void TrappedCallHandler::Held() {
    if (hold_ == nullptr || held_.socket == nullptr || held_.answered)
        return;
    SocketInfo& s = *held_.socket;
    if (!hold_->Mark(s.fd.get()))
        return;
    // The connect goes on at once, its handshake kept by the hold until the
    // answer: the program returns as from its own non-blocking connect.
    int rc = connect(s.fd.get(), reinterpret_cast<const sockaddr*>(&held_.addr), held_.len);
    int err = rc == 0 ? 0 : errno;
    held_.answered = true;
    if (err != EINPROGRESS) {
        // Failed at once (no route...): that is the program's answer, and
        // the held request is no longer wanted.
        hold_->Release(s.fd.get(), {});
        Answer(-err);
        if (held_.cancel)
            held_.cancel();
        return;
    }
    held_.started = true;
    held_.ends.local = LocalAddress(s.fd.get());
    std::memcpy(&held_.ends.remote, &held_.addr, sizeof held_.ends.remote);
    // Recorded before the answer: a daemon that dies from here on leaves the
    // decision to the next one.
    pid_t tgid = target_.tgid();
    int program_fd = static_cast<int>(call_.args[0]);
    record_.Held({tgid, program_fd, s.cookie, held_.ends});
    listener_->Answer(call_.id, -EINPROGRESS);
    // From now on the program gives up by letting go of its socket (a close,
    // its end): the descriptor it connected no longer being this socket.
    alive_ = StillOwns(tgid, program_fd, s.fd.get());
    watches_.Set(this, {listener_, call_.id, held_.cancel, alive_});
}

void TrappedCallHandler::ResumeHeld(const CallJournal::HeldConnect& held) {
    if (hold_ == nullptr)
        return;  // nothing here keeps its handshake: left as it is
    // The previous daemon may have died between the record and the answer.
    if (Valid())
        listener_->Answer(call_.id, -EINPROGRESS);
    target_ = TargetThread::Open(held.tgid, ReceiveMark());
    SocketInfo s;
    if (target_.valid())
        s.fd = target_.GetFd(held.fd);
    int error = 0;
    // The program closed it meanwhile (its cookie is never reused): nothing to decide.
    if (!s.fd || !ProbeSocket(&s, SYS_connect, &error) || s.cookie != held.cookie)
        return;
    s.flags = fcntl(s.fd.get(), F_GETFL);
    s.nonblocking = true;
    held_.answered = true;
    held_.started = true;
    held_.ends = held.ends;
    alive_ = StillOwns(held.tgid, held.fd, s.fd.get());
    SocketEvent ev = Event(SocketOp::kConnect, s, held.ends.local);
    ev.remote = held.ends.remote;
    Verdict v = DecideNoting(ev);
    if (Abandoned())
        return;  // still left, for the daemon after this one
    FinishHeld(s, ev, v);
}

void TrappedCallHandler::FinishHeld(SocketInfo& s, const SocketEvent& event, const Verdict& v) {
    if (!held_.started)
        return;  // the program has had the connect's own answer
    // Decided: nothing is left for a next daemon.
    if (v.allow) {
        hold_->Release(s.fd.get(), held_.ends);
        record_.Performed(-EINPROGRESS);
        FollowConnect(s, event);
        return;
    }
    // Denied, or given up: as a peer that refuses.
    hold_->Refuse(s.fd.get(), held_.ends);
    record_.Performed(-EINPROGRESS);
}

void TrappedCallHandler::Connect(SocketInfo& s) {
    sockaddr_storage addr;
    socklen_t len;
    if (!ReadAddress(call_.args[1], call_.args[2], &addr, &len)) {
        Answer(-EFAULT);
        return;
    }
    bool stream = s.type == SOCK_STREAM;
    // A disconnect, another family, or a socket already past its connect
    // (which has a port): the kernel's own answer, given by performing it here.
    sockaddr_in local = s.local_read ? s.local : LocalAddress(s.fd.get());
    bool undecided = addr.ss_family != AF_INET ||
                     (stream && local.sin_port != 0 && TcpState(s.fd.get()) != TCP_CLOSE);
    SocketEvent ev = Event(SocketOp::kConnect, s, local);
    if (!undecided && IsRawKind(s)) {
        // Later sends need no address, and a raw socket's say nothing of
        // where their packets go: a raw socket is not connected; another
        // one's connect is decided as a datagram to its peer.
        if (s.type == SOCK_RAW) {
            Answer(-EPERM);
            return;
        }
        ev.op = SocketOp::kSendDatagram;
    }
    if (!undecided) {
        std::memcpy(&ev.remote, &addr, sizeof ev.remote);
        ev.local = LocalToward(s, local, ev.remote);
        // A held connect ends at the program's send time-out, as its own
        // connect would; a non-blocking one may go on at once (Held).
        if (stream && !s.nonblocking)
            limit_fd_ = s.fd.get();
        if (stream && s.nonblocking && hold_ != nullptr) {
            held_.socket = &s;
            held_.addr = addr;
            held_.len = len;
        }
        Verdict v = DecideNoting(ev);
        limit_fd_ = -1;
        limit_ms_ = -1;
        held_.socket = nullptr;
        if (held_.answered) {
            FinishHeld(s, ev, v);
            return;
        }
        if (Abandoned())
            return;
        if (!v.allow) {
            Answer(-ErrnoForStatus(v.status));
            return;
        }
        if (waited_ && !Valid()) {
            // Given up while the decision waited: the allowed request ends
            // as cancelled. A decision that did not wait is as close to the
            // check after the read as this check would be to the connect.
            if (stream) {
                ev.op = SocketOp::kConnected;
                ev.status = STATUS_CANCELLED;
                policy_.Report(ev);
            }
            return;
        }
    }
    if (Guarded(s))
        guard_->Connecting(s.fd.get(), s.cookie, undecided ? nullptr : &ev.remote);
    auto start = [&] { return connect(s.fd.get(), reinterpret_cast<const sockaddr*>(&addr), len); };
    // A connect that is done at once (loopback: the whole handshake runs
    // within the first call) is finished while still non-blocking by a
    // second one, which leaves the socket as the program's own connect
    // would: connected, or failed with its error taken; one still under way
    // answers EALREADY.
    int rc = CallNonBlocking(s.fd.get(), s.flags, [&] {
        int r = start();
        if (r != 0 && stream && !s.nonblocking && errno == EINPROGRESS)
            return start();
        return r;
    });
    int err = rc == 0 ? 0 : errno;
    if (rc != 0 && Guarded(s)) {
        sockaddr_in peer{};
        bool connected = PeerAddress(s.fd.get(), &peer);
        guard_->Connecting(s.fd.get(), s.cookie, connected ? &peer : nullptr);
    }
    if (err == EISCONN && call_.left && ConnectedTo(s.fd.get(), addr)) {
        rc = 0;  // the previous daemon's connect, done before it could answer
        err = 0;
    }
    if (stream && (err == EINPROGRESS || err == EALREADY)) {
        if (s.nonblocking) {
            Answer(-err);
        } else {
            Wait w = WaitFor(s.fd.get(), POLLOUT, SendTimeoutMs(s.fd.get()));
            if (w == Wait::kReady) {
                int result = CallNonBlocking(s.fd.get(), s.flags, start) == 0 ? 0 : errno;
                if (result == EINPROGRESS || result == EALREADY)
                    result = TakeSocketError(s.fd.get());  // the wait failed: as far as known
                AnswerConnect(s, undecided ? nullptr : &ev, result);
                return;
            }
            if (w == Wait::kTimeout)
                Answer(-EINPROGRESS);
        }
        if (!undecided)
            FollowConnect(s, ev);
        return;
    }
    AnswerConnect(s, !undecided && stream ? &ev : nullptr, rc == 0 ? 0 : err);
}

void TrappedCallHandler::AnswerConnect(SocketInfo& s, SocketEvent* report, int err) {
    if (report != nullptr) {
        // The driver learns the outcome (and the connection its local end)
        // before the program can send on it.
        report->op = SocketOp::kConnected;
        report->status = StatusForErrno(err);
        report->local = LocalAddress(s.fd.get());
        policy_.Report(*report);
    }
    // The program's close is then the end of its socket, on its own thread.
    s.fd.reset();
    Answer(-err);
}

void TrappedCallHandler::FollowConnect(SocketInfo& s, SocketEvent event) {
    // The program owns the outcome (SO_ERROR); the state tells it without taking it.
    constexpr int kSynTimeoutMs = 135000;
    int state = TcpState(s.fd.get());
    if (state == TCP_SYN_SENT) {
        WaitFor(s.fd.get(), POLLOUT, kSynTimeoutMs, false);
        state = TcpState(s.fd.get());
    }
    event.op = SocketOp::kConnected;
    event.status =
        (state == TCP_SYN_SENT || state == TCP_CLOSE) ? STATUS_CONNECTION_REFUSED : STATUS_SUCCESS;
    if (state == TCP_SYN_SENT)
        event.status = STATUS_IO_TIMEOUT;
    event.local = LocalAddress(s.fd.get());
    policy_.Report(event);
}

void TrappedCallHandler::Bind(SocketInfo& s) {
    sockaddr_storage addr;
    socklen_t len;
    if (!ReadAddress(call_.args[1], call_.args[2], &addr, &len)) {
        Answer(-EFAULT);
        return;
    }
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    bool inet = addr.ss_family == AF_INET ||
                (addr.ss_family == AF_UNSPEC && in->sin_addr.s_addr == htonl(INADDR_ANY));
    // The supervisor binds with its own rights: a port the program may not
    // bind stays refused.
    int port = ntohs(in->sin_port);
    if (inet && port != 0 && port < UnprivilegedPortStart() &&
        !target_.HasCapability(CAP_NET_BIND_SERVICE)) {
        Answer(-EACCES);
        return;
    }
    // Bound first, so that the socket's address object is opened with the
    // address the kernel gave (its port included). A refused open leaves
    // the socket bound but the call failed.
    if (bind(s.fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        Answer(-errno);
        return;
    }
    if (inet) {
        Verdict v = policy_.Decide(Event(SocketOp::kBind, s), *this);
        ClearGone();
        if (!v.allow) {
            Answer(-ErrnoForStatus(v.status));
            return;
        }
    }
    Answer(0);
    if (inet)
        policy_.Report(Event(SocketOp::kBound, s));
}

void TrappedCallHandler::Listen(SocketInfo& s) {
    int backlog = static_cast<int>(call_.args[1]);
    if (s.type == SOCK_STREAM) {
        // Listening binds an unbound socket; do it first so that the
        // registration carries the port.
        sockaddr_in local = LocalAddress(s.fd.get());
        if (local.sin_port == 0 && TcpState(s.fd.get()) == TCP_CLOSE) {
            sockaddr_in any{};
            any.sin_family = AF_INET;
            if (bind(s.fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
                Answer(-errno);
                return;
            }
        }
        if (TcpState(s.fd.get()) == TCP_CLOSE) {
            Verdict v = DecideNoting(Event(SocketOp::kListen, s));
            if (Abandoned())
                return;
            if (!v.allow) {
                Answer(-ErrnoForStatus(v.status));
                return;
            }
            if (waited_ && !Valid())
                return;
            int rc = listen(s.fd.get(), backlog);
            int err = rc == 0 ? 0 : errno;
            Answer(rc == 0 ? 0 : -err);
            if (rc != 0) {
                SocketEvent ev = Event(SocketOp::kListen, s);
                ev.status = StatusForErrno(err);
                policy_.Report(ev);
            }
            return;
        }
    }
    Answer(listen(s.fd.get(), backlog) == 0 ? 0 : -errno);
}

void TrappedCallHandler::Accept(SocketInfo& s, int flags) {
    if ((flags & ~(SOCK_NONBLOCK | SOCK_CLOEXEC)) != 0) {
        Answer(-EINVAL);
        return;
    }
    uint64_t addr_ptr = call_.args[1];
    uint64_t len_ptr = call_.args[2];
    int cap = 0;
    if (addr_ptr != 0 && len_ptr != 0 && !ReadAddressRoom(len_ptr, &cap))
        return;
    int timeout = kTimeoutUnread;  // read when first needed
    for (;;) {
        sockaddr_in peer{};
        socklen_t peer_len = sizeof peer;
        int nfd = CallNonBlocking(s.fd.get(), s.flags, [&] {
            return accept4(s.fd.get(), reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
        });
        if (nfd < 0) {
            int err = errno;
            if ((err == EAGAIN || err == EWOULDBLOCK) && !s.nonblocking) {
                if (timeout == kTimeoutUnread)
                    timeout = ReceiveTimeoutMs(s.fd.get());
                Wait w = WaitFor(s.fd.get(), POLLIN, timeout);
                if (w == Wait::kGone)
                    return;
                if (w == Wait::kReady)
                    continue;
            }
            Answer(-err);
            return;
        }
        UniqueFd conn(nfd);
        SocketEvent ev = Event(SocketOp::kIncoming, s);
        ev.remote = peer;
        ev.local = LocalAddress(conn.get());
        socklen_t cl = sizeof ev.child;
        getsockopt(conn.get(), SOL_SOCKET, SO_COOKIE, &ev.child, &cl);
        Verdict v = policy_.Decide(ev, *this);
        ClearGone();
        if (!v.allow) {
            ResetAndClose(std::move(conn));
            continue;
        }
        if ((flags & SOCK_NONBLOCK) != 0)
            fcntl(conn.get(), F_SETFL, O_RDWR | O_NONBLOCK);
        if (addr_ptr != 0 && len_ptr != 0) {
            int put = std::min<int>(cap, static_cast<int>(peer_len));
            int full = static_cast<int>(peer_len);
            if (!target_.Write(addr_ptr, &peer, static_cast<size_t>(put)) ||
                !target_.Write(len_ptr, &full, sizeof full)) {
                ResetAndClose(std::move(conn));
                Answer(-EFAULT);
                return;
            }
        }
        int installed =
            listener_->InstallAndAnswer(call_.id, conn.get(), (flags & SOCK_CLOEXEC) != 0);
        ev.op = SocketOp::kAccepted;
        ev.status = installed >= 0 ? STATUS_SUCCESS : STATUS_CANCELLED;
        if (installed < 0)
            ResetAndClose(std::move(conn));
        policy_.Report(ev);
        return;
    }
}

}  // namespace cv::seccomp
