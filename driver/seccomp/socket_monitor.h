// Follows the sockets the socket layer has transport objects for through the
// kernel's socket diagnostics (sock_diag): TCP states and byte counts from
// tcp_info, and the end of each socket. Nothing is trapped for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace cv::seccomp {

class DriverSocketLayer;

struct SocketSample {
    int protocol = 0;
    int state = 0;
    uint64_t bytes_sent = 0;  // acknowledged by the peer
    uint64_t bytes_received = 0;
    bool orphan = false;  // no descriptor refers to it any more (TIME_WAIT, FIN_WAIT...)
};

// One dump of every IPv4 TCP and UDP socket of this network namespace, by
// cookie; nullopt when the kernel refused it.
std::optional<std::unordered_map<uint64_t, SocketSample>> DumpSockets();

class SocketMonitor {
  public:
    explicit SocketMonitor(DriverSocketLayer& layer,
                           std::chrono::milliseconds period = std::chrono::milliseconds(500));
    ~SocketMonitor();

    void Start();
    void Stop();
    // One pass: samples every socket, reports the changes and the ends.
    void Poll();

  private:
    DriverSocketLayer& layer_;
    std::chrono::milliseconds period_;
    uint64_t netns_ = 0;
    std::mutex lock_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::thread thread_;
    std::mutex poll_lock_;
    // Sockets missing from the last dump: they end when missing twice (a
    // socket between its decision and its kernel call is not yet listed).
    std::unordered_map<uint64_t, int> missing_;
};

}  // namespace cv::seccomp
