/*
 * Two sides of one socket protocol that lets notification listeners outlive the process serving
 * them. HolderLink::Open connects, or starts the holder and tries again, then reads the handover
 * until kHoldEnd; Keep and TellChain later send one-way messages on the same socket.
 * RunListenerHolder is an epoll loop over the server socket, the one owner and the listeners,
 * whose two maps (id to descriptor and back) have to change together. The owner's connection
 * doubles as its sign of life: when it ends, the deadline starts and a chain still in place is
 * closed.
 */
#include "driver/seccomp/hold/listener_hold.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include "common/object_names.h"
#include "driver/seccomp/hold/call_journal.h"
#include "driver/seccomp/listener/attach_channel.h"
#include "driver/seccomp/listener/fd_passing.h"

namespace cv::seccomp {
namespace {

// Fills addr with the socket's path in dir. sun_path has 108 bytes on Linux and the terminating
// zero needs one: a path of 107 characters fits, one of 108 gives false rather than a cut name.
bool Address(const std::string& dir, sockaddr_un* addr) {
    std::string path = dir + "/" + kHoldSocketName;
    *addr = {};
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof addr->sun_path)
        return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

UniqueFd ConnectHolder(const std::string& dir) {
    sockaddr_un addr;
    if (!Address(dir, &addr))
        return {};
    UniqueFd s(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!s || connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return {};
    return s;
}

// Starts the holder in a session of its own, not a child of the daemon, with
// nothing of the daemon's open (a pipe it kept would outlive the daemon).
void SpawnHolder(const std::string& path, const std::string& dir, int bound_seconds) {
    std::string bound = std::to_string(bound_seconds);
    // Forks twice: the middle process exits at once and the waitpid below reaps it, so the daemon
    // neither waits for the holder's whole life nor is left with a zombie when it ends.
    pid_t child = fork();
    if (child == 0) {
        setsid();
        if (fork() == 0) {
            int null = open("/dev/null", O_RDWR);
            for (int fd = 0; fd < 3; ++fd)
                dup2(null, fd);
            syscall(SYS_close_range, 3, ~0U, 0);
            execl(path.c_str(), "cv_flt_hold", dir.c_str(), bound.c_str(), nullptr);
        }
        _exit(0);
    }
    if (child > 0) {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

bool SameUser(int conn) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool SendHoldMessage(int socket, HoldMessage m, int fd) {
    return SendWithFd(socket, &m, sizeof m, fd);
}

// Takes whole messages alone: a shorter one, or one whose data or descriptor was cut off, gives
// false, and both sides then give up the connection.
bool ReceiveHoldMessage(int socket, HoldMessage* m, UniqueFd* fd) {
    FdMessage got = ReceiveWithFd(socket, m, sizeof *m, 0, fd);
    return got.bytes == static_cast<ssize_t>(sizeof *m) &&
           (got.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
}

std::unique_ptr<HolderLink> HolderLink::Open(const std::string& dir, const std::string& holder_path,
                                             int bound_seconds) {
    UniqueFd s = ConnectHolder(dir);
    if (!s) {
        SpawnHolder(holder_path, dir, bound_seconds);
        // 200 tries 10 ms apart give a new holder about two seconds to bind and listen.
        for (int i = 0; i < 200 && !s; ++i) {
            usleep(10000);
            s = ConnectHolder(dir);
        }
    }
    if (!s)
        return nullptr;
    // What the holder kept comes at once; a holder that sends nothing within
    // this long is not one.
    timeval tv{2, 0};
    setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto link = std::unique_ptr<HolderLink>(new HolderLink);
    for (;;) {
        HoldMessage m;
        UniqueFd fd;
        if (!ReceiveHoldMessage(s.get(), &m, &fd))
            return nullptr;
        if (m.kind == kHoldEnd)
            break;
        if (m.kind == kHoldJournal && fd)
            link->journal_ = std::move(fd);
        else if (m.kind == kHoldListener && fd)
            link->listeners_.emplace_back(m.id, std::move(fd));
        else if (m.kind == kHoldChain)
            link->left_chain_ = m.id;
    }
    tv = {0, 0};
    setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    link->socket_ = std::move(s);
    return link;
}

// true means sent, not kept: the holder answers nothing and ignores an id it already has or a
// descriptor that is no notify listener.
bool HolderLink::Keep(uint32_t id, int listener) {
    return SendHoldMessage(socket_.get(), {kHoldKeep, id}, listener);
}

bool HolderLink::TellChain(uint32_t chain) {
    return SendHoldMessage(socket_.get(), {kHoldChain, chain}, -1);
}

int RunListenerHolder(const std::string& dir, int bound_seconds, const LeftChainActions& actions) {
    sockaddr_un addr;
    if (!Address(dir, &addr))
        return 2;
    UniqueFd server(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    UniqueFd journal = CallJournal::Create();
    UniqueFd ep(epoll_create1(EPOLL_CLOEXEC));
    if (!server || !journal || !ep)
        return 1;
    // A socket left by a holder that ended uncleanly; a live one answers.
    if (UniqueFd live = ConnectHolder(dir))
        return 0;
    unlink(addr.sun_path);
    // Set around bind so that the socket is never open to others, even briefly: 0777 without 0177
    // is 0600. The umask belongs to the whole process, so it is put back at once.
    mode_t old = umask(0177);
    int rc = bind(server.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old);
    if (rc != 0 || listen(server.get(), 4) != 0)
        return 1;

    auto watch = [&](int fd, uint32_t events) {
        epoll_event e{};
        e.events = events;
        e.data.fd = fd;
        epoll_ctl(ep.get(), EPOLL_CTL_ADD, fd, &e);
    };
    watch(server.get(), EPOLLIN);
    UniqueFd owner;
    std::map<uint32_t, UniqueFd> listeners;  // id -> listener
    std::map<int, uint32_t> ids;             // listener descriptor -> id
    int64_t deadline = NowMs() + bound_seconds * 1000LL;
    bool had_owner = false;
    uint32_t chain = 0;  // the chain in place, as the owner last told

    auto drop_owner = [&] {
        epoll_ctl(ep.get(), EPOLL_CTL_DEL, owner.get(), nullptr);
        owner.reset();
        deadline = NowMs() + bound_seconds * 1000LL;
        if (chain != 0 && actions.close)
            actions.close(chain);
    };
    for (;;) {
        // had_owner keeps a new holder, which has nothing yet, from ending before its starter
        // connects. After an owner has gone, no listeners and no chain mean nothing is left to
        // wait for.
        if (!owner && (NowMs() >= deadline || (had_owner && listeners.empty() && chain == 0)))
            break;
        // An owner has no time limit. Without one the rest of the bound is waited; the clamp to 0
        // matters because a negative timeout would wait for ever.
        int timeout = owner ? -1 : static_cast<int>(std::max<int64_t>(deadline - NowMs(), 0));
        epoll_event events[16];
        int n = epoll_wait(ep.get(), events, 16, timeout);
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == server.get()) {
                UniqueFd conn(accept4(server.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (!conn || owner || !SameUser(conn.get()))
                    continue;  // one owner at a time, of the holder's own user
                // Sending a descriptor gives the owner a duplicate, so the holder still has its
                // own if this owner dies too. conn becomes the owner after kHoldEnd has gone out;
                // on an earlier failure it closes and the old deadline runs on.
                bool sent = SendHoldMessage(conn.get(), {kHoldJournal, 0}, journal.get());
                for (auto& [id, l] : listeners)
                    sent = sent && SendHoldMessage(conn.get(), {kHoldListener, id}, l.get());
                if (chain != 0)
                    sent = sent && SendHoldMessage(conn.get(), {kHoldChain, chain}, -1);
                if (!sent || !SendHoldMessage(conn.get(), {kHoldEnd, 0}, -1))
                    continue;
                owner = std::move(conn);
                had_owner = true;
                watch(owner.get(), EPOLLIN);
            } else if (owner && fd == owner.get()) {
                HoldMessage m;
                UniqueFd l;
                if (!ReceiveHoldMessage(owner.get(), &m, &l)) {
                    drop_owner();
                    continue;
                }
                if (m.kind == kHoldChain) {
                    chain = m.id;
                    continue;
                }
                if (m.kind != kHoldKeep || !l || !IsNotifyListener(l.get()) ||
                    listeners.count(m.id) != 0) {
                    continue;
                }
                watch(l.get(), 0);  // only its end (EPOLLHUP): never woken by its calls
                // Filled before the move below, which empties l. epoll reports a descriptor, and
                // this map leads from it to the id.
                ids[l.get()] = m.id;
                listeners[m.id] = std::move(l);
            } else if (auto it = ids.find(fd); it != ids.end()) {
                // Every program of this listener has ended.
                epoll_ctl(ep.get(), EPOLL_CTL_DEL, fd, nullptr);
                listeners.erase(it->second);
                ids.erase(it);
            }
        }
    }
    // The name goes first: a later connect then fails and Open starts a new holder, instead of
    // queueing on a socket that is no longer accepted from.
    unlink(addr.sun_path);
    // Nobody came back for the chain: off, as after a daemon that stops.
    if (chain != 0 && actions.remove)
        actions.remove(chain);
    return 0;
}

}  // namespace cv::seccomp
