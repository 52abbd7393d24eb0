// The driver's IP packet hook on NFQUEUE: while installed, every IPv4 packet
// of INPUT and OUTPUT goes through the driver's packet check and is accepted
// or dropped by its verdict. Root only. A few queues, each with a thread of
// its own, share the packets by the processor that handles them (the thread
// that gives a verdict also carries the packet on through the stack). The
// queue numbers follow the network namespace, and a taken number moves on,
// so daemons of two namespaces (or another user of NFQUEUE) never share one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "driver/host/packet_hook.h"
#include "driver/iptables/iptables_chain.h"
#include "driver/nfqueue/syn_hold.h"
#include "platform/unique_fd.h"

namespace cv::drv {
struct DriverState;
}

namespace cv::nfq {

// The check a packet goes through. kAcceptSeen accepts a packet that fitted
// what the driver knows: its flow is marked, and the kernel passes the flow's
// later packets (established and valid) without queueing them.
enum class PacketAction { kDrop, kAccept, kAcceptSeen };
using PacketVerdict = std::function<PacketAction(std::span<const uint8_t> packet, bool outgoing)>;

class NfqueueHook final : public host::PacketHook {
  public:
    explicit NfqueueHook(PacketVerdict verdict);
    ~NfqueueHook() override;

    // Binds the queues, starts their threads, then adds the iptables chain.
    // A failure is logged and leaves nothing installed.
    void Install() override;
    // Removes the chain, answers what is still queued, unbinds.
    void Remove() override;

    seccomp::ConnectHold* connect_hold() override;
    void OnChain(std::function<void(uint32_t)> told) override;
    void AdoptLeftover(uint32_t chain_id, int seconds) override;

    bool installed() const;
    // The first queue's number.
    std::optional<uint16_t> queue() const;
    std::string chain_name() const;
    uint64_t packets() const { return packets_; }
    uint64_t dropped() const { return dropped_; }

  private:
    struct Queue;
    void Run(Queue& q);
    void Stop(std::vector<std::unique_ptr<Queue>>& queues);
    // Removes the leftover chain, if any; under mutex_.
    void DropLeftoverLocked();

    PacketVerdict verdict_;
    mutable std::mutex mutex_;  // Install and Remove
    std::vector<std::unique_ptr<Queue>> queues_;
    std::unique_ptr<IptablesChain> chain_;
    std::unique_ptr<SynHold> held_;  // made once; holds while installed
    std::function<void(uint32_t)> told_;
    std::unique_ptr<IptablesChain> leftover_;
    std::condition_variable leftover_cv_;
    bool ending_ = false;
    std::thread leftover_timer_;
    std::atomic<uint64_t> packets_{0};
    std::atomic<uint64_t> dropped_{0};
};

// First queue number tried in this network namespace.
uint16_t NamespaceQueueBase();

// The hook wired to the driver's IP packet check.
std::unique_ptr<host::PacketHook> MakeNfqueueHook(drv::DriverState& state);

}  // namespace cv::nfq
