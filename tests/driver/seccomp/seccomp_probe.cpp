// A small program for the supervisor's tests: makes the socket calls its
// arguments name and reports each result on stdout ("ok ..." or
// "err NAME"). Exit status 0 when every call did what it was told.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* ErrName(int e) {
    switch (e) {
        case ECONNREFUSED:
            return "ECONNREFUSED";
        case ECONNRESET:
            return "ECONNRESET";
        case EPERM:
            return "EPERM";
        case EACCES:
            return "EACCES";
        case ENOSYS:
            return "ENOSYS";
        case EBUSY:
            return "EBUSY";
        case EAFNOSUPPORT:
            return "EAFNOSUPPORT";
        case EINPROGRESS:
            return "EINPROGRESS";
        case EAGAIN:
            return "EAGAIN";
        case EINTR:
            return "EINTR";
        case EISCONN:
            return "EISCONN";
        default:
            return strerror(e);
    }
}

int Report(int rc, const std::string& what) {
    if (rc < 0) {
        std::printf("err %s\n", ErrName(errno));
    } else {
        std::printf("ok %s\n", what.c_str());
    }
    std::fflush(stdout);
    return rc < 0 ? 1 : 0;
}

sockaddr_in Addr(const char* ip, const char* port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// The port a socket is bound to (the kernel's choice for port 0).
std::string BoundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return std::to_string(ntohs(a.sin_port));
}

std::string Show(const sockaddr_in& a) {
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// connect IP PORT [nonblock]: connects, then sends "hi".
int Connect(int argc, char** argv) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Addr(argv[2], argv[3]);
    bool nonblock = argc > 4 && std::strcmp(argv[4], "nonblock") == 0;
    if (nonblock)
        fcntl(fd, F_SETFL, O_NONBLOCK);
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (rc < 0 && nonblock && errno == EINPROGRESS) {
        std::printf("pending EINPROGRESS\n");
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 5000);
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        errno = err;
        rc = err == 0 ? 0 : -1;
    }
    if (rc == 0)
        rc = static_cast<int>(send(fd, "hi", 2, MSG_NOSIGNAL));
    return Report(rc, "connected");
}

// connect-twice IP PORT [bound]: connects (after binding 127.0.0.1:0 with
// bound), then connects again.
int ConnectTwice(int argc, char** argv) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (argc > 4 && std::strcmp(argv[4], "bound") == 0) {
        sockaddr_in any = Addr("127.0.0.1", "0");
        if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) < 0)
            return Report(-1, "");
    }
    sockaddr_in a = Addr(argv[2], argv[3]);
    if (Report(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), "connected") != 0)
        return 1;
    Report(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), "connected again");
    return 0;
}

// connect-wait IP PORT: connects, sends "hi", then reads until the peer closes.
int ConnectWait(char** argv) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Addr(argv[2], argv[3]);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
        return Report(-1, "");
    send(fd, "hi", 2, MSG_NOSIGNAL);
    Report(0, "connected");
    char buf[256];
    while (read(fd, buf, sizeof buf) > 0) {
    }
    return 0;
}

// connect-shut ADDR PORT: connects, shuts its sending side, reads to the
// peer's end and holds the socket until killed.
int ConnectShut(char** argv) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Addr(argv[2], argv[3]);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
        return Report(-1, "");
    shutdown(fd, SHUT_WR);
    char buf[256];
    while (read(fd, buf, sizeof buf) > 0) {
    }
    Report(0, "drained");
    for (;;)
        pause();
}

// accept PORT [ADDR]: listens on ADDR (127.0.0.1):PORT (0: the kernel's
// choice), says on which port, accepts one connection, prints the peer and
// the first bytes it sends.
int Accept(int argc, char** argv) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Addr(argc > 3 ? argv[3] : "127.0.0.1", argv[2]);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
        return Report(-1, "");
    if (listen(fd, 16) < 0)
        return Report(-1, "");
    std::printf("listening %s\n", BoundPort(fd).c_str());
    std::fflush(stdout);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int c = accept(fd, reinterpret_cast<sockaddr*>(&peer), &len);
    if (c < 0)
        return Report(-1, "");
    char buf[16] = {};
    ssize_t n = read(c, buf, sizeof buf - 1);
    return Report(n < 0 ? -1 : 0, "from " + Show(peer) + " " + buf);
}

// udp-send IP PORT: one datagram "ping".
int UdpSend(char** argv) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Addr(argv[2], argv[3]);
    return Report(
        static_cast<int>(sendto(fd, "ping", 4, 0, reinterpret_cast<sockaddr*>(&a), sizeof a)),
        "sent");
}

// udp-recv PORT: binds 127.0.0.1:PORT (0: the kernel's choice), says on
// which port, and reports the first datagram's source.
int UdpRecv(char** argv) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Addr("127.0.0.1", argv[2]);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
        return Report(-1, "");
    std::printf("bound %s\n", BoundPort(fd).c_str());
    std::fflush(stdout);
    char buf[64] = {};
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
    return Report(n < 0 ? -1 : 0, "from " + Show(from) + " " + buf);
}

// The calls the filter refuses.
int IoUring() {
    return Report(static_cast<int>(syscall(__NR_io_uring_setup, 1, nullptr)), "ran");
}

int Int80() {
    long rc;
    // i386 getpid through the 32-bit entry.
    asm volatile("int $0x80" : "=a"(rc) : "a"(20L) : "memory");
    if (rc < 0)
        errno = static_cast<int>(-rc);
    return Report(rc < 0 ? -1 : 0, "ran");
}

int X32() {
    return Report(static_cast<int>(syscall(0x40000000 | __NR_getpid)), "ran");
}

int NewListener() {
    sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    sock_fprog prog{1, &allow};
    return Report(static_cast<int>(syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER,
                                           SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog)),
                  "listener");
}

int Inet6() {
    return Report(socket(AF_INET6, SOCK_STREAM, 0), "socket");
}

// race IP PORT_ALLOWED PORT_DENIED COUNT: connects COUNT times to the
// allowed port while another thread keeps rewriting the address to the
// denied one; reports how many connects reached the denied port.
int Race(char** argv) {
    sockaddr_in allowed = Addr(argv[2], argv[3]);
    sockaddr_in denied = Addr(argv[2], argv[4]);
    int count = std::atoi(argv[5]);
    static sockaddr_in shared;
    shared = allowed;
    // The port is rewritten with atomic stores: racing the kernel's (and the
    // supervisor's) read of it is the point, not racing this program.
    auto set_port = [](uint16_t port) {
        __atomic_store_n(&shared.sin_port, port, __ATOMIC_RELAXED);
    };
    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            set_port(denied.sin_port);
            set_port(allowed.sin_port);
        }
    });
    int reached_denied = 0;
    for (int i = 0; i < count; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        set_port(allowed.sin_port);
        if (connect(fd, reinterpret_cast<sockaddr*>(&shared), sizeof shared) == 0) {
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
            if (peer.sin_port == denied.sin_port)
                ++reached_denied;
        }
        close(fd);
    }
    stop = true;
    flipper.join();
    std::printf("ok denied-reached %d\n", reached_denied);
    return 0;
}

// many IP PORT N: N threads connect at once; reports how many got through.
int Many(char** argv) {
    sockaddr_in a = Addr(argv[2], argv[3]);
    int n = std::atoi(argv[4]);
    // One socket call first, so that the process is named before the burst
    // (a second open while the first waits for the name would replace its wait).
    int warm = socket(AF_INET, SOCK_DGRAM, 0);
    sendto(warm, "", 0, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    close(warm);
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&] {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0)
                ++ok;
            close(fd);
        });
    }
    for (auto& t : threads)
        t.join();
    std::printf("ok many %d\n", ok.load());
    return ok.load() == n ? 0 : 1;
}

// tid-reuse IP PORT: a thread connects and ends ("ok tid N"); then a child
// process whose id is that thread's (taken through ns_last_pid, retried while
// other processes take it first) connects ("ok connected in N"), or "busy".
int TidReuse(char** argv) {
    sockaddr_in a = Addr(argv[2], argv[3]);
    pid_t tid = 0;
    int rc = -1;
    std::thread([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        close(fd);
    }).join();
    if (Report(rc, "tid " + std::to_string(tid)) != 0)
        return 1;
    for (int attempt = 0; attempt < 500; ++attempt) {
        int f = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
        if (f < 0)
            return Report(-1, "");
        std::string last = std::to_string(tid - 1);
        ssize_t put = write(f, last.data(), last.size());
        close(f);
        if (put < 0)
            return Report(-1, "");
        pid_t child = fork();
        if (child == 0) {
            if (getpid() != tid)
                _exit(3);
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            _exit(Report(connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a),
                         "connected in " + std::to_string(getpid())));
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 3)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        usleep(1000);
    }
    std::printf("busy\n");
    return 0;
}

// connect-after PATH IP PORT: waits until PATH exists, then connects.
int ConnectAfter(char** argv) {
    while (access(argv[2], F_OK) != 0)
        usleep(1000);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Addr(argv[3], argv[4]);
    return Report(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), "connected");
}

// netns-listen: listens in a network namespace of its own, then waits to be killed.
int NetnsListen() {
    if (unshare(CLONE_NEWNET) != 0)
        return Report(-1, "");
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Addr("0.0.0.0", "4000");
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || listen(fd, 4) < 0)
        return Report(-1, "");
    Report(0, "listening");
    pause();
    return 0;
}

// recvall IP PORT N: connects and reads N bytes with one recvmsg(MSG_WAITALL).
int RecvAll(char** argv) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Addr(argv[2], argv[3]);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
        return Report(-1, "");
    std::string buf(static_cast<size_t>(std::atoi(argv[4])), '\0');
    iovec iov{buf.data(), buf.size()};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    ssize_t n = recvmsg(fd, &m, MSG_WAITALL);
    return Report(n < 0 ? -1 : 0, "got " + buf.substr(0, n < 0 ? 0 : static_cast<size_t>(n)));
}

// udp-mmsg IP PORT1 PORT2: one sendmmsg of a datagram to each port.
int UdpMmsg(char** argv) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to[2] = {Addr(argv[2], argv[3]), Addr(argv[2], argv[4])};
    char payload[2] = {'1', '2'};
    iovec iov[2] = {{&payload[0], 1}, {&payload[1], 1}};
    mmsghdr m[2] = {};
    for (int i = 0; i < 2; ++i) {
        m[i].msg_hdr.msg_name = &to[i];
        m[i].msg_hdr.msg_namelen = sizeof to[i];
        m[i].msg_hdr.msg_iov = &iov[i];
        m[i].msg_hdr.msg_iovlen = 1;
    }
    int n = sendmmsg(fd, m, 2, 0);
    return Report(n, "sent " + std::to_string(n));
}

// udp-recvmmsg PORT: binds 127.0.0.1:PORT (0: the kernel's choice), says on
// which port; one recvmmsg of up to 4 with MSG_WAITFORONE; reports the
// messages and their sources.
int UdpRecvMmsg(char** argv) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Addr("127.0.0.1", argv[2]);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
        return Report(-1, "");
    Report(0, "bound " + BoundPort(fd));
    char bufs[4][16] = {};
    sockaddr_in from[4] = {};
    iovec iov[4];
    mmsghdr m[4] = {};
    for (int i = 0; i < 4; ++i) {
        iov[i] = {bufs[i], sizeof bufs[i] - 1};
        m[i].msg_hdr.msg_name = &from[i];
        m[i].msg_hdr.msg_namelen = sizeof from[i];
        m[i].msg_hdr.msg_iov = &iov[i];
        m[i].msg_hdr.msg_iovlen = 1;
    }
    int n = recvmmsg(fd, m, 4, MSG_WAITFORONE, nullptr);
    std::string what = "got " + std::to_string(n);
    for (int i = 0; i < n; ++i)
        what += " " + std::string(bufs[i], m[i].msg_len) + "@" +
                std::to_string(ntohs(from[i].sin_port));
    return Report(n, what);
}

// udp-read PORT CALL N: binds 127.0.0.1:PORT (0: any port; "write": not
// bound, a write that fails gives it a port), reports "ok bound PORT", then
// reads N datagrams one by one with CALL (read, readv, recv, recvfrom,
// recvmmsg), reporting "ok got PAYLOAD" for each.
int UdpRead(char** argv) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (std::string(argv[2]) == "write") {
        if (write(fd, "x", 1) >= 0 || errno != EDESTADDRREQ)
            return Report(-1, "");
    } else {
        sockaddr_in a = Addr("127.0.0.1", argv[2]);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0)
            return Report(-1, "");
    }
    Report(0, "bound " + BoundPort(fd));
    std::string call = argv[3];
    for (int i = std::atoi(argv[4]); i > 0; --i) {
        char buf[64];
        iovec iov{buf, sizeof buf};
        ssize_t n = -1;
        if (call == "read") {
            n = read(fd, buf, sizeof buf);
        } else if (call == "readv") {
            n = readv(fd, &iov, 1);
        } else if (call == "recv") {
            n = recv(fd, buf, sizeof buf, 0);
        } else if (call == "recvfrom") {
            sockaddr_in from{};
            socklen_t from_len = sizeof from;
            n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        } else if (call == "recvmmsg") {
            mmsghdr m{};
            m.msg_hdr.msg_iov = &iov;
            m.msg_hdr.msg_iovlen = 1;
            n = recvmmsg(fd, &m, 1, 0, nullptr) == 1 ? m.msg_len : -1;
        }
        if (Report(static_cast<int>(n),
                   "got " + std::string(buf, static_cast<size_t>(n > 0 ? n : 0))) != 0)
            return 1;
    }
    return 0;
}

// udp-ask IP PORT: connects a UDP socket, sends "hi" and reports the
// answer read with recv (EAGAIN when none comes within 10 s).
int UdpAsk(char** argv) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in a = Addr(argv[2], argv[3]);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || send(fd, "hi", 2, 0) < 0)
        return Report(-1, "");
    char buf[64];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    return Report(static_cast<int>(n),
                  "got " + std::string(buf, static_cast<size_t>(n > 0 ? n : 0)));
}

// detach-filter: takes the receive filter off a UDP socket.
int DetachFilter() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int zero = 0;
    return Report(setsockopt(fd, SOL_SOCKET, SO_DETACH_FILTER, &zero, sizeof zero), "detached");
}

// touch PATH: leaves a mark that the program ran.
// storm IP PORT N: N connects one after the other, each closed at once;
// "ok storm N" when every one connected.
int Storm(char** argv) {
    sockaddr_in a = Addr(argv[2], argv[3]);
    int n = std::atoi(argv[4]);
    for (int i = 0; i < n; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            std::printf("err connect %s at %d\n", std::strerror(errno), i);
            return 1;
        }
        close(fd);
    }
    std::printf("ok storm %d\n", n);
    return 0;
}

// nonblock-connect IP PORT FILE: a non-blocking connect; once it is under
// way (EINPROGRESS), FILE is made; then waits for its outcome.
int NonblockConnect(char** argv) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a = Addr(argv[2], argv[3]);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return Report(0, "connected");
    if (errno != EINPROGRESS)
        return Report(-1, "");
    close(open(argv[4], O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 120000) != 1)
        return Report(-1, "");
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    errno = err;
    return Report(err == 0 ? 0 : -1, "connected");
}

int Touch(char** argv) {
    int fd = open(argv[2], O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    return Report(fd, "touched");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    std::string cmd = argv[1];
    if (cmd == "connect" && argc >= 4)
        return Connect(argc, argv);
    if (cmd == "accept" && argc >= 3)
        return Accept(argc, argv);
    if (cmd == "connect-twice" && argc >= 4)
        return ConnectTwice(argc, argv);
    if (cmd == "connect-wait" && argc >= 4)
        return ConnectWait(argv);
    if (cmd == "connect-shut" && argc >= 4)
        return ConnectShut(argv);
    if (cmd == "udp-send" && argc >= 4)
        return UdpSend(argv);
    if (cmd == "udp-recv" && argc >= 3)
        return UdpRecv(argv);
    if (cmd == "io_uring")
        return IoUring();
    if (cmd == "int80")
        return Int80();
    if (cmd == "x32")
        return X32();
    if (cmd == "new-listener")
        return NewListener();
    if (cmd == "inet6")
        return Inet6();
    if (cmd == "race" && argc >= 6)
        return Race(argv);
    if (cmd == "many" && argc >= 5)
        return Many(argv);
    if (cmd == "tid-reuse" && argc >= 4)
        return TidReuse(argv);
    if (cmd == "connect-after" && argc >= 5)
        return ConnectAfter(argv);
    if (cmd == "recvall" && argc >= 5)
        return RecvAll(argv);
    if (cmd == "udp-mmsg" && argc >= 5)
        return UdpMmsg(argv);
    if (cmd == "udp-recvmmsg" && argc >= 3)
        return UdpRecvMmsg(argv);
    if (cmd == "udp-read" && argc >= 5)
        return UdpRead(argv);
    if (cmd == "udp-ask" && argc >= 4)
        return UdpAsk(argv);
    if (cmd == "detach-filter")
        return DetachFilter();
    if (cmd == "netns-listen")
        return NetnsListen();
    if (cmd == "storm" && argc >= 5)
        return Storm(argv);
    if (cmd == "nonblock-connect" && argc >= 5)
        return NonblockConnect(argv);
    if (cmd == "touch" && argc >= 3)
        return Touch(argv);
    return 2;
}
