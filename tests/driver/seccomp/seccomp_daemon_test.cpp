// The real daemon with its packet hook (root, in a network namespace of the
// test's own): the outgoing segments of a supervised program's established
// connection are those of a tracked connection and pass without a record;
// an unsupervised client's are logged. (Packets to 127.0.0.1 are never checked, so the
// servers are reached at 127.0.0.2.)
//
//   test process (own network namespace, lo up), servers on 0.0.0.0
//     ├── cv_fltdvr                  NFQUEUE hook on INPUT/OUTPUT
//     ├── cv_run probe connect ──► 127.0.0.2:tracked    (connection table)
//     └── the test's own client ──► 127.0.0.2:untracked
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/flt_records.h"
#include "common/ioctl_codes.h"
#include "common/object_names.h"
#include "platform/driver_device.h"
#include "tests/driver/host/daemon_process.h"
#include "tests/driver/host/driver_client.h"
#include "tests/driver/seccomp/provider_driver.h"
#include "tests/driver/seccomp/supervised_harness.h"
#include "tests/support/network_environment.h"
#include "tests/support/wait_until.h"

namespace cv::seccomp::test {
namespace {

using cv::test::PrivateNetwork;
using cv::test::WaitUntil;

// Names every process that asks and keeps the other records.
class Session {
  public:
    // thread_ is declared last, so the lock, the stop flag and the record list exist before Run
    // starts using them. The device must outlive the session.
    explicit Session(DriverDevice& dev) : dev_(dev), thread_([this] { Run(); }) {}
    ~Session() {
        stop_ = true;
        thread_.join();
    }
    // Returns a copy taken under the lock, so a test can go through it while the thread keeps
    // adding records.
    std::vector<flt_event> Records() {
        std::lock_guard g(lock_);
        return records_;
    }

  private:
    void Run() {
        while (!stop_.load()) {
            auto reply = dev_.Control(IOCTL_CMD_GET_EVENTS, {}, kEventsBufferSize);
            // A failed call and an empty queue are treated alike: the thread sleeps 2 ms and asks
            // again, which keeps it from spinning.
            if (!reply || reply->status != STATUS_SUCCESS || reply->output.empty()) {
                usleep(2000);
                continue;
            }
            // A record is read only if a whole one fits in what is left of the reply.
            for (size_t off = 0; off + sizeof(flt_event) <= reply->output.size();) {
                flt_event e;
                std::memcpy(&e, reply->output.data() + off, sizeof e);
                // A size smaller than the struct ends the walk. A size of zero, for instance,
                // would otherwise keep off in place and loop forever.
                if (e.size < sizeof(flt_event))
                    break;
                off += e.size;
                if (e.type == kEventNameRequest) {
                    // Naming is done without lock_, so a slow device call does not hold up
                    // Records().
                    Name(e.pid);
                } else {
                    std::lock_guard g(lock_);
                    records_.push_back(e);
                }
            }
        }
    }
    void Name(int32_t pid) {
        char link[64], path[4096] = {};
        std::snprintf(link, sizeof link, "/proc/%d/exe", pid);
        ssize_t n = readlink(link, path, sizeof path - 1);
        std::string image = n > 0 ? std::string(path, static_cast<size_t>(n)) : "System";
        // The request is the 4-byte pid followed by the path and its terminator: a path of 6
        // characters makes 4 + 6 + 1 = 11 bytes.
        std::vector<uint8_t> in(4 + image.size() + 1);
        uint32_t p = static_cast<uint32_t>(pid);
        std::memcpy(in.data(), &p, 4);
        std::memcpy(in.data() + 4, image.c_str(), image.size() + 1);
        dev_.Control(IOCTL_CMD_SET_PROCESS_NAME, in, 0);
    }

    DriverDevice& dev_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<flt_event> records_;
    std::thread thread_;
};

// Records (decision 3) of outgoing data and FIN segments towards port. The
// handshake of a supervised connect is logged too: its local port is the
// kernel's choice at the connect itself, known to the connection entry only
// once the connect has completed.
size_t OutgoingRecordsTo(const std::vector<flt_event>& records, uint16_t port) {
    // A data segment usually carries PSH with ACK (0x18) and a closing one carries FIN. A bare SYN
    // (0x02) or ACK (0x10) has neither bit, so handshakes and plain acknowledgements are not
    // counted.
    constexpr uint8_t kFin = 0x01, kPsh = 0x08;
    size_t n = 0;
    for (const auto& e : records) {
        uint16_t dst = e.dst.port;
        uint32_t type = e.type, decision = e.decision;
        int32_t direction = e.direction;
        uint8_t flags = e.tcp_flags;
        n += type == kEventPacket && decision == kDecisionPassed && direction == kDirOut &&
             dst == htons(port) && (flags & (kFin | kPsh)) != 0;
    }
    return n;
}

// The daemon in the test's namespace (shared, so that its packet hook sees
// the supervised programs' loopback traffic) with its control device open.
class SeccompDaemon : public ::testing::Test {
  protected:
    // hook: also waits for the packet hook.
    void Start(bool hook) {
        daemon.emplace(dir.path(), /*shared_netns=*/true);
        ASSERT_TRUE(daemon->ready()) << daemon->Log();
        control = DriverDevice::Open(kControlDeviceName, nullptr, dir.path());
        ASSERT_TRUE(control);
        if (hook) {
            ASSERT_TRUE(daemon->WaitForLine("packet hook installed")) << daemon->Log();
        }
    }

    cv::test::TempDir dir;
    std::optional<cv::test::DaemonProcess> daemon;
    std::unique_ptr<DriverDevice> control;
};

TEST_F(SeccompDaemon, SegmentsOfASupervisedConnectionPassWithoutARecord) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for the packet hook";
    ASSERT_TRUE(PrivateNetwork::entered) << "cannot make a network namespace";
    ASSERT_NO_FATAL_FAILURE(Start(/*hook=*/true));
    Session session(*control);
    // Listeners on 0.0.0.0 that never accept: the handshake completes all the same.
    LoopbackServer tracked(LoopbackServer::Mode::kByTest, "0.0.0.0");
    LoopbackServer untracked(LoopbackServer::Mode::kByTest, "0.0.0.0");

    auto client = Spawn({SupervisorHarness::CvRunPath(), SupervisorHarness::ProbePath(), "connect",
                         "127.0.0.2", std::to_string(tracked.port())},
                        "CV_DRIVER_DIR=" + dir.path());
    EXPECT_EQ("ok connected", client.Line());
    EXPECT_EQ(0, client.Wait());
    {
        UniqueFd c(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(untracked.port());
        a.sin_addr.s_addr = inet_addr("127.0.0.2");
        ASSERT_EQ(0, connect(c.get(), reinterpret_cast<sockaddr*>(&a), sizeof a));
        send(c.get(), "hi", 2, MSG_NOSIGNAL);
    }
    // The queue keeps its order: once the untracked client's packets are
    // recorded, any record of the supervised client's would be there too.
    WaitUntil([&] { return OutgoingRecordsTo(session.Records(), untracked.port()) > 0; });
    auto records = session.Records();
    EXPECT_GT(OutgoingRecordsTo(records, untracked.port()), 0u) << "the untracked client";
    EXPECT_EQ(0u, OutgoingRecordsTo(records, tracked.port())) << "the supervised client";
}

// Chain 0 as a session loads it: cleared, filled, activated.
TEST_F(SeccompDaemon, AProgramReadingUdpWithReadGetsWhatTheRulesOfTheSessionAllow) {
    if (geteuid() == 0) {
        ASSERT_TRUE(PrivateNetwork::entered) << "cannot make a network namespace";
    }
    ASSERT_NO_FATAL_FAILURE(Start(/*hook=*/false));
    Session session(*control);
    uint16_t a_port, b_port;
    UniqueFd a = UdpSocket(&a_port), b = UdpSocket(&b_port);
    const flt_rule all = MakeRule(kActionAllow, kProtoAny, kDirAny, "all");
    flt_rule no_a = MakeRule(kActionDeny, kProtoUdp, kDirIn, "no-a");
    no_a.from_port_lo = NetPort(a_port);
    ASSERT_TRUE(cv::test::LoadRules(*control, {no_a, all}));

    auto probe = Spawn({SupervisorHarness::CvRunPath(), SupervisorHarness::ProbePath(), "udp-read",
                        "0", "read", "2"},
                       "CV_DRIVER_DIR=" + dir.path());
    uint16_t port = PortInLine(probe.Line(), "ok bound ");
    ASSERT_NE(0, port);
    ASSERT_TRUE(SendText(a.get(), "a1", port));
    ASSERT_TRUE(SendText(b.get(), "b1", port));
    EXPECT_EQ("ok got b1", probe.Line());
    // The activation is answered once the filters follow the new rules.
    ASSERT_TRUE(cv::test::LoadRules(*control, {all}));
    ASSERT_TRUE(SendText(a.get(), "a2", port));
    EXPECT_EQ("ok got a2", probe.Line());
    EXPECT_EQ(0, probe.Wait());
}

// Packet counts of the rules of the hook's chain, by a word of each rule.
uint64_t RulePackets(const std::string& chain, const std::string& word) {
    // -x prints exact counts in place of rounded ones such as 12K, -n avoids name lookups and -w
    // waits for the table lock. The packet count is the first column of a rule line, where
    // strtoull reads it.
    std::string cmd = "iptables -w -t filter -nvxL " + chain + " 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    // If the listing cannot be started, the result is zero, the same as for no matching rule.
    if (!f)
        return 0;
    char line[512];
    uint64_t packets = 0;
    while (fgets(line, sizeof line, f)) {
        if (std::strstr(line, word.c_str()))
            packets += std::strtoull(line, nullptr, 10);
    }
    pclose(f);
    return packets;
}

// A TCP segment of 10 bytes (a truncated header) of the flow from -> to.
void SendTruncatedSegment(const sockaddr_in& from, const sockaddr_in& to) {
    // With IPPROTO_RAW the caller supplies the IP header itself, which is what allows a segment
    // that no TCP socket would send. Such a socket needs root.
    UniqueFd raw(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW));
    ASSERT_TRUE(raw);
    // 20 bytes of IP header and 10 of TCP, where a full TCP header needs at least 20.
    uint8_t p[30] = {};
    // 0x45 is IPv4 with a header of five 32-bit words. Next come the low byte of the total length
    // (30), the time to live and the protocol, and the kernel fills in the checksum.
    p[0] = 0x45;
    p[3] = sizeof p;
    p[8] = 64;
    p[9] = IPPROTO_TCP;
    std::memcpy(p + 12, &from.sin_addr, 4);
    std::memcpy(p + 16, &to.sin_addr, 4);
    // The ports are the first four bytes of a TCP header, so even a cut segment still names its
    // flow. They are in network order already and are copied as they are.
    std::memcpy(p + 20, &from.sin_port, 2);
    std::memcpy(p + 22, &to.sin_port, 2);
    ASSERT_EQ(static_cast<ssize_t>(sizeof p),
              sendto(raw.get(), p, sizeof p, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to));
}

TEST_F(SeccompDaemon, ASeenFlowPassesBeforeTheQueueWhileABrokenSegmentOfItStillReachesTheCheck) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for the packet hook";
    ASSERT_TRUE(PrivateNetwork::entered) << "cannot make a network namespace";
    ASSERT_NO_FATAL_FAILURE(Start(/*hook=*/true));
    std::string log = daemon->Log();
    size_t at = log.find("chain ");
    ASSERT_NE(at, std::string::npos);
    std::string chain = log.substr(at + 6, log.find_first_of(",\n", at) - at - 6);
    Session session(*control);

    LoopbackServer listener(LoopbackServer::Mode::kByTest, "0.0.0.0");
    ASSERT_TRUE(listener.ready());
    const sockaddr_in server = cv::test::SocketAddress(listener.port(), "127.0.0.2");
    auto client = Spawn({SupervisorHarness::CvRunPath(), SupervisorHarness::ProbePath(),
                         "connect-wait", "127.0.0.2", std::to_string(ntohs(server.sin_port))},
                        "CV_DRIVER_DIR=" + dir.path());
    EXPECT_EQ("ok connected", client.Line());
    sockaddr_in peer{};
    UniqueFd conn(listener.AcceptOne(&peer));
    ASSERT_TRUE(conn);
    char hi[2];
    ASSERT_EQ(2, recv(conn.get(), hi, 2, MSG_WAITALL));
    // Replies on the established, tracked connection (and the client's
    // acknowledgements) pass by its mark.
    int one = 1;
    setsockopt(conn.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(1, send(conn.get(), "x", 1, MSG_NOSIGNAL));
    WaitUntil([&] { return RulePackets(chain, "connmark") >= 10; });
    EXPECT_GE(RulePackets(chain, "connmark"), 10u) << "the seen flow's segments were queued";

    const uint64_t queued = RulePackets(chain, "NFQUEUE");
    SendTruncatedSegment(peer, server);  // towards 127.0.0.2: checked
    WaitUntil([&] { return RulePackets(chain, "NFQUEUE") > queued; });
    EXPECT_GT(RulePackets(chain, "NFQUEUE"), queued) << "the broken segment passed unchecked";
    conn.reset();
    EXPECT_EQ(0, client.Wait());
}

std::optional<flt_request> WaitRequest(DriverDevice& dev) {
    std::optional<flt_request> r;
    WaitUntil([&] { return (r = cv::test::GetRequest(dev)).has_value(); });
    return r;
}

TEST_F(SeccompDaemon, DeniedHeldAndListedConnectsThroughTheDaemonsDevices) {
    if (geteuid() == 0 && !PrivateNetwork::entered)
        GTEST_SKIP() << "as root this test needs a network namespace of its own";
    ASSERT_NO_FATAL_FAILURE(Start(/*hook=*/false));
    auto info = DriverDevice::Open(kInfoDeviceName, nullptr, dir.path());
    ASSERT_TRUE(info);
    LoopbackServer allowed, denied;
    ASSERT_TRUE(cv::test::LoadRules(
        *control, {MakeRule(kActionDeny, kProtoTcp, kDirOut, "block", denied.port()),
                   MakeRule(kActionAllow, kProtoAny, kDirAny, "allowall")}));
    Session session(*control);
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), SupervisorHarness::ProbePath());
        args.insert(args.begin(), SupervisorHarness::CvRunPath());
        return Spawn(args, "CV_DRIVER_DIR=" + dir.path());
    };

    auto refused = run({"connect", "127.0.0.1", std::to_string(denied.port())});
    EXPECT_EQ("err ECONNREFUSED", refused.Line());
    EXPECT_EQ(1, refused.Wait());
    EXPECT_EQ(0u, denied.AcceptPending());

    // Held (a catch-all rule, no chain of its own), answered, then listed.
    auto client = run({"connect-wait", "127.0.0.1", std::to_string(allowed.port())});
    auto held = WaitRequest(*control);
    ASSERT_TRUE(held);
    EXPECT_EQ(+held->event.dst.port, htons(allowed.port()));
    EXPECT_EQ(0u, allowed.AcceptPending());
    ASSERT_TRUE(cv::test::SetAnswer(*control, held->id, 1));
    ASSERT_EQ("ok connected", client.Line());
    EXPECT_EQ(1u, allowed.AcceptAtLeast(1));
    std::vector<tcp_nfo> tcp;
    WaitUntil([&] {
        auto reply = info->Control(IOCTL_CMD_ENUM_TCP, {}, sizeof(tcp_nfo) * 64);
        tcp.resize(reply ? reply->output.size() / sizeof(tcp_nfo) : 0);
        if (!tcp.empty())
            std::memcpy(tcp.data(), reply->output.data(), tcp.size() * sizeof(tcp_nfo));
        return !tcp.empty() && tcp[0].bytes_out == 2;
    });
    ASSERT_EQ(1u, tcp.size());
    EXPECT_EQ(+tcp[0].pid, static_cast<uint32_t>(client.ProgramPid()));
    EXPECT_EQ(+tcp[0].remote_port, htons(allowed.port()));
    EXPECT_EQ(+tcp[0].bytes_out, 2u);  // "hi", counted from tcp_info
    client.KillProgram(SIGKILL);
    client.Wait();

    bool denied_logged = false, allowed_logged = false;
    for (const auto& e : session.Records()) {
        uint32_t type = e.type, decision = e.decision;
        uint16_t port = e.dst.port;
        denied_logged |= type == kEventConnect && decision == kDecisionDenied &&
                         port == htons(denied.port()) && std::string(e.rule_name) == "block";
        allowed_logged |=
            type == kEventConnect && decision == kDecisionAllowed && port == htons(allowed.port());
    }
    EXPECT_TRUE(denied_logged);
    EXPECT_TRUE(allowed_logged);
}

}  // namespace
}  // namespace cv::seccomp::test
