// Ways around the supervisor that real programs under cv_run try: each is
// decided by the driver's rules, or refused.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/object_names.h"
#include "driver/seccomp/launcher/program_launcher.h"
#include "driver/seccomp/listener/attach_channel.h"
#include "driver/seccomp/listener/fd_passing.h"

#include "tests/driver/seccomp/provider_driver.h"
#include "tests/support/child_process.h"
#include "tests/support/network_environment.h"
#include "tests/support/temp_dir.h"

namespace cv::seccomp::test {
namespace {

class SeccompBypassTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only root is held to a private network namespace; other users run in the one they have.
        // A fatal failure here keeps the test body from running.
        if (geteuid() == 0) {
            ASSERT_TRUE(cv::test::PrivateNetwork::entered) << "cannot make a network namespace";
        }
        ASSERT_TRUE(d.started) << std::hex << d.start_status;
    }
    Supervised Run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{SupervisorHarness::CvRunPath(), ProbePath()};
        argv.insert(argv.end(), args.begin(), args.end());
        return Spawn(argv, "CV_DRIVER_DIR=" + d.dir.path());
    }
    static std::string ProbePath() {
        std::string path = SupervisorHarness::ProbePath();
        // Swaps the last path component: /out/seccomp_probe would become /out/bypass_probe, so
        // both programs have to be in the same directory.
        return path.substr(0, path.rfind('/')) + "/bypass_probe";
    }
    // The first record of a datagram sent out.
    bool SentRecord(flt_event* e) {
        return d.WaitRecord(
            [](const flt_event& r) { return r.type == kEventDatagram && r.direction == kDirOut; },
            e);
    }
    ProviderDriver d;
};

flt_rule ToAddress(flt_rule r, const char* ip) {
    // inet_addr already returns network byte order. The full mask narrows the rule to this single
    // host, and the caller's rule stays unchanged because r is a copy.
    r.to_addr = inet_addr(ip);
    r.to_mask = 0xFFFFFFFF;
    return r;
}

TEST_F(SeccompBypassTest, AMultipathTcpConnectIsDecidedAsTcp) {
    LoopbackServer server;
    // The deny rule names plain TCP and the server's port, while the second rule allows everything
    // else. A multipath connect not classed as TCP would therefore match only the allow rule.
    d.LoadRules({MakeRule(kActionDeny, kProtoTcp, kDirOut, "block", server.port()),
                 MakeRule(kActionAllow, kProtoAny, kDirAny, "rest")});
    auto probe = Run({"mptcp", "127.0.0.1", std::to_string(server.port())});
    EXPECT_EQ("err ECONNREFUSED", probe.Line());
    probe.Wait();
    // No connection is waiting at the server, so the refusal took effect before a handshake could
    // complete.
    EXPECT_EQ(0u, server.AcceptPending());
    flt_event e;
    ASSERT_TRUE(d.WaitRecord([](const flt_event& r) { return r.type == kEventConnect; }, &e));
    // Multipath TCP has its own protocol number, 262, yet the record carries TCP's 6. The unary
    // plus passes a copy of the field, as EXPECT_EQ takes its arguments by reference.
    EXPECT_EQ(+e.protocol, 6u);
    EXPECT_EQ(+e.decision, kDecisionDenied);
    EXPECT_STREQ(e.rule_name, "block");
}

TEST_F(SeccompBypassTest, ARawUdpSendIsDecidedByThePortAndTheHeaderOfItsPacket) {
    if (geteuid() != 0)
        GTEST_SKIP() << "raw sockets need root";
    uint16_t port;
    UniqueFd sink = UdpSocket(&port);
    struct Case {
        std::vector<std::string> args;
        flt_rule deny;
        uint32_t to;  // the destination the record names
    } cases[] = {
        // The port is in the UDP header the program writes.
        {{"raw-udp", "127.0.0.1", std::to_string(port)},
         MakeRule(kActionDeny, kProtoAny, kDirOut, "no-port", port),
         inet_addr("127.0.0.1")},
        // The call names an allowed address, the header the denied one.
        {{"raw-udp", "127.0.0.2", std::to_string(port), "127.0.0.1"},
         ToAddress(MakeRule(kActionDeny, kProtoAny, kDirOut, "no-host"), "127.0.0.2"),
         inet_addr("127.0.0.2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deny.name);
        d.LoadRules({c.deny, MakeRule(kActionAllow, kProtoAny, kDirAny, "rest")});
        // WaitRecord also looks at old records, so the count taken here serves to show that this
        // case added at least one.
        size_t before = d.Records().size();
        auto probe = Run(c.args);
        EXPECT_EQ("err EPERM", probe.Line());
        probe.Wait();
        char buf[8];
        // Nothing reached the bound port, so the send was stopped and not merely reported as
        // failed.
        EXPECT_EQ(-1, recv(sink.get(), buf, sizeof buf, 0));
        flt_event e{};
        ASSERT_TRUE(d.WaitRecord(
            [&](const flt_event& r) {
                // The rule name differs between the cases, which keeps the second from matching
                // the denial recorded for the first.
                return r.type == kEventDatagram && r.decision == kDecisionDenied &&
                       std::string(r.rule_name) == c.deny.name;
            },
            &e));
        EXPECT_GT(d.Records().size(), before);
        // Recorded as 0 and not as UDP's 17, although the packet carries a UDP header; the
        // destination port is still filled in.
        EXPECT_EQ(+e.protocol, 0u);
        EXPECT_EQ(+e.dst.addr, c.to);
        EXPECT_EQ(+e.dst.port, NetPort(port));
    }
}

TEST_F(SeccompBypassTest, APacketSocketIsDecidedAsTheRawTransport) {
    if (geteuid() != 0)
        GTEST_SKIP() << "packet sockets need root";
    uint16_t port;
    UniqueFd sink = UdpSocket(&port);
    for (const char* kind : {"dgram", "raw"}) {
        SCOPED_TRACE(kind);
        // The rule covers both directions, so the direction checked below comes from the send and
        // not from the rule.
        d.LoadRules({MakeRule(kActionDeny, kProtoAny, kDirAny, "none")});
        auto denied = Run({"packet", kind, "127.0.0.1", std::to_string(port)});
        EXPECT_EQ("err EPERM", denied.Line());
        denied.Wait();
        char buf[8];
        EXPECT_EQ(-1, recv(sink.get(), buf, sizeof buf, 0));
        flt_event e{};
        ASSERT_TRUE(d.WaitRecord(
            [](const flt_event& r) {
                return r.decision == kDecisionDenied && std::string(r.rule_name) == "none";
            },
            &e));
        EXPECT_EQ(+e.protocol, 0u);
        EXPECT_EQ(+e.direction, kDirOut);

        // Replaces the deny rule. The one rule now loaded is for outgoing kProtoIp, the class
        // under which the packet send has to be allowed.
        d.LoadRules({MakeRule(kActionAllow, kProtoIp, kDirOut, "ip")});
        auto allowed = Run({"packet", kind, "127.0.0.1", std::to_string(port)});
        EXPECT_EQ("ok sent", allowed.Line());
        allowed.Wait();
    }
}

TEST_F(SeccompBypassTest, AProgramReachesIntoItsOwnChildrenAndIntoNoUnsupervisedProcess) {
    // The targets are seen from the probe: its parent is cv_run, the number is this test process,
    // and the child is one of its own. The first two are outside supervision.
    struct Case {
        std::string target;
        const char* outcome;
    } cases[] = {
        {"parent", "refused"},  // cv_run
        {std::to_string(getpid()), "refused"},
        {"child", "reached"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        auto probe = Run({"reach", c.target});
        // The probe's lines are read one at a time, so this list has to follow the order in which
        // it prints them. For the parent the first line is "trace refused".
        for (const char* what : {"trace", "read", "write", "take", "mem"})
            EXPECT_EQ(std::string(what) + " " + c.outcome, probe.Line());
        // The probe exits with 0 in the refused cases too, so a refusal shows only in its lines.
        EXPECT_EQ(0, probe.Wait());
    }
}

// Another user listens first where cv_run looks for the daemon.
TEST(AttachSocketOwner, AServerOfAnotherUserGetsNoListenerAndTheProgramDoesNotStart) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    cv::test::TempDir dir;
    UniqueFd server(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = dir.File(kAttachSocketName);
    // addr was zeroed, and copying at most one byte less than the field leaves the path
    // terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(0, bind(server.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    // The credentials a client sees are those of the listen.
    auto listen_as = cv::test::ChildProcess::Fork([&] {
        // Groups go first and the uid last, because after setuid the process may no longer change
        // the others. Exit codes 10 and 11 tell a failed identity change from a failed listen.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            return 10;
        // The socket is shared across the fork, so it goes on listening in the parent after the
        // child has exited.
        return listen(server.get(), 4) == 0 ? 0 : 11;
    });
    ASSERT_EQ(0, listen_as.Wait());
    // The probe is told to touch this file, so its absence at the end shows that the program never
    // ran.
    std::string mark = dir.File("ran");
    auto probe =
        Spawn({SupervisorHarness::CvRunPath(), SupervisorHarness::ProbePath(), "touch", mark},
              "CV_DRIVER_DIR=" + dir.path());
    // Blocks until cv_run connects. A connection the client has already closed can still be
    // accepted from the queue, so a client that leaves early does not make this fail.
    UniqueFd conn(accept4(server.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(conn);
    SendAttachStatus(conn.get(), STATUS_SUCCESS);  // a client that checks has left
    uint8_t body[8];
    UniqueFd listener;
    // Returns once eight bytes have come or the peer has closed. In both cases no descriptor may
    // have come along.
    FdMessage got = ReceiveWithFd(conn.get(), body, sizeof body, MSG_WAITALL, &listener);
    EXPECT_EQ(0, got.fds) << "the program's listener went to another user";
    EXPECT_EQ(kLaunchFailed, probe.Wait());
    EXPECT_NE(0, access(mark.c_str(), F_OK)) << "the program ran";
}

}  // namespace
}  // namespace cv::seccomp::test
