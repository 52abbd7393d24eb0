#include "driver/seccomp/datagram/datagram_filter.h"

#include <arpa/inet.h>

#include <utility>

namespace cv::seccomp {
namespace {

// Scratch slots holding the datagram's ends, loaded once.
enum Slot : uint32_t { kSrcAddr, kSrcPort, kDstAddr, kDstPort };

constexpr uint32_t kKeep = 0xFFFFFFFF;
constexpr uint32_t kDrop = 0;

// A socket filter sees the datagram from its UDP header on; the IP header
// is reached below the network header.
constexpr uint32_t kIpSource = static_cast<uint32_t>(SKF_NET_OFF) + 12;
constexpr uint32_t kIpDestination = static_cast<uint32_t>(SKF_NET_OFF) + 16;
constexpr uint32_t kUdpSource = 0;
constexpr uint32_t kUdpDestination = 2;

sock_filter Stmt(uint16_t code, uint32_t k) {
    return sock_filter{code, 0, 0, k};
}
sock_filter Jump(uint16_t code, uint32_t k, uint8_t jt, uint8_t jf) {
    return sock_filter{code, jt, jf, k};
}

// One rule's tests, each failing to the end of the block (the next rule).
class Block {
  public:
    // (slot AND mask) == (addr AND mask); both in network order.
    void Address(Slot slot, uint32_t addr_n, uint32_t mask_n) {
        const uint32_t mask = ntohl(mask_n);
        if (mask == 0)
            return;
        code_.push_back(Stmt(BPF_LD | BPF_MEM, slot));
        if (mask != 0xFFFFFFFF)
            code_.push_back(Stmt(BPF_ALU | BPF_AND | BPF_K, mask));
        Fail(BPF_JMP | BPF_JEQ | BPF_K, ntohl(addr_n) & mask, false);
    }
    // lo 0: any; hi 0: exactly lo; else lo..hi in host order. False when
    // no port fits.
    bool Port(Slot slot, uint16_t lo_n, uint16_t hi_n) {
        if (lo_n == 0)
            return true;
        const uint16_t lo = ntohs(lo_n), hi = ntohs(hi_n);
        if (hi_n != 0 && lo > hi)
            return false;
        code_.push_back(Stmt(BPF_LD | BPF_MEM, slot));
        if (hi_n == 0 || lo == hi) {
            Fail(BPF_JMP | BPF_JEQ | BPF_K, lo, false);
        } else {
            Fail(BPF_JMP | BPF_JGE | BPF_K, lo, false);
            Fail(BPF_JMP | BPF_JGT | BPF_K, hi, true);
        }
        return true;
    }
    // slot == value, in host order.
    void Equals(Slot slot, uint32_t value) {
        code_.push_back(Stmt(BPF_LD | BPF_MEM, slot));
        Fail(BPF_JMP | BPF_JEQ | BPF_K, value, false);
    }
    bool empty() const { return code_.empty(); }
    // The tests, then the verdict; failed tests jump past it.
    void AppendTo(std::vector<sock_filter>& out, uint32_t verdict) {
        code_.push_back(Stmt(BPF_RET | BPF_K, verdict));
        const size_t end = code_.size();
        for (auto [at, on_true] : fails_) {
            const auto skip = static_cast<uint8_t>(end - at - 1);
            (on_true ? code_[at].jt : code_[at].jf) = skip;
        }
        out.insert(out.end(), code_.begin(), code_.end());
    }

  private:
    // A test that goes on when its comparison is !on_true, fails otherwise.
    void Fail(uint16_t code, uint32_t k, bool on_true) {
        fails_.emplace_back(code_.size(), on_true);
        code_.push_back(Jump(code, k, 0, 0));
    }

    std::vector<sock_filter> code_;
    std::vector<std::pair<size_t, bool>> fails_;
};

// The rule's tests for an incoming UDP datagram into block; false when the
// rule can never fit one of this owner.
bool FitsIncoming(const flt_rule& r, uint32_t user, Block& block) {
    if (r.protocol != kProtoAny && r.protocol != kProtoUdp)
        return false;
    if (user >= kMaxUsers || (r.users[user / 8] >> (user % 8) & 1) == 0)
        return false;
    // An IN rule's FROM is the sender; a rule of either direction has FROM
    // as the local end.
    bool in = r.direction == kDirIn;
    if (!in && r.direction != kDirAny)
        return false;
    uint32_t remote_addr = in ? r.from_addr : r.to_addr;
    uint32_t remote_mask = in ? r.from_mask : r.to_mask;
    uint16_t remote_lo = in ? r.from_port_lo : r.to_port_lo;
    uint16_t remote_hi = in ? r.from_port_hi : r.to_port_hi;
    uint32_t local_addr = in ? r.to_addr : r.from_addr;
    uint32_t local_mask = in ? r.to_mask : r.from_mask;
    uint16_t local_lo = in ? r.to_port_lo : r.from_port_lo;
    uint16_t local_hi = in ? r.to_port_hi : r.from_port_hi;
    block.Address(kSrcAddr, remote_addr, remote_mask);
    block.Address(kDstAddr, local_addr, local_mask);
    return block.Port(kSrcPort, remote_lo, remote_hi) && block.Port(kDstPort, local_lo, local_hi);
}

}  // namespace

std::vector<sock_filter> CompileReceiveFilter(const ReceiveRules& rules, const sockaddr_in* peer) {
    const std::vector<sock_filter> drop_all = {Stmt(BPF_RET | BPF_K, kDrop)};
    std::vector<sock_filter> out = {
        Stmt(BPF_LD | BPF_W | BPF_ABS, kIpSource),       Stmt(BPF_ST, kSrcAddr),
        Stmt(BPF_LD | BPF_W | BPF_ABS, kIpDestination),  Stmt(BPF_ST, kDstAddr),
        Stmt(BPF_LD | BPF_H | BPF_ABS, kUdpSource),      Stmt(BPF_ST, kSrcPort),
        Stmt(BPF_LD | BPF_H | BPF_ABS, kUdpDestination), Stmt(BPF_ST, kDstPort),
    };
    if (peer != nullptr) {
        Block from_peer;
        from_peer.Equals(kSrcAddr, ntohl(peer->sin_addr.s_addr));
        from_peer.Equals(kSrcPort, ntohs(peer->sin_port));
        from_peer.AppendTo(out, kKeep);
    }
    bool decided = false;  // a rule without tests: nothing after it is reached
    if (rules.active) {
        for (const flt_rule& r : rules.rules) {
            Block block;
            if (!FitsIncoming(r, rules.user, block))
                continue;
            decided = block.empty();
            block.AppendTo(out, r.action == kActionAllow ? kKeep : kDrop);
            if (out.size() > kMaxFilterLength)
                return drop_all;
            if (decided)
                break;
        }
    }
    if (!decided)
        out.push_back(Stmt(BPF_RET | BPF_K, kDrop));
    if (out.size() > kMaxFilterLength)
        return drop_all;
    return out;
}

}  // namespace cv::seccomp
