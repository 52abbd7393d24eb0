// A supervised program of the end-to-end tests, one socket behaviour per
// command. Each prints one line per step ("ok ..." or "err ERRNO") as soon as
// it happens; the exit status is 0 when every step succeeded, 1 otherwise,
// 2 on bad arguments.
//
//   connect IP PORT             a blocking connect
//   nonblock IP PORT            a non-blocking connect: its immediate result,
//                               then the outcome once the socket is writable
//   sndtimeo IP PORT MS         a blocking connect with SO_SNDTIMEO of MS ms
//   transfer IP PORT BYTES      connects, sends BYTES, shuts its sending side
//                               and reads until the peer closes
//   halfclose IP PORT           connects, shuts its sending side, reads until
//                               the peer closes, then keeps the socket until
//                               its standard input ends
//   accept PORT                 listens on 0.0.0.0:PORT and accepts one
//   threads IP PORT N           one connect ("ok first"), then N threads
//                               connect at once, each once ("ok all connected
//                               in MICROSECONDS")
//   inet6 N                     N IPv6 TCP sockets, one after the other
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

void Say(const std::string& line) {
    std::string text = line + "\n";
    if (::write(1, text.data(), text.size()) < 0) {
    }
}

int Result(int rc, const char* what) {
    if (rc == 0) {
        Say(std::string("ok ") + what);
        return 0;
    }
    Say(std::string("err ") + strerrorname_np(errno));
    return 1;
}

bool Address(const char* ip, const char* port, sockaddr_in* out) {
    *out = {};
    out->sin_family = AF_INET;
    int p = std::atoi(port);
    out->sin_port = htons(static_cast<uint16_t>(p));
    return p > 0 && p < 65536 && ::inet_pton(AF_INET, ip, &out->sin_addr) == 1;
}

int Connect(int fd, const sockaddr_in& to) {
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

int NonBlocking(const sockaddr_in& to) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int rc = Connect(fd, to);
    if (rc != 0 && errno != EINPROGRESS)
        return Result(rc, "");
    Say(rc == 0 ? "ok connected at once" : "ok in progress");
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 120000) != 1) {
        Say("err no outcome");
        return 1;
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    errno = err;
    return Result(err == 0 ? 0 : -1, "connected");
}

int SendTimeout(const sockaddr_in& to, int ms) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return Result(Connect(fd, to), "connected");
}

int Transfer(const sockaddr_in& to, size_t bytes) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Result(Connect(fd, to), "connected") != 0)
        return 1;
    std::vector<char> buf(64 * 1024, 'x');
    for (size_t sent = 0; sent < bytes;) {
        ssize_t n = ::send(fd, buf.data(), std::min(buf.size(), bytes - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return Result(-1, "");
        sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    size_t received = 0;
    ssize_t n;
    while ((n = ::recv(fd, buf.data(), buf.size(), 0)) > 0)
        received += static_cast<size_t>(n);
    Say("ok received " + std::to_string(received));
    return 0;
}

int HalfClose(const sockaddr_in& to) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Result(Connect(fd, to), "connected") != 0)
        return 1;
    ::shutdown(fd, SHUT_WR);
    char c;
    while (::recv(fd, &c, 1, 0) > 0) {
    }
    Say("ok peer closed");
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}

int Accept(const char* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    if (Result(::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) || ::listen(fd, 4),
               "listening") != 0) {
        return 1;
    }
    int c = ::accept(fd, nullptr, nullptr);
    return Result(c < 0 ? -1 : 0, "accepted");
}

int Threads(const sockaddr_in& to, int n) {
    int first = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Result(Connect(first, to), "first") != 0)
        return 1;
    ::close(first);
    auto start = std::chrono::steady_clock::now();
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&] {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (Connect(fd, to) != 0)
                ++failed;
            ::close(fd);
        });
    }
    for (auto& t : threads)
        t.join();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    Say(failed == 0 ? "ok all connected in " + std::to_string(us)
                    : "err " + std::to_string(failed.load()) + " failed");
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    sockaddr_in to{};
    if (cmd == "accept" && argc == 3)
        return Accept(argv[2]);
    if (cmd == "inet6" && argc == 3) {
        int failed = 0;
        for (int i = 0; i < std::atoi(argv[2]); ++i) {
            int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            failed += Result(fd >= 0 ? 0 : -1, "socket");
            if (fd >= 0)
                ::close(fd);
        }
        return failed == 0 ? 0 : 1;
    }
    if (argc < 4 || !Address(argv[2], argv[3], &to))
        return 2;
    if (cmd == "connect" && argc == 4) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return Result(Connect(fd, to), "connected");
    }
    if (cmd == "nonblock" && argc == 4)
        return NonBlocking(to);
    if (cmd == "sndtimeo" && argc == 5)
        return SendTimeout(to, std::atoi(argv[4]));
    if (cmd == "transfer" && argc == 5)
        return Transfer(to, std::strtoull(argv[4], nullptr, 10));
    if (cmd == "halfclose" && argc == 4)
        return HalfClose(to);
    if (cmd == "threads" && argc == 5)
        return Threads(to, std::atoi(argv[4]));
    return 2;
}
