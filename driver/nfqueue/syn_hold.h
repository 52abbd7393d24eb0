// The handshakes of held connects, kept on this machine until the user's
// answer: a held socket is marked, the packet hook's chain sends marked
// packets to a queue of their own, and its SYNs wait there, to be sent on
// (released) or dropped with the socket reset as refused by the peer.
// Root only (SO_MARK, NFQUEUE, a raw socket for the reset).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "driver/iptables/iptables_chain.h"
#include "driver/nfqueue/packet_queue.h"
#include "driver/seccomp/hold/connect_hold.h"
#include "platform/unique_fd.h"

namespace cv::nfq {

// The queue number of held sockets' packets (marked kHeldSynMark) in this
// network namespace.
uint16_t HeldSynQueue();

class SynHold final : public seccomp::ConnectHold {
  public:
    // Null when the queue or the raw socket cannot be had (not root).
    static std::unique_ptr<SynHold> Open();
    ~SynHold() override;

    // Whether the chain that sends marked packets here is in place.
    void SetReady(bool ready) { ready_ = ready; }

    bool Mark(int fd) override;
    void Release(int fd, const seccomp::ConnectEnds& ends) override;
    void Refuse(int fd, const seccomp::ConnectEnds& ends) override;

  private:
    using Key = std::tuple<uint32_t, uint16_t, uint32_t, uint16_t>;  // local, remote
    struct Kept {
        enum State { kHeld, kReleased, kRefused } state = kHeld;
        std::vector<uint32_t> ids;  // packets waiting for a verdict
        uint32_t seq = 0;           // the SYN's sequence number
        bool seen = false;
        int64_t since_ms = 0;
    };
    SynHold() = default;
    void Run();
    void Verdict(uint32_t id, bool accept);
    void Reset(const seccomp::ConnectEnds& ends, uint32_t seq);
    static Key KeyOf(const seccomp::ConnectEnds& ends);

    std::atomic<bool> ready_{false};
    PacketQueue queue_;
    UniqueFd raw_;
    UniqueFd stop_;
    std::mutex lock_;
    std::condition_variable seen_;
    std::map<Key, Kept> kept_;
    std::thread thread_;
};

}  // namespace cv::nfq
