// Real programs under cv_run, decided by the driver code on the seccomp
// provider's transports: records, holds, tables and enumerations as on the
// simulated transports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "common/tcp_states.h"
#include "driver/tables/context_table.h"
#include "tests/driver/seccomp/provider_driver.h"
#include "tests/support/wait_until.h"

namespace cv::seccomp::test {
namespace {

using cv::test::WaitUntil;

std::string Port(uint16_t p) {
    return std::to_string(p);
}

// gtest builds a new fixture for each test, so each one has its own ProviderDriver and no rules,
// records or sockets carry over from an earlier test through it.
class SeccompDriverTest : public ::testing::Test {
  protected:
    // A fatal failure here makes gtest skip the test body, so the tests can use the driver without
    // checking that it started. The status is printed in hex.
    void SetUp() override { ASSERT_TRUE(d.started) << std::hex << d.start_status; }
    ProviderDriver d;
};

// Matches connect records by destination port alone. Direction and decision are left out on
// purpose of the match, so a caller that cares about them checks them on the record it gets back.
// The port is captured by value, so the predicate stays valid after this function returns.
auto ConnectTo(uint16_t port) {
    return [port](const flt_event& e) {
        return e.type == kEventConnect && e.dst.port == NetPort(port);
    };
}

TEST_F(SeccompDriverTest, AllowedConnectIsLoggedAndListedWithItsOwnerAndBytes) {
    d.LoadRules({MakeRule(kActionAllow, kProtoTcp, kDirOut, "web")});
    LoopbackServer server;
    // This probe sends "hi" and then reads until its peer closes, which keeps the connection open
    // while the tables are examined.
    auto probe = d.RunProbe({"connect-wait", "127.0.0.1", Port(server.port())});
    ASSERT_EQ("ok connected", probe.Line());
    flt_event e;
    ASSERT_TRUE(d.WaitRecord(ConnectTo(server.port()), &e));
    // Unary plus yields a temporary value. The gtest macros take their arguments by reference, and
    // this way they never bind to the field inside the structure.
    EXPECT_EQ(+e.decision, kDecisionAllowed);
    EXPECT_EQ(+e.direction, kDirOut);
    EXPECT_EQ(+e.protocol, 6u);
    EXPECT_EQ(+e.pid, probe.ProgramPid());
    EXPECT_STREQ(e.rule_name, "web");
    EXPECT_EQ(+e.sid_len, TokenUser(geteuid()).size());

    ASSERT_EQ(1u, server.AcceptAtLeast(1));
    d.provider.monitor().Poll();  // the bytes the kernel counted
    auto tcp = d.Enumerate<tcp_nfo>(IOCTL_CMD_ENUM_TCP);
    ASSERT_EQ(1u, tcp.size());
    EXPECT_EQ(+tcp[0].state, kTcpEstablishedOut);
    EXPECT_EQ(+tcp[0].remote_port, NetPort(server.port()));
    EXPECT_EQ(+tcp[0].remote_addr, htonl(INADDR_LOOPBACK));
    // The probe does not bind before it connects, so the kernel picks the local port and the test
    // can only require that there is one.
    EXPECT_NE(+tcp[0].local_port, 0);
    EXPECT_EQ(+tcp[0].pid, static_cast<uint32_t>(probe.ProgramPid()));
    EXPECT_EQ(+tcp[0].bytes_out, 2u);  // "hi"
    probe.KillProgram(SIGKILL);
    probe.Wait();
}

TEST_F(SeccompDriverTest, BytesFollowTheKernelAndTheEntryEndsWithTheSocket) {
    d.LoadRules({MakeRule(kActionAllow, kProtoTcp, kDirOut, "web")});
    LoopbackServer server;
    auto probe = d.RunProbe({"connect-wait", "127.0.0.1", Port(server.port())});
    ASSERT_EQ("ok connected", probe.Line());
    UniqueFd peer(server.AcceptOne());
    ASSERT_TRUE(peer);
    char hi[2];
    ASSERT_EQ(2, recv(peer.get(), hi, 2, MSG_WAITALL));
    ASSERT_EQ(5, send(peer.get(), "hello", 5, MSG_NOSIGNAL));
    std::vector<tcp_nfo> tcp;
    // Each try takes a new dump and replaces the list, since the five bytes may not be counted at
    // the first one. The list lives outside the lambda so that the checks below look at the last
    // snapshot, also when the wait gives up.
    WaitUntil([&] {
        d.provider.monitor().Poll();
        tcp = d.Enumerate<tcp_nfo>(IOCTL_CMD_ENUM_TCP);
        return tcp.size() == 1 && tcp[0].bytes_in == 5;
    });
    ASSERT_EQ(1u, tcp.size());
    EXPECT_EQ(+tcp[0].state, kTcpEstablishedOut);
    EXPECT_EQ(+tcp[0].bytes_in, 5u);
    EXPECT_EQ(+tcp[0].bytes_out, 2u);
    // Ending only the sending side gives the program's read its 0, which ends its loop and makes
    // it exit with status 0. Without this the Wait below would have nothing to wait for.
    shutdown(peer.get(), SHUT_WR);
    // The program reads to the end and exits: its socket ends, and so does
    // the entry (closed, no longer listed).
    EXPECT_EQ(0, probe.Wait());
    // Three dumps run back to back with no waiting between them; the entry has to be gone by the
    // third.
    for (int i = 0; i < 3; ++i)
        d.provider.monitor().Poll();
    EXPECT_TRUE(d.Enumerate<tcp_nfo>(IOCTL_CMD_ENUM_TCP).empty());
    EXPECT_TRUE(d.provider.layer().Sockets().empty());
}

TEST_F(SeccompDriverTest, ASocketHeldInTimeWaitOutlivesTheDumpsUntilItsProgramEnds) {
    d.LoadRules({MakeRule(kActionAllow, kProtoTcp, kDirOut, "web")});
    LoopbackServer server;
    auto probe = d.RunProbe({"connect-shut", "127.0.0.1", Port(server.port())});
    UniqueFd peer(server.AcceptOne());
    ASSERT_TRUE(peer);
    char byte;
    // The program's end must be seen before the peer closes. The side that closes first is the one
    // that passes through TIME_WAIT, and here that has to be the program's side.
    ASSERT_EQ(0, recv(peer.get(), &byte, 1, 0)) << "the program's end of sending";
    peer.reset();
    // The probe prints this only after its read has returned 0, so the peer's close has reached it
    // before the dumps start.
    ASSERT_EQ("ok drained", probe.Line());
    // Both ends closed, the program still holds its socket: TIME_WAIT.
    for (int i = 0; i < 4; ++i)
        d.provider.monitor().Poll();
    EXPECT_EQ(1u, d.provider.layer().Sockets().size()) << "ended while its program holds it";
    probe.KillProgram(SIGKILL);
    probe.Wait();
    WaitUntil([&] {
        d.provider.monitor().Poll();
        return d.provider.layer().Sockets().empty();
    });
    EXPECT_TRUE(d.provider.layer().Sockets().empty());
}

TEST_F(SeccompDriverTest, SocketsOfAnotherNetworkNamespaceOutliveTheDumpsOfThisOne) {
    // The probe calls unshare(CLONE_NEWNET), which an ordinary user may not do.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace";
    auto probe = d.RunProbe({"netns-listen"});
    ASSERT_EQ("ok listening", probe.Line());
    // Checked before the first dump: the listener is already known from the program's own calls. A
    // netlink dump shows only the sockets of its own network namespace, so absence from the dumps
    // below must not count as the end of this one.
    ASSERT_EQ(1u, d.provider.layer().Sockets().size());
    for (int i = 0; i < 3; ++i)
        d.provider.monitor().Poll();
    EXPECT_EQ(1u, d.provider.layer().Sockets().size()) << "its listener is still there";
    probe.KillProgram(SIGKILL);
    probe.Wait();
}

TEST_F(SeccompDriverTest, DeniedConnectFailsRefusedAndItsRecordIsQueued) {
    d.LoadRules({MakeRule(kActionDeny, kProtoTcp, kDirOut, "block")});
    LoopbackServer server;
    auto probe = d.RunProbe({"connect", "127.0.0.1", Port(server.port())});
    EXPECT_EQ("err ECONNREFUSED", probe.Line());
    EXPECT_EQ(1, probe.Wait());
    flt_event e;
    ASSERT_TRUE(d.WaitRecord(ConnectTo(server.port()), &e));
    EXPECT_EQ(+e.decision, kDecisionDenied);
    EXPECT_STREQ(e.rule_name, "block");
    // Nothing waits at the listener, so the connection was refused before it was made, not made
    // and then dropped.
    EXPECT_EQ(0u, server.AcceptPending());
}

TEST_F(SeccompDriverTest, HeldConnectWaitsForTheAnswerAndIsCancelledWithItsProgram) {
    d.LoadRules({MakeRule(kActionAllow, kProtoAny, kDirAny, "allowall")});
    LoopbackServer server;
    auto denied = d.RunProbe({"connect", "127.0.0.1", Port(server.port())});
    std::optional<flt_request> r;
    // The assignment inside the predicate keeps the request of the successful try, so r can be
    // used once the wait has passed.
    ASSERT_TRUE(WaitUntil([&] { return (r = d.GetRequest()).has_value(); }));
    EXPECT_EQ(+r->event.dst.port, NetPort(server.port()));
    EXPECT_EQ(0u, server.AcceptPending());
    // Answer 2 refuses the held connect, and the program sees the same error as under a deny rule.
    // The test with many programs uses answer 1, which lets the connect through.
    EXPECT_EQ(STATUS_SUCCESS, d.SetAnswer(r->id, 2));
    EXPECT_EQ("err ECONNREFUSED", denied.Line());
    EXPECT_EQ(1, denied.Wait());

    auto killed = d.RunProbe({"connect", "127.0.0.1", Port(server.port())});
    ASSERT_TRUE(WaitUntil([&] { return (r = d.GetRequest()).has_value(); }));
    killed.KillProgram(SIGKILL);
    // A program ended by a signal is reported as 128 plus the signal number, as shells do: 128 + 9
    // = 137 for SIGKILL.
    EXPECT_EQ(128 + SIGKILL, killed.Wait());
    // The cancelled request leaves the held list.
    EXPECT_TRUE(WaitUntil([&] { return !d.GetRequest(); }));
    EXPECT_EQ(0u, server.AcceptPending());
}

TEST_F(SeccompDriverTest, ListenerIsRecordedAndListedAndARefusedCallerNeverReachesAccept) {
    // An incoming TCP connection matches both rules. The deny comes first in the list and is the
    // one expected to decide.
    d.LoadRules({MakeRule(kActionDeny, kProtoTcp, kDirIn, "no-in"),
                 MakeRule(kActionAllow, kProtoAny, kDirAny, "rest")});
    auto probe = d.RunProbe({"accept", "0", "0.0.0.0"});
    const uint16_t port = PortInLine(probe.Line(), "listening ");
    ASSERT_NE(0, port);
    flt_event e;
    ASSERT_TRUE(d.WaitRecord([](const flt_event& r) { return r.type == kEventListenStart; }, &e));
    EXPECT_EQ(+e.src.port, NetPort(port));
    EXPECT_EQ(+e.pid, probe.ProgramPid());
    auto listens = d.Enumerate<listen_nfo>(IOCTL_CMD_ENUM_LISTEN);
    bool listed = false;
    // The table may hold other listeners too, so the entry is searched for by port and protocol (6
    // is TCP) and not taken by position.
    for (const auto& l : listens) {
        if (l.port == NetPort(port) && l.protocol == 6) {
            listed = true;
            EXPECT_EQ(+l.pid, static_cast<uint32_t>(probe.ProgramPid()));
        }
    }
    EXPECT_TRUE(listed);

    UniqueFd c(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connect succeeds even though the caller is denied: the kernel completes the handshake
    // for a listening socket before the program's accept returns. The refusal shows only
    // afterwards, as a reset on the first recv.
    ASSERT_EQ(0, connect(c.get(), reinterpret_cast<sockaddr*>(&a), sizeof a));
    char b;
    EXPECT_EQ(-1, recv(c.get(), &b, 1, 0));
    EXPECT_EQ(ECONNRESET, errno);
    ASSERT_TRUE(d.WaitRecord(
        [port](const flt_event& r) {
            // For an incoming connection the destination is the listener's own port. The direction
            // is tested as well, so that an outgoing connect to the same port cannot match.
            return r.type == kEventConnect && r.direction == kDirIn && r.dst.port == NetPort(port);
        },
        &e));
    EXPECT_EQ(+e.decision, kDecisionDenied);
    probe.KillProgram(SIGKILL);  // it never got a connection
    EXPECT_EQ(128 + SIGKILL, probe.Wait());
}

TEST_F(SeccompDriverTest, DeniedDatagramSendFailsAndADeniedSourceIsNotDelivered) {
    uint16_t sink_port;
    // The socket comes before the rules because the first rule needs the port it was given.
    UniqueFd sink = UdpSocket(&sink_port);
    d.LoadRules({MakeRule(kActionDeny, kProtoUdp, kDirOut, "no-dns", sink_port),
                 MakeRule(kActionAllow, kProtoAny, kDirAny, "rest")});
    auto sender = d.RunProbe({"udp-send", "127.0.0.1", Port(sink_port)});
    // A denied datagram fails with EPERM, where a denied TCP connect fails with ECONNREFUSED.
    EXPECT_EQ("err EPERM", sender.Line());
    EXPECT_EQ(1, sender.Wait());
    char buf[8];
    EXPECT_EQ(-1, recv(sink.get(), buf, sizeof buf, 0));

    // From the sink's port nothing comes in; from another port it does.
    flt_rule in = MakeRule(kActionDeny, kProtoUdp, kDirIn, "no-in");
    in.from_port_lo = NetPort(sink_port);  // an IN rule's FROM is the sender
    d.LoadRules({in, MakeRule(kActionAllow, kProtoAny, kDirAny, "rest")});
    auto receiver = d.RunProbe({"udp-recv", "0"});
    const uint16_t port = PortInLine(receiver.Line(), "bound ");
    ASSERT_NE(0, port);
    UniqueFd other(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in to = LoopbackTo(port);
    // The denied datagram goes first. The probe reports only the first datagram it receives, so if
    // "bad" were let through, the line would carry it instead of "good".
    sendto(sink.get(), "bad", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    sendto(other.get(), "good", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::string line = receiver.Line();
    EXPECT_NE(std::string::npos, line.find(" good")) << line;
    EXPECT_EQ(0, receiver.Wait());
}

TEST_F(SeccompDriverTest, NoReceiveCallReadsADatagramFromADeniedSource) {
    uint16_t bad_port, good_port;
    UniqueFd bad = UdpSocket(&bad_port), good = UdpSocket(&good_port);
    flt_rule in = MakeRule(kActionDeny, kProtoUdp, kDirIn, "no-in");
    in.from_port_lo = NetPort(bad_port);
    d.LoadRules({in, MakeRule(kActionAllow, kProtoAny, kDirAny, "rest")});
    struct Case {
        const char* port;  // "write": the port comes from a write, not a trapped call
        const char* call;
    };
    const Case cases[] = {{"0", "read"},     {"0", "readv"},    {"0", "recv"},
                          {"0", "recvfrom"}, {"0", "recvmmsg"}, {"write", "read"}};
    for (const auto& [bound, call] : cases) {
        auto probe = d.RunProbe({"udp-read", bound, call, "2"});
        uint16_t port = PortInLine(probe.Line(), "ok bound ");
        ASSERT_NE(0, port) << bound << " " << call;
        ASSERT_TRUE(SendText(bad.get(), "bad1", port));
        ASSERT_TRUE(SendText(good.get(), "good1", port));
        ASSERT_TRUE(SendText(bad.get(), "bad2", port));
        ASSERT_TRUE(SendText(good.get(), "good2", port));
        // The probe makes exactly two reads for the four datagrams sent. If "bad1" got through it
        // would use up one of them, and the set would hold "ok got bad1" in place of a good line.
        std::set<std::string> got = {probe.Line(), probe.Line()};
        EXPECT_EQ((std::set<std::string>{"ok got good1", "ok got good2"}), got)
            << bound << " " << call;
        EXPECT_EQ(0, probe.Wait()) << bound << " " << call;
    }
}

TEST_F(SeccompDriverTest, AReceiveFilterFollowsEachChangeOfTheRules) {
    uint16_t a_port, b_port;
    UniqueFd a = UdpSocket(&a_port), b = UdpSocket(&b_port);
    const flt_rule all = MakeRule(kActionAllow, kProtoAny, kDirAny, "all");
    d.LoadRules({all});
    // The count of 3 stands for a1, b1 and a3. One socket stays open through all three rule sets,
    // so each change has to reach a socket that already exists.
    auto probe = d.RunProbe({"udp-read", "0", "read", "3"});
    uint16_t port = PortInLine(probe.Line(), "ok bound ");
    ASSERT_NE(0, port);
    ASSERT_TRUE(SendText(a.get(), "a1", port));
    EXPECT_EQ("ok got a1", probe.Line());

    flt_rule no_a = MakeRule(kActionDeny, kProtoUdp, kDirIn, "no-a");
    no_a.from_port_lo = NetPort(a_port);
    d.LoadRules({no_a, all});
    ASSERT_TRUE(SendText(a.get(), "a2", port));
    ASSERT_TRUE(SendText(b.get(), "b1", port));
    // a2 was sent before b1, so it would be reported here if the new rule had not taken effect on
    // the open socket.
    EXPECT_EQ("ok got b1", probe.Line());

    d.LoadRules({all});
    ASSERT_TRUE(SendText(a.get(), "a3", port));
    // Getting a3 here also shows that a2 was dropped for good and not kept back until the rules
    // allowed it again.
    EXPECT_EQ("ok got a3", probe.Line());
    EXPECT_EQ(0, probe.Wait());
}

TEST_F(SeccompDriverTest, AConnectedSocketHearsItsPeerUnderRulesThatAllowOnlyTheWayOut) {
    uint16_t peer_port;
    UniqueFd peer = UdpSocket(&peer_port);
    // No rule allows the way in; the answer can only pass because it belongs to the exchange the
    // program began.
    d.LoadRules({MakeRule(kActionAllow, kProtoUdp, kDirOut, "out", peer_port)});
    auto probe = d.RunProbe({"udp-ask", "127.0.0.1", Port(peer_port)});
    char buf[8] = {};
    sockaddr_in from{};
    socklen_t len = sizeof from;
    pollfd p{peer.get(), POLLIN, 0};
    // A bounded wait of 20 s, so that a datagram that never arrives fails the test and does not
    // leave it stuck in recvfrom.
    ASSERT_EQ(1, poll(&p, 1, 20000));
    ASSERT_EQ(2,
              recvfrom(peer.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len));
    // The answer must leave from the same socket: a connected UDP socket receives only from the
    // address it is connected to.
    ASSERT_EQ(2, sendto(peer.get(), "r1", 2, 0, reinterpret_cast<sockaddr*>(&from), len));
    EXPECT_EQ("ok got r1", probe.Line());
    EXPECT_EQ(0, probe.Wait());
}

// Descriptors of the kinds the supervisor holds: sockets (duplicates of
// program sockets), pidfds and notification listeners; "fd -> target".
// Netlink sockets are left out: the monitor opens one for each of its dumps,
// on its own thread, for a moment. A descriptor is counted when it is there
// before and after the netlink list is read, so it was open while that list
// was made.
std::set<std::string> HeldDescriptors() {
    auto open = [] {
        std::set<std::string> fds;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            // A descriptor may be closed between the listing and this read. The error code form
            // then returns an empty path, which matches neither prefix, and nothing is thrown.
            std::string target = std::filesystem::read_symlink(e.path(), ec).string();
            if (target.rfind("socket:", 0) == 0 || target.rfind("anon_inode:", 0) == 0)
                fds.insert(e.path().filename().string() + " -> " + target);
        }
        return fds;
    };
    std::set<std::string> first = open();
    std::set<std::string> netlink;
    std::ifstream list("/proc/net/netlink");
    for (std::string line; std::getline(list, line);) {
        std::istringstream fields(line);
        std::string field, inode;
        // The inode is the last column, so overwriting it with each field leaves the right one.
        // The heading line adds a harmless name that no descriptor has.
        while (fields >> field)
            inode = field;
        netlink.insert("socket:[" + inode + "]");
    }
    std::set<std::string> held;
    for (const auto& fd : open()) {
        size_t socket = fd.find("-> socket:");
        // Adding 3 skips the arrow and its space: in "12 -> socket:[345]" the match is at 3, and
        // the text from 6 on is "socket:[345]", the form stored in the netlink set.
        bool transient = socket != std::string::npos && netlink.count(fd.substr(socket + 3)) != 0;
        if (first.count(fd) != 0 && !transient)
            held.insert(fd);
    }
    return held;
}

std::string Show(const std::set<std::string>& fds) {
    std::string all;
    for (const auto& fd : fds)
        all += fd + "\n";
    return all;
}

TEST_F(SeccompDriverTest, ManyProgramsWithHundredsOfHeldConnectsAllGetTheirAnswer) {
    constexpr int kPrograms = 20;
    constexpr int kThreads = 12;
    // This rule differs from the "web" rule of the first tests only in its name, yet here the
    // connects are held for an answer. Do not rename it as if the name were just a label.
    d.LoadRules({MakeRule(kActionAllow, kProtoTcp, kDirOut, "allowall")});
    // Taken once the driver is running but before the server and the programs exist, so the
    // baseline holds only what the daemon keeps open by itself.
    const std::set<std::string> fds_before = HeldDescriptors();
    {
        // The server and the programs live in this block so that their own descriptors are closed
        // before the comparison with the baseline at the end.
        LoopbackServer server;
        std::vector<Supervised> programs;
        for (int i = 0; i < kPrograms; ++i) {
            programs.push_back(
                d.RunProbe({"many", "127.0.0.1", Port(server.port()), std::to_string(kThreads)}));
        }
        // Every connect is held at once, then answered.
        int answered = 0;
        WaitUntil([&] {
            // Each try empties the list of waiting requests, since many of them can arrive between
            // two tries.
            while (auto r = d.GetRequest()) {
                EXPECT_EQ(STATUS_SUCCESS, d.SetAnswer(r->id, 1));
                ++answered;
                // Takes finished connections off the listener's queue while the burst is still
                // running, so that they do not pile up there.
                server.AcceptPending();
            }
            return answered >= kPrograms * kThreads;
        });
        // 20 programs with 12 threads make 240 requests, one for each thread's connect. An exact
        // match also rules out a request handed out again after its answer, and one for the
        // datagram each program sends first.
        EXPECT_EQ(kPrograms * kThreads, answered);
        for (auto& p : programs) {
            EXPECT_EQ("ok many " + std::to_string(kThreads), p.Line());
            EXPECT_EQ(0, p.Wait());
        }
        EXPECT_EQ(size_t{kPrograms * kThreads}, server.AcceptAtLeast(kPrograms * kThreads));
    }
    EXPECT_EQ(0u, d.provider.supervisor().CallsInProgress());
    // Every program ended: their listeners go once the supervisor has seen it.
    WaitUntil([&] { return d.provider.supervisor().ListenerCount() == 0; });
    EXPECT_EQ(0u, d.provider.supervisor().ListenerCount());
    // Every socket ended: its objects are gone and the daemon holds nothing of it.
    for (int i = 0; i < 3; ++i)
        d.provider.monitor().Poll();
    // The same sockets are tracked in three places: the provider's layer, its transport objects
    // and the driver's context table. Each has to be empty, because an entry left in one would not
    // show in the others.
    EXPECT_EQ(0u, d.provider.layer().Sockets().size());
    EXPECT_EQ(0u, d.provider.transport().object_count());
    EXPECT_EQ(0u, d.state.tables.contexts->size());
    // A program's descriptors go once the supervisor has seen it end; a
    // leaked one stays.
    EXPECT_TRUE(WaitUntil([&] { return HeldDescriptors() == fds_before; }))
        << "before:\n"
        << Show(fds_before) << "now:\n"
        << Show(HeldDescriptors());
}

}  // namespace
}  // namespace cv::seccomp::test
