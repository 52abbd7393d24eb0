#include "driver/seccomp/trapped_call.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/kcmp.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "driver/seccomp/route_source.h"
#include "driver/seccomp/socket_io.h"
#include "driver/seccomp/status_errno.h"

namespace cv::seccomp {
namespace {

constexpr int kValidityTickMs = 50;
constexpr auto kPromptDecision = std::chrono::milliseconds(1);
constexpr int kSoNetnsCookie = 71;  // SO_NETNS_COOKIE (Linux 5.14)

NTSTATUS StatusForErrno(int err) {
    switch (err) {
        case 0:
            return STATUS_SUCCESS;
        case ECONNREFUSED:
            return STATUS_CONNECTION_REFUSED;
        case ECONNRESET:
            return STATUS_CONNECTION_RESET;
        case ETIMEDOUT:
            return STATUS_IO_TIMEOUT;
        case ENETUNREACH:
            return STATUS_NETWORK_UNREACHABLE;
        case EHOSTUNREACH:
            return STATUS_HOST_UNREACHABLE;
        case ECONNABORTED:
            return STATUS_CONNECTION_ABORTED;
        case EINTR:
            return STATUS_CANCELLED;
        default:
            return STATUS_UNSUCCESSFUL;
    }
}

// Family, type and protocol never change for a socket: kept by cookie
// (never reused), so that a call costs two probes instead of five.
class SocketKinds {
  public:
    bool Find(uint64_t cookie, SocketInfo* s) {
        std::lock_guard g(lock_);
        auto it = kinds_.find(cookie);
        if (it == kinds_.end())
            return false;
        s->domain = it->second.domain;
        s->type = it->second.type;
        s->protocol = it->second.protocol;
        s->netns = it->second.netns;
        return true;
    }
    void Add(const SocketInfo& s) {
        std::lock_guard g(lock_);
        if (kinds_.size() >= kMaxKinds)
            kinds_.clear();
        kinds_[s.cookie] = {s.domain, s.type, s.protocol, s.netns};
    }

  private:
    static constexpr size_t kMaxKinds = 65536;
    struct Kind {
        int domain, type, protocol;
        uint64_t netns;
    };
    std::mutex lock_;
    std::unordered_map<uint64_t, Kind> kinds_;
};

SocketKinds g_kinds;

bool ProbeSocket(SocketInfo* s, int nr, int* error) {
    socklen_t len = sizeof s->cookie;
    if (getsockopt(s->fd.get(), SOL_SOCKET, SO_COOKIE, &s->cookie, &len) != 0) {
        *error = errno;
        return false;
    }
    if (!g_kinds.Find(s->cookie, s)) {
        // The family from the socket's name, which a connect reads anyway.
        sockaddr_storage name{};
        len = sizeof name;
        if (getsockname(s->fd.get(), reinterpret_cast<sockaddr*>(&name), &len) == 0 &&
            name.ss_family != AF_UNSPEC) {
            s->domain = name.ss_family;
            if (s->domain == AF_INET) {
                std::memcpy(&s->local, &name, sizeof s->local);
                s->local_read = true;
            }
        } else {
            len = sizeof s->domain;
            if (getsockopt(s->fd.get(), SOL_SOCKET, SO_DOMAIN, &s->domain, &len) != 0) {
                *error = errno;
                return false;
            }
        }
        // The rest matters only for the sockets the driver decides on.
        if (s->domain == AF_INET) {
            len = sizeof s->protocol;
            getsockopt(s->fd.get(), SOL_SOCKET, SO_PROTOCOL, &s->protocol, &len);
            // TCP and UDP have one type each; raw and ping sockets share theirs.
            if (s->protocol == IPPROTO_TCP) {
                s->type = SOCK_STREAM;
            } else if (s->protocol == IPPROTO_UDP) {
                s->type = SOCK_DGRAM;
            } else {
                len = sizeof s->type;
                getsockopt(s->fd.get(), SOL_SOCKET, SO_TYPE, &s->type, &len);
            }
            len = sizeof s->netns;
            if (getsockopt(s->fd.get(), SOL_SOCKET, kSoNetnsCookie, &s->netns, &len) != 0)
                s->netns = 0;
        }
        // A stream socket's connect is mostly the one call of it trapped:
        // kept are the sockets that come back (datagram sockets, listeners).
        if (nr != SYS_connect || s->type != SOCK_STREAM)
            g_kinds.Add(*s);
    }
    return true;
}

bool ConnectedTo(int fd, const sockaddr_storage& to) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const auto& want = reinterpret_cast<const sockaddr_in&>(to);
    return to.ss_family == AF_INET && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
           peer.sin_addr.s_addr == want.sin_addr.s_addr && peer.sin_port == want.sin_port;
}

int UnprivilegedPortStart() {
    UniqueFd fd(::open("/proc/sys/net/ipv4/ip_unprivileged_port_start", O_RDONLY | O_CLOEXEC));
    char buf[16] = {};
    if (!fd || ::read(fd.get(), buf, sizeof buf - 1) <= 0)
        return 1024;
    return std::atoi(buf);
}

}  // namespace

void CallWatchList::Set(const void* key, Entry entry) {
    std::lock_guard g(lock_);
    for (auto& e : entries_) {
        if (e.first == key) {
            e.second = std::move(entry);
            return;
        }
    }
    entries_.emplace_back(key, std::move(entry));
}

void CallWatchList::Clear(const void* key) {
    std::lock_guard g(lock_);
    std::erase_if(entries_, [&](const auto& e) { return e.first == key; });
}

void CallWatchList::Sweep() {
    // Cancels run under the lock, so that Clear() returns only after a
    // cancel of that call has finished.
    std::lock_guard g(lock_);
    std::erase_if(entries_, [&](auto& e) {
        if (e.second.alive ? e.second.alive() : e.second.listener->Valid(e.second.id))
            return false;
        if (e.second.cancel)
            e.second.cancel();
        return true;
    });
}

TrappedCallHandler::TrappedCallHandler(std::shared_ptr<NotifyListener> listener,
                                       const TrappedCall& call, SocketPolicy& policy,
                                       CallWatchList& watches, const std::atomic<bool>& stopping,
                                       BlockNotice may_block, ConnectHold* hold,
                                       CallRecord record)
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

namespace {

// Whether process tgid still has, as program_fd, the socket of own_fd.
std::function<bool()> StillOwns(pid_t tgid, int program_fd, int own_fd) {
    return [tgid, program_fd, own_fd] {
        return syscall(SYS_kcmp, tgid, getpid(), KCMP_FILE, program_fd, own_fd) == 0;
    };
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
    e.raw = s.type == SOCK_RAW;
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
        RefuseSocket();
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
            Answer(-EPERM);  // trapped only to attach or detach a socket filter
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
    if (addr_ptr != 0 && len_ptr != 0) {
        if (!target_.Read(len_ptr, &cap, sizeof cap) || !Valid()) {
            Answer(-EFAULT);
            return;
        }
        if (cap < 0) {
            Answer(-EINVAL);
            return;
        }
    }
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
