// The receive check of a UDP socket as a classic BPF socket filter: the
// kernel runs it on each datagram as it arrives, so a datagram the rules
// deny is dropped before any call of the program can read it.
#pragma once

#include <linux/filter.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/flt_records.h"

namespace cv::seccomp {

// What decides the datagrams coming to a socket: the chain of its owner
// process (an inactive chain denies everything) and the owner's index in
// the user list.
struct ReceiveRules {
    bool active = false;
    std::vector<flt_rule> rules;  // in order: the first that fits decides
    uint32_t user = 0;
};

// The longest program the kernel takes.
inline constexpr size_t kMaxFilterLength = BPF_MAXINSNS;

// A program that decides each arriving IPv4 datagram as the match of an
// incoming UDP record would: source = the sender, destination = the
// datagram's own destination address and port; the first fitting rule
// decides, none denies (so does any action but ALLOW). Allowed datagrams are
// kept whole, the rest dropped. With a peer (a connected socket's, decided at
// its connect), the peer's datagrams are kept before any rule. A chain too
// long for one program gives a program that drops everything.
std::vector<sock_filter> CompileReceiveFilter(const ReceiveRules& rules,
                                              const sockaddr_in* peer = nullptr);

}  // namespace cv::seccomp
