// The compiled receive filters run by the kernel on real loopback datagrams
// (senders on several 127/8 addresses, a receiver reached at two of its
// addresses), against the driver's own matching of the same incoming records.
#include "driver/seccomp/datagram/datagram_filter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver/rules/rule_match.h"
#include "platform/unique_fd.h"

namespace cv::seccomp {
namespace {

uint32_t Ip(const char* text) {
    return inet_addr(text);
}
uint16_t Net(uint16_t p) {
    return htons(p);
}
uint32_t Mask(int bits) {
    return bits == 0 ? 0 : htonl(~0u << (32 - bits));
}

flt_rule Rule(uint32_t action, int32_t protocol, int32_t direction) {
    flt_rule r{};
    r.action = action;
    r.protocol = protocol;
    r.direction = direction;
    std::memset(r.users, 0xFF, sizeof r.users);
    return r;
}
flt_rule AllowAll() {
    return Rule(kActionAllow, kProtoAny, kDirAny);
}

UniqueFd BoundUdp(const char* ip) {
    UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = Ip(ip);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return {};
    return fd;
}

sockaddr_in NameOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return a;
}

uint32_t Drops(int fd) {
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t len = sizeof info;
    getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &len);
    return info[SK_MEMINFO_DROPS];
}

using Pair = std::pair<int, int>;  // (sender, destination)

class ReceiveFilterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        receiver_ = BoundUdp("0.0.0.0");
        ASSERT_TRUE(receiver_);
        port_ = NameOf(receiver_.get()).sin_port;
        for (const char* ip : {"127.0.0.2", "127.0.0.3", "127.1.2.3"}) {
            for (int i = 0; i < 2; ++i) {
                senders_.push_back(BoundUdp(ip));
                ASSERT_TRUE(senders_.back());
                ends_.push_back(NameOf(senders_.back().get()));
            }
        }
        for (const char* ip : {"127.0.0.1", "127.0.0.5"}) {
            sockaddr_in d{};
            d.sin_family = AF_INET;
            d.sin_addr.s_addr = Ip(ip);
            d.sin_port = port_;
            destinations_.push_back(d);
        }
    }

    // The pairs whose datagram the kernel delivers through the filter.
    std::set<Pair> Delivered(const std::vector<sock_filter>& code) {
        sock_fprog prog{static_cast<unsigned short>(code.size()),
                        const_cast<sock_filter*>(code.data())};
        EXPECT_EQ(0, setsockopt(receiver_.get(), SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog))
            << std::strerror(errno);
        uint32_t dropped_before = Drops(receiver_.get());
        size_t sent = 0;
        for (size_t s = 0; s < senders_.size(); ++s) {
            for (size_t d = 0; d < destinations_.size(); ++d) {
                std::string text = std::to_string(s) + " " + std::to_string(d);
                sent += sendto(senders_[s].get(), text.data(), text.size(), 0,
                               reinterpret_cast<const sockaddr*>(&destinations_[d]),
                               sizeof destinations_[d]) > 0;
            }
        }
        std::set<Pair> got;
        // Every datagram sent is either read or counted as dropped.
        for (int idle = 0;
             idle < 100 && got.size() + Drops(receiver_.get()) - dropped_before < sent;) {
            pollfd p{receiver_.get(), POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                ++idle;
                continue;
            }
            char buf[32] = {};
            if (recv(receiver_.get(), buf, sizeof buf - 1, MSG_DONTWAIT) > 0) {
                int s = -1, d = -1;
                std::sscanf(buf, "%d %d", &s, &d);
                got.insert({s, d});
            }
        }
        EXPECT_EQ(sent, got.size() + Drops(receiver_.get()) - dropped_before);
        return got;
    }

    // The pairs the driver's matching of the incoming record allows.
    std::set<Pair> Allowed(const ReceiveRules& r, const sockaddr_in* peer = nullptr) {
        std::set<Pair> allowed;
        for (size_t s = 0; s < ends_.size(); ++s) {
            for (size_t d = 0; d < destinations_.size(); ++d) {
                flt_event e{};
                e.direction = kDirIn;
                e.protocol = kProtoUdp;
                e.src = {2, ends_[s].sin_port, ends_[s].sin_addr.s_addr, {}};
                e.dst = {2, port_, destinations_[d].sin_addr.s_addr, {}};
                e.addr_len = 16;
                bool allow = peer != nullptr && peer->sin_addr.s_addr == e.src.addr &&
                             peer->sin_port == e.src.port;
                if (!allow && r.active) {
                    for (const flt_rule& rule : r.rules) {
                        if (drv::RuleFits(rule, e, r.user)) {
                            allow = rule.action == kActionAllow;
                            break;
                        }
                    }
                }
                if (allow)
                    allowed.insert({static_cast<int>(s), static_cast<int>(d)});
            }
        }
        return allowed;
    }

    std::set<Pair> All() {
        std::set<Pair> all;
        for (size_t s = 0; s < senders_.size(); ++s)
            for (size_t d = 0; d < destinations_.size(); ++d)
                all.insert({static_cast<int>(s), static_cast<int>(d)});
        return all;
    }

    UniqueFd receiver_;
    uint16_t port_ = 0;  // network order
    std::vector<UniqueFd> senders_;
    std::vector<sockaddr_in> ends_;  // senders' addresses: 127.0.0.2 x2, .3 x2, 127.1.2.3 x2
    std::vector<sockaddr_in> destinations_;  // 127.0.0.1, 127.0.0.5
};

TEST_F(ReceiveFilterTest, TheKernelDropsWhatTheDriversMatchDenies) {
    struct Case {
        const char* name;
        std::function<ReceiveRules()> rules;
        int expected;  // how many of the 12 pairs are allowed (-1: as the oracle says)
    };
    auto chain = [](std::vector<flt_rule> rules, uint32_t user = 0) {
        return ReceiveRules{true, std::move(rules), user};
    };
    const Case cases[] = {
        {"an IN rule's FROM is the sender",
         [&] {
             flt_rule deny = Rule(kActionDeny, kProtoUdp, kDirIn);
             deny.from_addr = Ip("127.0.0.2");
             deny.from_mask = Mask(32);
             return chain({deny, AllowAll()});
         },
         8},
        {"a masked address compares only its network part",
         [&] {
             flt_rule deny = Rule(kActionDeny, kProtoUdp, kDirIn);
             deny.from_addr = Ip("127.0.0.200");
             deny.from_mask = Mask(24);
             return chain({deny, AllowAll()});
         },
         4},
        {"a rule of either direction has the remote end as TO",
         [&] {
             flt_rule deny = Rule(kActionDeny, kProtoAny, kDirAny);
             deny.to_addr = Ip("127.1.9.9");
             deny.to_mask = Mask(16);
             return chain({deny, AllowAll()});
         },
         8},
        {"sender ports: one exactly, and ranges ending at, before and after ports in use",
         [&] {
             std::vector<uint16_t> p;
             for (const sockaddr_in& e : ends_)
                 p.push_back(ntohs(e.sin_port));
             std::sort(p.begin(), p.end());
             flt_rule one = Rule(kActionAllow, kProtoUdp, kDirIn);
             one.from_port_lo = Net(p[5]);
             one.from_port_hi = Net(p[5]);
             flt_rule low = Rule(kActionAllow, kProtoUdp, kDirIn);
             low.from_port_lo = Net(static_cast<uint16_t>(p[0] + 1));
             low.from_port_hi = Net(p[2]);
             flt_rule high = Rule(kActionAllow, kProtoUdp, kDirIn);
             high.from_port_lo = Net(p[3]);
             high.from_port_hi = Net(static_cast<uint16_t>(p[4] - 1));
             return chain({one, low, high});
         },
         -1},  // senders of different addresses may share a port
        {"the local end: destination address and port",
         [&] {
             flt_rule to = Rule(kActionAllow, kProtoUdp, kDirIn);
             to.to_addr = Ip("127.0.0.5");
             to.to_mask = Mask(32);
             to.to_port_lo = port_;
             flt_rule from_local = Rule(kActionDeny, kProtoAny, kDirAny);
             from_local.from_addr = Ip("127.0.0.1");
             from_local.from_mask = Mask(32);
             from_local.from_port_lo = Net(1);
             from_local.from_port_hi = Net(65535);
             return chain({to, from_local, AllowAll()});
         },
         6},
        {"rules that cannot fit an incoming UDP datagram are passed over",
         [&] {
             flt_rule tcp = Rule(kActionDeny, kProtoTcp, kDirAny);
             flt_rule out = Rule(kActionDeny, kProtoUdp, kDirOut);
             flt_rule other_user = Rule(kActionDeny, kProtoAny, kDirAny);
             std::memset(other_user.users, 0, sizeof other_user.users);
             other_user.users[0] = 0x02;  // user 1 only
             flt_rule empty_range = Rule(kActionDeny, kProtoUdp, kDirIn);
             empty_range.from_port_lo = Net(9000);
             empty_range.from_port_hi = Net(8000);
             return chain({tcp, out, other_user, empty_range, AllowAll()});
         },
         12},
        {"the owner's user bit selects the rule",
         [&] {
             flt_rule deny = Rule(kActionDeny, kProtoUdp, kDirIn);
             std::memset(deny.users, 0, sizeof deny.users);
             deny.users[0] = 0x20;  // user 5
             deny.from_addr = Ip("127.0.0.3");
             deny.from_mask = Mask(32);
             return chain({deny, AllowAll()}, 5);
         },
         8},
        {"any action but ALLOW denies",
         [&] {
             flt_rule odd = AllowAll();
             odd.action = 3;
             return chain({odd, AllowAll()});
         },
         0},
        {"an empty chain denies", [&] { return chain({}); }, 0},
        {"an inactive chain denies",
         [&] {
             return ReceiveRules{false, {AllowAll()}, 0};
         },
         0},
    };
    for (const Case& c : cases) {
        ReceiveRules rules = c.rules();
        std::set<Pair> allowed = Allowed(rules);
        if (c.expected >= 0) {
            EXPECT_EQ(static_cast<size_t>(c.expected), allowed.size()) << c.name;
        }
        EXPECT_EQ(allowed, Delivered(CompileReceiveFilter(rules))) << c.name;
    }
}

TEST_F(ReceiveFilterTest, AConnectedPeerIsKeptWhateverTheRulesSay) {
    ReceiveRules deny_all{true, {Rule(kActionDeny, kProtoAny, kDirAny)}, 0};
    std::set<Pair> got = Delivered(CompileReceiveFilter(deny_all, &ends_[1]));
    EXPECT_EQ((std::set<Pair>{{1, 0}, {1, 1}}), got);
    EXPECT_EQ(Allowed(deny_all, &ends_[1]), got);
    // The peer's port too: port 0 is no wildcard here.
    sockaddr_in portless = ends_[1];
    portless.sin_port = 0;
    EXPECT_TRUE(Delivered(CompileReceiveFilter(deny_all, &portless)).empty());
}

TEST_F(ReceiveFilterTest, RandomChainsDecideAsTheDriver) {
    std::mt19937 rng(20261218);
    auto pick = [&](auto... values) {
        const uint32_t v[] = {static_cast<uint32_t>(values)...};
        return v[rng() % sizeof...(values)];
    };
    for (int round = 0; round < 200; ++round) {
        ReceiveRules rules{rng() % 8 != 0, {}, static_cast<uint32_t>(rng() % 3)};
        for (int n = 1 + static_cast<int>(rng() % 6); n > 0; --n) {
            flt_rule r = Rule(pick(kActionAllow, kActionDeny, kActionDeny),
                              static_cast<int32_t>(pick(kProtoAny, kProtoUdp, kProtoTcp)),
                              static_cast<int32_t>(pick(kDirAny, kDirIn, kDirOut)));
            r.users[0] = static_cast<uint8_t>(pick(0xFF, 0x01, 0x06));
            const sockaddr_in& end = ends_[rng() % ends_.size()];
            auto addr = [&](uint32_t* a, uint32_t* m) {
                *a = pick(end.sin_addr.s_addr, Ip("127.0.0.1"), Ip("127.0.0.5"), Ip("10.0.0.1"));
                *m = Mask(static_cast<int>(pick(0, 8, 16, 24, 31, 32)));
            };
            // Ranges that end exactly at, or just before or after, a port in use.
            auto ports = [&](uint16_t* lo, uint16_t* hi) {
                const uint16_t a = ntohs(static_cast<uint16_t>(pick(end.sin_port, port_)));
                const uint16_t b = ntohs(ends_[rng() % ends_.size()].sin_port);
                *lo = Net(static_cast<uint16_t>(pick(0, a, a, a + 1, 1)));
                *hi = Net(static_cast<uint16_t>(pick(0, 0, 65535, b, b - 1, a)));
            };
            addr(&r.from_addr, &r.from_mask);
            addr(&r.to_addr, &r.to_mask);
            ports(&r.from_port_lo, &r.from_port_hi);
            ports(&r.to_port_lo, &r.to_port_hi);
            rules.rules.push_back(r);
        }
        ASSERT_EQ(Allowed(rules), Delivered(CompileReceiveFilter(rules))) << "round " << round;
    }
}

TEST_F(ReceiveFilterTest, AChainTooLongForOneProgramDropsEverything) {
    flt_rule narrow = Rule(kActionAllow, kProtoUdp, kDirIn);
    narrow.from_addr = Ip("10.0.0.1");
    narrow.from_mask = Mask(24);
    narrow.from_port_lo = Net(1000);
    narrow.from_port_hi = Net(2000);
    ReceiveRules fits{true, std::vector<flt_rule>(300, narrow), 0};
    fits.rules.push_back(AllowAll());
    std::vector<sock_filter> code = CompileReceiveFilter(fits);
    EXPECT_LE(code.size(), kMaxFilterLength);
    EXPECT_EQ(All(), Delivered(code));

    ReceiveRules too_long{true, std::vector<flt_rule>(kMaxFilterLength / 4, narrow), 0};
    too_long.rules.push_back(AllowAll());
    EXPECT_EQ(1u, CompileReceiveFilter(too_long).size());
    EXPECT_TRUE(Delivered(CompileReceiveFilter(too_long)).empty());
}

}  // namespace
}  // namespace cv::seccomp
