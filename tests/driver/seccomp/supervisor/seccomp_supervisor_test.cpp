/*
 * Runs probe programs under a live supervisor and checks three views of the same call: what the
 * program is told, what the peer socket sees, and which events reach the policy. Most tests
 * install a rule that turns a SocketEvent into a verdict, start a probe, read its output lines in
 * the order it prints them, and then wait for its exit status. A rule that returns no verdict
 * leaves the call held until the test releases it or the program dies. The last tests look at the
 * launcher itself: its exit codes, and that it starts nothing when it is refused or finds no
 * daemon.
 */
#include "driver/seccomp/supervisor/seccomp_supervisor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/driver/seccomp/supervised_harness.h"
#include "tests/support/wait_until.h"

namespace cv::seccomp::test {
namespace {

std::string Port(uint16_t p) {
    return std::to_string(p);
}

class SeccompSupervisorTest : public ::testing::Test {
  protected:
    // gtest builds the fixture anew for each test, so rules and recorded events do not carry over
    // from one test to the next. Within one test the event list goes on growing.
    SupervisorHarness h;
};

// A connect in each mode of the probe, to a server, to a port without a
// listener and to a port the policy denies: the program gets the kernel's
// answer or the policy's, only an allowed one reaches the server, and the
// kernel's outcome of an allowed one is reported.
TEST_F(SeccompSupervisorTest, ConnectsInEachModeGetTheKernelsOrThePolicysAnswer) {
    LoopbackServer server, denied;
    // A port with no listener: bound, so that nobody else takes it.
    UniqueFd closed(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Port 0 lets the kernel pick a free port, and getsockname below reads back which one. As
    // listen is not called on this socket, a connect to the port is refused by the kernel itself.
    sockaddr_in a = LoopbackTo(0);
    socklen_t len = sizeof a;
    ASSERT_EQ(0, bind(closed.get(), reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, getsockname(closed.get(), reinterpret_cast<sockaddr*>(&a), &len));
    const uint16_t closed_port = ntohs(a.sin_port);
    h.policy().SetRule(
        [denied_port = htons(denied.port())](const SocketEvent& e) -> std::optional<Verdict> {
            // Both sides are in network byte order: the port was converted once in the capture,
            // and sin_port is compared as it stands.
            if (e.op == SocketOp::kConnect && e.remote.sin_port == denied_port)
                return Verdict::Deny(STATUS_REMOTE_NOT_LISTENING);
            return Verdict::Allow();
        });
    struct Case {
        const char* name;
        uint16_t port;
        const char* mode;
        bool may_pend;  // a non-blocking connect the kernel performs may answer EINPROGRESS first
        const char* answer;
        int exit;
        std::optional<NTSTATUS> reported;  // none: the kernel never saw the connect
    } cases[] = {
        {"allowed", server.port(), "block", false, "ok connected", 0, STATUS_SUCCESS},
        {"allowed, non-blocking", server.port(), "nonblock", true, "ok connected", 0,
         STATUS_SUCCESS},
        {"no listener", closed_port, "block", false, "err ECONNREFUSED", 1,
         STATUS_CONNECTION_REFUSED},
        {"no listener, non-blocking", closed_port, "nonblock", true, "err ECONNREFUSED", 1,
         STATUS_CONNECTION_REFUSED},
        {"denied", denied.port(), "block", false, "err ECONNREFUSED", 1, std::nullopt},
        {"denied, non-blocking", denied.port(), "nonblock", false, "err ECONNREFUSED", 1,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list holds the events of earlier cases too. This index marks where the events of
        // this case begin, both for the wait and for the loop below.
        size_t before = h.policy().Events().size();
        // Taken before the probe starts, so that the check at the end of the loop can ask for
        // exactly one connection more.
        size_t reached = server.AcceptPending();
        auto probe = h.RunProbe({"connect", "127.0.0.1", Port(c.port), c.mode});
        std::string line = probe.Line();
        // A non-blocking connect may finish at once or answer EINPROGRESS first. Both are
        // accepted; after a pending line the real outcome is the next line.
        if (c.may_pend && line == "pending EINPROGRESS")
            line = probe.Line();
        EXPECT_EQ(c.answer, line);
        EXPECT_EQ(c.exit, probe.Wait());
        // The report can come later than the program's answer, so it is awaited before the events
        // are copied. Denied cases have no report to wait for; the loop below fails if one turns
        // up.
        if (c.reported) {
            ASSERT_TRUE(h.policy().WaitReport(SocketOp::kConnected, before));
        }
        auto events = h.policy().Events();
        size_t decided = 0;
        for (auto e = events.begin() + static_cast<ptrdiff_t>(before); e != events.end(); ++e) {
            if (e->op == SocketOp::kConnect) {
                ++decided;
                // The event carries the port in network byte order, the table in host order.
                EXPECT_EQ(htons(c.port), e->remote.sin_port);
                EXPECT_EQ(IPPROTO_TCP, e->protocol);
                EXPECT_EQ(geteuid(), e->euid);
                EXPECT_NE(0u, e->socket);
            }
            if (e->op == SocketOp::kConnected) {
                // Must be an ASSERT: it leaves the test before the next line would dereference an
                // empty optional.
                ASSERT_TRUE(c.reported) << "a denied connect was performed";
                EXPECT_EQ(*c.reported, e->status);
            }
        }
        // One decision per connect, in the non-blocking modes too, where the program may see two
        // answers for the same call.
        EXPECT_EQ(1u, decided);
        if (c.port == server.port()) {
            EXPECT_EQ(reached + 1, server.AcceptAtLeast(reached + 1));
        }
    }
    // Checked once after all cases: neither denied mode opened a connection to this listener.
    EXPECT_EQ(0u, denied.AcceptPending());
}

// The probe connects the same socket twice. The first connect is decided by the policy; the second
// gets EISCONN, the kernel's answer for a connected socket, and must leave no further kConnect
// event. So two calls give a count of 1, whether or not the socket was bound beforehand.
TEST_F(SeccompSupervisorTest, ASecondConnectGetsTheKernelsAnswerWithoutADecision) {
    LoopbackServer server;
    for (const char* mode : {"unbound", "bound"}) {
        size_t before = h.policy().Events().size();
        auto probe = h.RunProbe({"connect-twice", "127.0.0.1", Port(server.port()), mode});
        EXPECT_EQ("ok connected", probe.Line()) << mode;
        EXPECT_EQ("err EISCONN", probe.Line()) << mode;
        EXPECT_EQ(0, probe.Wait());
        auto events = h.policy().Events();
        size_t decided = std::count_if(events.begin() + before, events.end(),
                                       [](const auto& e) { return e.op == SocketOp::kConnect; });
        EXPECT_EQ(1u, decided) << mode;
    }
}

// Returning no verdict holds the connect. The test then answers it from outside, once with a
// denial and once with permission, and the program must see the matching result.
TEST_F(SeccompSupervisorTest, HeldConnectBlocksUntilAnswered) {
    LoopbackServer server;
    h.policy().SetRule([](const SocketEvent& e) -> std::optional<Verdict> {
        if (e.op == SocketOp::kConnect)
            return std::nullopt;
        return Verdict::Allow();
    });
    auto denied = h.RunProbe({"connect", "127.0.0.1", Port(server.port())});
    // Without this wait the empty accept queue checked next would prove nothing, since the probe
    // might not have called connect yet.
    ASSERT_TRUE(h.policy().WaitHeld(1));
    EXPECT_EQ(0u, server.AcceptPending());
    h.policy().Release(Verdict::Deny(STATUS_REMOTE_NOT_LISTENING));
    EXPECT_EQ("err ECONNREFUSED", denied.Line());
    EXPECT_EQ(1, denied.Wait());

    auto allowed = h.RunProbe({"connect", "127.0.0.1", Port(server.port())});
    ASSERT_TRUE(h.policy().WaitHeld(1));
    h.policy().Release(Verdict::Allow());
    EXPECT_EQ("ok connected", allowed.Line());
    EXPECT_EQ(0, allowed.Wait());
    // Just one connection in total: the denied probe added none, before or after its release.
    EXPECT_EQ(1u, server.AcceptAtLeast(1));
}

// A held connect must not outlive its caller: when the program dies, the policy is told of the
// cancellation and the server sees no connection.
TEST_F(SeccompSupervisorTest, KillingTheProgramCancelsItsHeldConnect) {
    LoopbackServer server;
    h.policy().SetRule([](const SocketEvent& e) -> std::optional<Verdict> {
        if (e.op == SocketOp::kConnect)
            return std::nullopt;
        return Verdict::Allow();
    });
    auto probe = h.RunProbe({"connect", "127.0.0.1", Port(server.port())});
    // The kill has to hit a connect that is already held, otherwise there would be nothing to
    // cancel.
    ASSERT_TRUE(h.policy().WaitHeld(1));
    probe.KillProgram(SIGKILL);
    // Death by a signal shows as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(128 + SIGKILL, probe.Wait());
    EXPECT_TRUE(h.policy().WaitCancelled(1));
    EXPECT_EQ(0u, server.AcceptPending());
}

// The supervisor keeps the descriptor of a thread that made a call; once
// that thread has ended, its id taken by another process of the program
// names that process.
TEST_F(SeccompSupervisorTest, AThreadIdTakenOverByAnotherProcessIsServedAsThatProcess) {
    if (!IsRoot())
        GTEST_SKIP() << "needs root to choose a process id (ns_last_pid)";
    LoopbackServer server;
    auto probe = h.RunProbe({"tid-reuse", "127.0.0.1", Port(server.port())});
    std::string line = probe.Line();
    // rfind with position 0 is a prefix test. The prefix is 7 characters long, so "ok tid 1234"
    // leaves "1234" for the substr below.
    ASSERT_EQ(0u, line.rfind("ok tid ", 0)) << line;
    std::string tid = line.substr(7);
    line = probe.Line();
    if (line == "busy")
        GTEST_SKIP() << "other processes kept taking the id";
    EXPECT_EQ("ok connected in " + tid, line);
    EXPECT_EQ(0, probe.Wait());
    // Collects, in event order, the process id behind each connect made under the reused thread
    // id.
    std::vector<pid_t> connecting;
    for (const auto& e : h.policy().Events()) {
        if (e.op == SocketOp::kConnect && std::to_string(e.tid) == tid)
            connecting.push_back(e.pid);
    }
    ASSERT_EQ(2u, connecting.size());
    // The first connect came from a thread whose id differs from its process id. The second came
    // from a process whose own id is that number, so pid and tid agree. A stale descriptor would
    // show up here as the first process being named twice.
    EXPECT_NE(tid, std::to_string(connecting[0]));
    EXPECT_EQ(tid, std::to_string(connecting[1]));
}

TEST_F(SeccompSupervisorTest, DeniedIncomingConnectionNeverReachesAccept) {
    // The first caller is refused; the second one is handed to the program.
    h.policy().SetRule([n = 0](const SocketEvent& e) mutable -> std::optional<Verdict> {
        // The && evaluates n++ only for incoming connections, so other events, such as the listen,
        // do not use up the one refusal. The lambda is mutable because n lives inside it.
        if (e.op == SocketOp::kIncoming && n++ == 0)
            return Verdict::Deny(STATUS_CONNECTION_REFUSED);
        return Verdict::Allow();
    });
    auto probe = h.RunProbe({"accept", "0"});
    // The probe is given 0 as its port, so the number to dial has to come from its output.
    const uint16_t port = PortInLine(probe.Line(), "listening ");
    ASSERT_NE(0, port);
    auto dial = [&](const char* text) {
        UniqueFd c(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Expected to succeed for the refused caller as well: the kernel completes the handshake
        // before the verdict, and the refusal shows only at the next receive.
        EXPECT_EQ(0, connect(c.get(), reinterpret_cast<sockaddr*>(&a), sizeof a));
        // The refused one only waits for its reset (a send could take the error first).
        if (text != nullptr)
            send(c.get(), text, 3, MSG_NOSIGNAL);
        // The client's own port is returned because the probe names its peer by it, which tells
        // the two callers apart.
        sockaddr_in me{};
        socklen_t len = sizeof me;
        getsockname(c.get(), reinterpret_cast<sockaddr*>(&me), &len);
        // Moving the descriptor out keeps the connection open after the lambda returns.
        return std::make_pair(std::move(c), ntohs(me.sin_port));
    };
    auto [refused, refused_port] = dial(nullptr);
    char b;
    EXPECT_EQ(-1, recv(refused.get(), &b, 1, 0));  // the supervisor reset it
    EXPECT_EQ(ECONNRESET, errno);
    auto [taken, taken_port] = dial("two");
    EXPECT_EQ("ok from 127.0.0.1:" + std::to_string(taken_port) + " two", probe.Line());
    EXPECT_EQ(0, probe.Wait());
    ASSERT_TRUE(h.policy().WaitReport(SocketOp::kAccepted));
    bool listened = false;
    for (const auto& e : h.policy().Events()) {
        if (e.op == SocketOp::kListen) {
            listened = true;
            // The listen event must name the port actually bound, not the 0 the probe was started
            // with.
            EXPECT_EQ(htons(port), e.local.sin_port);
        }
    }
    EXPECT_TRUE(listened);
    (void)refused_port;
}

TEST_F(SeccompSupervisorTest, DeniedDatagramSendFails) {
    uint16_t port;
    UniqueFd sink = UdpSocket(&port);
    h.policy().SetRule([](const SocketEvent& e) -> std::optional<Verdict> {
        if (e.op == SocketOp::kSendDatagram)
            return Verdict::Deny(STATUS_INVALID_ADDRESS);
        return Verdict::Allow();
    });
    auto denied = h.RunProbe({"udp-send", "127.0.0.1", Port(port)});
    // The errno the program sees follows from the verdict's status: STATUS_INVALID_ADDRESS arrives
    // as EPERM.
    EXPECT_EQ("err EPERM", denied.Line());
    EXPECT_EQ(1, denied.Wait());
    char buf[8];
    // Looked at after the probe has exited, so its send is over by now.
    EXPECT_EQ(-1, recv(sink.get(), buf, sizeof buf, 0));

    // With the rule removed the same send goes through, which shows that the verdict alone stopped
    // the first one.
    h.policy().SetRule(nullptr);
    auto allowed = h.RunProbe({"udp-send", "127.0.0.1", Port(port)});
    EXPECT_EQ("ok sent", allowed.Line());
    EXPECT_EQ(0, allowed.Wait());
    EXPECT_EQ(4, recv(sink.get(), buf, sizeof buf, 0));
}

// A datagram from a denied source and then one from an allowed source, to
// each receive call of the probe: the denied one never arrives.
struct DeniedSourceCase {
    const char* name;
    const char* mode;      // the probe's receive
    const char* bound;     // its line before the port it bound
    const char* got;       // its line before the allowed source's port
    const char* got_tail;  // and after it
    bool whole;            // the line is no more than that (else it may go on)
};

class DeniedSourceReceive : public SeccompSupervisorTest,
                            public ::testing::WithParamInterface<DeniedSourceCase> {};

// Runs once per DeniedSourceCase, with the same rule and the same two datagrams; only the probe's
// way of receiving differs.
TEST_P(DeniedSourceReceive, DatagramFromADeniedSourceIsNeverDelivered) {
    const DeniedSourceCase& c = GetParam();
    uint16_t bad_port, good_port;
    UniqueFd bad = UdpSocket(&bad_port), good = UdpSocket(&good_port);
    h.policy().SetRule([bad_port](const SocketEvent& e) -> std::optional<Verdict> {
        if (e.op == SocketOp::kReceiveDatagram && e.remote.sin_port == htons(bad_port))
            return Verdict::Deny(STATUS_ACCESS_DENIED);
        return Verdict::Allow();
    });
    auto probe = h.RunProbe({c.mode, "0"});
    const uint16_t port = PortInLine(probe.Line(), c.bound);
    ASSERT_NE(0, port);
    sockaddr_in to = LoopbackTo(port);
    // The denied datagram goes first. A filter that merely delayed it, or judged the wrong one,
    // would show in the first line the probe prints about a receive.
    sendto(bad.get(), "bad", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    sendto(good.get(), "good", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    const std::string line = probe.Line();
    const std::string got = c.got + std::to_string(good_port) + c.got_tail;
    if (c.whole)
        EXPECT_EQ(got, line);
    else
        EXPECT_EQ(0u, line.find(got)) << line;
    // Needed for the prefix case, where the rest of the line is otherwise unchecked.
    EXPECT_EQ(std::string::npos, line.find("bad")) << line;
    EXPECT_EQ(0, probe.Wait());
}

INSTANTIATE_TEST_SUITE_P(Receives, DeniedSourceReceive,
                         ::testing::Values(DeniedSourceCase{"recvfrom", "udp-recv", "bound ",
                                                            "ok from 127.0.0.1:", " good", true},
                                           // recvmmsg: the allowed one may come alone or with more.
                                           DeniedSourceCase{"recvmmsg", "udp-recvmmsg", "ok bound ",
                                                            "ok got 1 good@", "", false}),
                         [](const ::testing::TestParamInfo<DeniedSourceCase>& info) {
                             // Becomes the end of the test's name, so the names must differ and
                             // may use only letters, digits and underscores.
                             return info.param.name;
                         });

// The peer sends six bytes in two halves, and the probe must report them as one result. A receive
// that returned after the first half would print "abc" alone.
TEST_F(SeccompSupervisorTest, StreamReceiveWithWaitAllReturnsTheWholeBuffer) {
    LoopbackServer server;
    auto probe = h.RunProbe({"recvall", "127.0.0.1", Port(server.port()), "6"});
    sockaddr_in program{};
    UniqueFd peer(server.AcceptOne(&program));
    ASSERT_TRUE(peer);
    ASSERT_EQ(3, send(peer.get(), "abc", 3, MSG_NOSIGNAL));
    // The first part is read before the second comes: the receive that
    // must wait for the rest.
    ASSERT_TRUE(cv::test::WaitUntil([&] {
        for (const auto& s : cv::test::TcpSockets()) {
            // Picks the program's end of the connection; the server's end has the same two ports
            // swapped. No unread bytes there means that "abc" has already been taken from the
            // kernel.
            if (s.local_port == ntohs(program.sin_port) && s.remote_port == server.port())
                return s.state == cv::test::TcpSocketEntry::kEstablished && s.unread == 0;
        }
        return false;
    }));
    ASSERT_EQ(3, send(peer.get(), "def", 3, MSG_NOSIGNAL));
    EXPECT_EQ("ok got abcdef", probe.Line());
    EXPECT_EQ(0, probe.Wait());
}

// One call carries a datagram to the open port and then one to the denied port. As with sendmmsg
// itself, a failure after the first message gives the count sent so far, hence "ok sent 1" and not
// an error.
TEST_F(SeccompSupervisorTest, SendMmsgStopsAtTheFirstDeniedDatagram) {
    uint16_t open_port, closed_port;
    UniqueFd open_sink = UdpSocket(&open_port), closed_sink = UdpSocket(&closed_port);
    h.policy().SetRule([closed_port](const SocketEvent& e) -> std::optional<Verdict> {
        if (e.op == SocketOp::kSendDatagram && e.remote.sin_port == htons(closed_port))
            return Verdict::Deny(STATUS_INVALID_ADDRESS);
        return Verdict::Allow();
    });
    auto probe = h.RunProbe({"udp-mmsg", "127.0.0.1", Port(open_port), Port(closed_port)});
    EXPECT_EQ("ok sent 1", probe.Line());
    EXPECT_EQ(0, probe.Wait());
    char b;
    // The buffer holds one byte, so the 1 shows that a datagram came and says nothing about its
    // length.
    EXPECT_EQ(1, recv(open_sink.get(), &b, 1, 0));
    EXPECT_EQ(-1, recv(closed_sink.get(), &b, 1, 0));
}

// No rule is installed here, so the refusals do not hang on a verdict. The exact errno matters as
// much as the failure, since it is what the program acts on.
TEST_F(SeccompSupervisorTest, FilterRefusesWhatWouldGoAroundIt) {
    struct Case {
        const char* command;
        const char* expected;
    };
    const Case cases[] = {
        {"io_uring", "err ENOSYS"},
        {"int80", "err ENOSYS"},  // a 32-bit system call
        {"x32", "err ENOSYS"},
        {"new-listener", "err EBUSY"},
        {"inet6", "err EAFNOSUPPORT"},
        {"detach-filter", "err EPERM"},  // a UDP socket's receive filter is the supervisor's
    };
    for (const auto& c : cases) {
        auto probe = h.RunProbe({c.command});
        EXPECT_EQ(c.expected, probe.Line()) << c.command;
        EXPECT_EQ(1, probe.Wait()) << c.command;
    }
}

// While one thread connects, another changes the address in memory. The verdict applies to the
// address the rule was shown, so the connection must go to that address whatever the memory holds
// afterwards.
TEST_F(SeccompSupervisorTest, RewritingTheAddressFromAnotherThreadCannotReachADeniedPort) {
    LoopbackServer allowed, denied;
    uint16_t denied_port = htons(denied.port());
    h.policy().SetRule([denied_port](const SocketEvent& e) -> std::optional<Verdict> {
        if (e.op == SocketOp::kConnect && e.remote.sin_port == denied_port) {
            return Verdict::Deny(STATUS_REMOTE_NOT_LISTENING);
        }
        return Verdict::Allow();
    });
    auto probe =
        h.RunProbe({"race", "127.0.0.1", Port(allowed.port()), Port(denied.port()), "300"});
    EXPECT_EQ("ok denied-reached 0", probe.Line());
    EXPECT_EQ(0, probe.Wait());
    // Checks the probe's own count from the server's side.
    EXPECT_EQ(0u, denied.AcceptPending());
    // At least one connect must have succeeded, or reaching the denied port zero times would prove
    // nothing.
    EXPECT_GT(allowed.AcceptAtLeast(1), 0u);
}

TEST_F(SeccompSupervisorTest, TrappedCallsFailClosedOnceTheSupervisorIsGone) {
    LoopbackServer server;
    cv::test::TempDir dir;
    std::string go = dir.File("go");
    auto probe = h.RunProbe({"connect-after", go, "127.0.0.1", Port(server.port())});
    // The supervisor must already hold the program's listener when it stops. The result of the
    // wait is not used because the ASSERT below checks the same thing more strictly.
    cv::test::WaitUntil([&] { return h.supervisor().ListenerCount() > 0; });
    ASSERT_EQ(1u, h.supervisor().ListenerCount());
    // Stopping comes before the go file is written: the probe connects only after that file
    // appears, so its call finds no supervisor.
    h.StopSupervisor();
    dir.Write("go", "");
    // This is the kernel's answer to a call passed to user space when nobody holds the listener
    // any more. The call is not performed.
    EXPECT_EQ("err ENOSYS", probe.Line());
    EXPECT_EQ(1, probe.Wait());
    EXPECT_EQ(0u, server.AcceptPending());
}

TEST_F(SeccompSupervisorTest, CvRunRefusedByThePeerCheckDoesNotRunTheProgram) {
    // Has to be set before the launcher connects, as the check is made on its connection.
    h.SetPeerCheck([](int) { return false; });
    cv::test::TempDir dir;
    std::string mark = dir.File("ran");
    auto probe = h.RunProbe({"touch", mark});
    // 125 is the launcher's own exit code here; the missing mark file confirms that the probe did
    // not run.
    EXPECT_EQ(125, probe.Wait());
    EXPECT_NE(0, access(mark.c_str(), F_OK));
}

TEST(CvRun, WithoutTheDaemonSaysSoAndDoesNotRunTheProgram) {
    cv::test::TempDir dir;
    std::string mark = dir.File("ran");
    SupervisorHarness h;  // only for the paths
    // Points the launcher at a directory without a daemon and sends its messages to a file, where
    // they can be searched below.
    std::string cmd = "CV_DRIVER_DIR=" + dir.path() + " " + SupervisorHarness::CvRunPath() + " " +
                      SupervisorHarness::ProbePath() + " touch " + mark + " 2>" + dir.File("err");
    int rc = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code: an exit with 125 comes back as 125 *
    // 256 = 32000 and has to be unpacked.
    EXPECT_EQ(125, WEXITSTATUS(rc));
    EXPECT_NE(0, access(mark.c_str(), F_OK));
    EXPECT_NE(std::string::npos, dir.Read("err").find("not running"));
}

TEST_F(SeccompSupervisorTest, CvRunExitsWithTheProgramsStatus) {
    auto ok = h.Run({"/bin/sh", "-c", "exit 7"});
    EXPECT_EQ(7, ok.Wait());
    auto killed = h.Run({"/bin/sh", "-c", "kill -TERM $$"});
    // SIGTERM is 15, so the launcher exits with 143, as a shell would report it.
    EXPECT_EQ(128 + SIGTERM, killed.Wait());
}

}  // namespace
}  // namespace cv::seccomp::test
