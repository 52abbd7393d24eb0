/*
 * Listens on a port the kernel picks and counts the connections that reach it. Connections are
 * taken either by the test's own calls or by a thread that closes them at once; both go through
 * TakePending and share one atomic count. A byte on the stop pipe ends the thread, which is joined
 * before anyone else accepts or closes the listener. Settling combines the kernel's TCP table with
 * the accept queue to tell when nothing more is on its way.
 */
#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "tests/support/wait_until.h"

namespace cv::test {

sockaddr_in SocketAddress(uint16_t port, const char* address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

int LoopbackUdpSocket(uint16_t* port) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a = SocketAddress(0);
    socklen_t len = sizeof a;
    // Binding to port 0 lets the kernel choose; getsockname then writes the chosen port back into
    // a.
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (s >= 0)
            ::close(s);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return s;
}

LoopbackServer::LoopbackServer(Mode mode, const char* address) : mode_(mode) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a = SocketAddress(0, address);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, 4096) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    if (mode_ == Mode::kAndClose) {
        if (::pipe2(stop_, O_CLOEXEC) != 0)
            return;
        thread_ = std::thread([this] {
            for (;;) {
                // The stop pipe is the second entry, since a poll without a timeout would
                // otherwise sleep until the next connection.
                pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
                if (::poll(p, 2, -1) < 0 && errno != EINTR)
                    return;
                if (p[1].revents != 0)
                    return;
                TakePending();
            }
        });
    }
    // Set last: every failure above returns with port_ still 0, which is what ready() tests.
    port_ = ntohs(a.sin_port);
}

LoopbackServer::~LoopbackServer() {
    if (thread_.joinable()) {
        char b = 0;
        (void)!::write(stop_[1], &b, 1);
        thread_.join();
    }
    for (int fd : kept_)
        ::close(fd);
    for (int fd : {fd_, stop_[0], stop_[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

size_t LoopbackServer::TakePending() {
    for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0 && errno == EINTR)
            continue;
        // The listener does not block, so an empty queue ends the loop here, as does any other
        // error.
        if (c < 0)
            return accepted_.load();
        if (mode_ == Mode::kAndClose)
            ::close(c);
        else
            kept_.push_back(c);
        ++accepted_;
    }
}

size_t LoopbackServer::AcceptPending() {
    // With kAndClose the thread does the accepting, so only its count is read.
    return mode_ == Mode::kByTest ? TakePending() : accepted_.load();
}

int LoopbackServer::AcceptOne(sockaddr_in* peer) {
    int c = -1;
    WaitUntil([&] {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        c = ::accept4(fd_, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
        if (c >= 0 && peer != nullptr)
            *peer = from;
        return c >= 0;
    });
    // Counted but not added to kept_, so the destructor leaves this descriptor to the caller.
    if (c >= 0)
        ++accepted_;
    return c;
}

size_t LoopbackServer::AcceptAtLeast(size_t n) {
    WaitUntil([&] { return AcceptPending() >= n; });
    return accepted_.load();
}

// "sl local rem st tx_queue:rx_queue ...", addresses as HEX_IP:HEX_PORT.
std::vector<TcpSocketEntry> TcpSockets() {
    std::vector<TcpSocketEntry> sockets;
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    // Takes the hex digits after the colon: "0100007F:1F90" gives 0x1F90, port 8080.
    auto port = [](const std::string& a) {
        return static_cast<uint16_t>(std::stoul(a.substr(a.find(':') + 1), nullptr, 16));
    };
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, queues;
        TcpSocketEntry e;
        f >> slot >> local >> remote >> std::hex >> e.state >> queues;
        if (!f)
            continue;
        e.local_port = port(local);
        e.remote_port = port(remote);
        e.unread =
            static_cast<uint32_t>(std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16));
        sockets.push_back(e);
    }
    return sockets;
}

bool LoopbackServer::Settled() const {
    for (const auto& s : TcpSockets()) {
        // A half-open handshake shows on the listener's side by its local port, or on the
        // connecting side by its remote port.
        if ((s.state == TcpSocketEntry::kSynRecv && s.local_port == port_) ||
            (s.state == TcpSocketEntry::kSynSent && s.remote_port == port_))
            return false;
    }
    // And nothing waits in the accept queue.
    pollfd p{fd_, POLLIN, 0};
    // The queue is checked after the table: a handshake that completes in between has moved into
    // the queue and is seen here.
    return ::poll(&p, 1, 0) == 0;
}

size_t LoopbackServer::SettledCount() {
    // The thread must be gone first, so that the loop below is the only one accepting.
    if (thread_.joinable()) {
        char b = 0;
        (void)!::write(stop_[1], &b, 1);
        thread_.join();
    }
    WaitUntil([&] {
        TakePending();
        return Settled();
    });
    return accepted_.load();
}

}  // namespace cv::test
