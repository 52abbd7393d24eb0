// The packet hook's own iptables chain: jumped to from INPUT and OUTPUT, it
// sends every packet to its NFQUEUE queues with --queue-bypass (with nobody
// bound to a queue, packets pass); several queues are fed by the processor
// that handles the packet; packets to 127.0.0.1, which the check passes
// without looking at them, pass before the queue. A flow whose packet the hook accepted with the
// seen bit in its mark gets the bit on its connection (a chain of the same
// name in the security table, after the filter table's); its later packets
// that conntrack finds established and valid pass without a queue, while
// invalid ones (truncated, malformed, out of window) still reach the check.
// Where the security table or those matches are missing, every packet is
// queued. iptables runs as a program with a fixed argument vector, never
// through a shell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cv::nfq {

// The bit of a packet's mark, and then of its connection's, for a seen flow.
inline constexpr uint32_t kSeenFlowMark = 0x00800000;

// The mark of sockets whose handshake is held for an answer.
inline constexpr uint32_t kHeldSynMark = 0x63760001;

// Runs iptables with args (without the program name); its exit status, or
// -1 when it cannot be run.
int RunIptables(const std::vector<std::string>& args);

class IptablesChain {
  public:
    IptablesChain(std::string name, uint16_t first_queue, uint16_t queues = 1)
        : name_(std::move(name)), first_(first_queue), count_(queues) {}
    // Packets with this mark go to their own queue first (no bypass: with
    // nobody bound there they wait and are dropped, never sent unchecked).
    void SetMarkedQueue(uint32_t mark, uint16_t queue) {
        marked_mark_ = mark;
        marked_queue_ = queue;
    }

    // Replaces a leftover chain of this name; on failure removes what was added.
    bool Add();
    void Remove();
    // For a chain whose queues nobody serves any more: what it would queue is
    // dropped instead (loopback and established seen flows still pass);
    // false when there is no such chain.
    bool Close();
    // Whether the chain exists, or a jump to it from INPUT or OUTPUT is left.
    bool Present() const;

    const std::string& name() const { return name_; }

    // The packet hook's chain as one number, for the listener holder: its
    // first queue in the low half, the queue of held handshakes (0: none)
    // in the high half; and the chain of such a number.
    static uint32_t HookId(uint16_t first_queue, uint16_t held_queue);
    static std::string HookName(uint16_t first_queue);
    static IptablesChain OfHookId(uint32_t id);

  private:
    std::string MarkedRule() const;

    std::string name_;
    uint16_t first_;
    uint16_t count_;
    uint32_t marked_mark_ = 0;
    uint16_t marked_queue_ = 0;
};

}  // namespace cv::nfq
