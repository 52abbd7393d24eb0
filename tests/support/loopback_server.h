// A TCP listener on an address of this machine (127.0.0.1 unless told), its
// port chosen by the kernel and held for the server's whole life, so no
// other process can take it in between.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace cv::test {

class LoopbackServer {
  public:
    enum class Mode {
        kByTest,    // the test accepts, and keeps what it took
        kAndClose,  // a thread accepts, counts and closes every connection
    };
    explicit LoopbackServer(Mode mode = Mode::kByTest, const char* address = "127.0.0.1");
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool ready() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    std::string port_text() const { return std::to_string(port_); }
    int fd() const { return fd_; }

    // kByTest: takes what is pending, without waiting; the number taken so far.
    size_t AcceptPending();
    // kByTest: the next connection, waited for (bounded); -1 without one. The
    // caller owns the descriptor.
    int AcceptOne(sockaddr_in* peer = nullptr);
    // Waits (bounded) until at least n connections were taken: a connect
    // that returned may reach the accept queue a moment later. The count.
    size_t AcceptAtLeast(size_t n);
    size_t accepted() const { return accepted_.load(); }
    // Once no connection to the port is half-way through its handshake and
    // the accept queue is empty, every connection made so far has been
    // taken: the count then. For "nothing more came" checks; a kAndClose
    // server's thread stops, the call takes the rest itself.
    size_t SettledCount();

  private:
    size_t TakePending();
    bool Settled() const;

    Mode mode_;
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<size_t> accepted_{0};
    std::vector<int> kept_;
    std::thread thread_;
};

// A TCP socket of this network namespace as /proc/net/tcp lists it
// (request sockets of a listener included).
struct TcpSocketEntry {
    static constexpr unsigned kEstablished = 1, kSynSent = 2, kSynRecv = 3;
    unsigned state = 0;
    uint16_t local_port = 0, remote_port = 0;
    uint32_t unread = 0;  // bytes received that no one has read yet
};
std::vector<TcpSocketEntry> TcpSockets();

// A UDP socket bound to a port of 127.0.0.1 the kernel chose (set in
// *port), without blocking; -1 when it could not be made.
int LoopbackUdpSocket(uint16_t* port);
// address:port.
sockaddr_in SocketAddress(uint16_t port, const char* address = "127.0.0.1");

}  // namespace cv::test
