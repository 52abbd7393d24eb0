// Follows the sockets the socket layer has transport objects for through the
// kernel's socket diagnostics (sock_diag): TCP states and byte counts from
// tcp_info, and the end of each socket. Nothing is trapped for it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/unique_fd.h"

namespace cv::seccomp {

class DriverSocketLayer;

struct SocketSample {
    int protocol = 0;
    int state = 0;
    uint64_t bytes_sent = 0;      // data sent, retransmissions not counted again
    uint64_t bytes_received = 0;  // sequence space received: the data, and 1 for a FIN
    bool peer_fin = false;        // the count includes the peer's FIN
    bool orphan = false;  // no descriptor refers to it any more (FIN_WAIT..., a TIME_WAIT socket)
};

// One dump of the IPv4 TCP and UDP sockets of this network namespace, of
// those wanted by cookie: in every state a descriptor may hold but
// TIME_WAIT, or (time_wait) in TIME_WAIT alone; nullopt when the kernel
// refused it.
std::optional<std::unordered_map<uint64_t, SocketSample>> DumpSockets(
    const std::unordered_set<uint64_t>& wanted, bool time_wait);

class SocketMonitor {
  public:
    explicit SocketMonitor(DriverSocketLayer& layer,
                           std::chrono::milliseconds period = std::chrono::milliseconds(500));
    ~SocketMonitor();

    void Start();
    void Stop();
    // One pass: samples every socket, reports the changes and the ends.
    void Poll();
    // Reads the kernel's notices of sockets that ended (root: each with its
    // last counts), reporting those counts and the ends; false when there
    // are no notices here.
    bool ReadEnds();

  private:
    DriverSocketLayer& layer_;
    std::chrono::milliseconds period_;
    uint64_t netns_ = 0;
    std::atomic<bool> stopping_{false};
    UniqueFd ends_;  // sock_diag's TCP destroy group, when it may be joined
    UniqueFd wake_;  // eventfd: Stop
    std::thread thread_;
    std::mutex poll_lock_;
    // Sockets missing from the last dump: they end when missing twice (a
    // socket between its decision and its kernel call is not yet listed).
    std::unordered_map<uint64_t, int> missing_;
    std::vector<char> ends_buffer_;  // ReadEnds' (under poll_lock_)
};

}  // namespace cv::seccomp
