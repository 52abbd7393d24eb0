// Arbitrary chains compiled into receive filters, each run on one datagram by
// a small interpreter of the instructions the compiler emits, against the
// driver's matching of the same incoming record.
//
// Input: byte 0 = flags (bit 0 the chain is active, bit 1 a connected peer),
// byte 1 = the owner's user index, then the datagram's source address and
// port, destination address and port (12 bytes, network order), the peer's
// address and port (6 bytes), then whole 92-byte rules (at most 64).
#include <linux/filter.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/rules/rule_match.h"
#include "driver/seccomp/datagram/datagram_filter.h"

namespace {

struct Datagram {
    uint32_t src_addr, dst_addr;  // network order
    uint16_t src_port, dst_port;
};

uint32_t Host32(uint32_t n) {
    return __builtin_bswap32(n);
}
uint16_t Host16(uint16_t n) {
    return __builtin_bswap16(n);
}

// The verdict of the program, or abort on anything the kernel would refuse
// or the compiler should never emit.
uint32_t Run(const std::vector<sock_filter>& code, const Datagram& d) {
    if (code.empty() || code.size() > cv::seccomp::kMaxFilterLength)
        abort();
    uint32_t a = 0, mem[BPF_MEMWORDS] = {};
    bool stored[BPF_MEMWORDS] = {};
    for (size_t pc = 0; pc < code.size(); ++pc) {
        const sock_filter& i = code[pc];
        auto jump = [&](bool taken) {
            size_t to = pc + (taken ? i.jt : i.jf);
            if (to + 1 >= code.size())
                abort();
            pc = to;
        };
        switch (i.code) {
            case BPF_LD | BPF_W | BPF_ABS:
                if (i.k == static_cast<uint32_t>(SKF_NET_OFF) + 12)
                    a = Host32(d.src_addr);
                else if (i.k == static_cast<uint32_t>(SKF_NET_OFF) + 16)
                    a = Host32(d.dst_addr);
                else
                    abort();
                break;
            case BPF_LD | BPF_H | BPF_ABS:
                if (i.k == 0)
                    a = Host16(d.src_port);
                else if (i.k == 2)
                    a = Host16(d.dst_port);
                else
                    abort();
                break;
            case BPF_ST:
                if (i.k >= BPF_MEMWORDS)
                    abort();
                mem[i.k] = a;
                stored[i.k] = true;
                break;
            case BPF_LD | BPF_MEM:
                if (i.k >= BPF_MEMWORDS || !stored[i.k])
                    abort();
                a = mem[i.k];
                break;
            case BPF_ALU | BPF_AND | BPF_K:
                a &= i.k;
                break;
            case BPF_JMP | BPF_JEQ | BPF_K:
                jump(a == i.k);
                break;
            case BPF_JMP | BPF_JGE | BPF_K:
                jump(a >= i.k);
                break;
            case BPF_JMP | BPF_JGT | BPF_K:
                jump(a > i.k);
                break;
            case BPF_RET | BPF_K:
                return i.k;
            default:
                abort();
        }
    }
    abort();  // ran off the end
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHead = 2 + 12 + 6;
    if (size < kHead)
        return 0;
    cv::seccomp::ReceiveRules rules;
    rules.active = (data[0] & 1) != 0;
    rules.user = data[1];
    Datagram d;
    std::memcpy(&d.src_addr, data + 2, 4);
    std::memcpy(&d.src_port, data + 6, 2);
    std::memcpy(&d.dst_addr, data + 8, 4);
    std::memcpy(&d.dst_port, data + 12, 2);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    std::memcpy(&peer.sin_addr.s_addr, data + 14, 4);
    std::memcpy(&peer.sin_port, data + 18, 2);
    const bool connected = (data[0] & 2) != 0;
    for (size_t off = kHead; off + sizeof(cv::flt_rule) <= size && rules.rules.size() < 64;
         off += sizeof(cv::flt_rule)) {
        cv::flt_rule r;
        std::memcpy(&r, data + off, sizeof r);
        rules.rules.push_back(r);
    }

    cv::flt_event e{};
    e.direction = cv::kDirIn;
    e.protocol = cv::kProtoUdp;
    e.src = {2, d.src_port, d.src_addr, {}};
    e.dst = {2, d.dst_port, d.dst_addr, {}};
    e.addr_len = 16;
    bool allow = connected && peer.sin_addr.s_addr == d.src_addr && peer.sin_port == d.src_port;
    if (!allow && rules.active) {
        for (const cv::flt_rule& r : rules.rules) {
            if (cv::drv::RuleFits(r, e, rules.user)) {
                allow = r.action == cv::kActionAllow;
                break;
            }
        }
    }
    uint32_t verdict =
        Run(cv::seccomp::CompileReceiveFilter(rules, connected ? &peer : nullptr), d);
    if ((verdict != 0) != allow)
        abort();
    return 0;
}
