// The NFQUEUE packet hook of the real daemon, each test in a network
// namespace of its own (root only). Traffic stays on that namespace's lo.
//
//   test thread + cv_fltdvr, in a fresh network namespace:
//     127.0.0.1 --lo--> 127.0.0.2     INPUT/OUTPUT -> CV_FLTDVR_<q> -> NFQUEUE q
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/flt_records.h"
#include "common/ioctl_codes.h"
#include "common/nt_status.h"
#include "common/object_names.h"
#include "driver/iptables/iptables_chain.h"
#include "platform/driver_device.h"
#include "platform/fifo_event.h"
#include "platform/unique_fd.h"
#include "tests/driver/host/daemon_process.h"
#include "tests/driver/host/driver_client.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/private_network.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace cv {
namespace {

// Sends real packets between two loopback addresses and checks what the daemon's hook passes,
// drops and records, and what becomes of its iptables chain when a session closes or the daemon
// stops or is killed. The fixture enters a private network namespace and starts the daemon inside
// it; opening the control device is what installs the hook. Helpers send raw packets, probe a
// closed port, drain event records and read the chain's rules. The closed port makes delivery
// visible: a SYN that gets through is answered with a reset, and a dropped one gets silence.
constexpr uint16_t kClosedPort = 9;
const char* const kPeer = "127.0.0.2";

// Reads the name between the key and the next comma: "packet hook installed: chain CV_FLTDVR_0,
// ..." gives "CV_FLTDVR_0". The first such line in the log counts, even if later sessions have
// added more; without one the result is empty.
std::string ChainFromLog(const std::string& log) {
    const std::string key = "packet hook installed: chain ";
    size_t at = log.find(key);
    if (at == std::string::npos)
        return {};
    at += key.size();
    return log.substr(at, log.find(',', at) - at);
}

// Sends a raw IPv4 packet 127.0.0.1 -> 127.0.0.2 with the given IP id and
// transport bytes; the kernel fills in the checksum and the length.
bool SendRaw(uint16_t id, uint8_t protocol, const std::vector<uint8_t>& transport) {
    // An IPPROTO_RAW socket expects the caller to supply the IP header, which is what allows a TCP
    // packet too short to be valid.
    UniqueFd s(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW));
    if (!s)
        return false;
    // 20 bytes is an IPv4 header without options, the same length that ihl = 5 states in 32-bit
    // words.
    std::vector<uint8_t> packet(20 + transport.size());
    auto* ip = reinterpret_cast<iphdr*>(packet.data());
    ip->version = 4;
    ip->ihl = 5;
    // The id is the packet's tag, by which DeliveredUntil recognises it. It must not be 0, as
    // Linux then fills in an id of its own.
    ip->id = htons(id);
    ip->ttl = 64;
    ip->protocol = protocol;
    ip->saddr = inet_addr("127.0.0.1");
    ip->daddr = inet_addr(kPeer);
    std::memcpy(packet.data() + 20, transport.data(), transport.size());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip->daddr;
    return ::sendto(s.get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(packet.size());
}

// The IP ids of TCP packets that reach 127.0.0.2's local delivery until
// `until` arrives (or a safety limit passes).
std::vector<uint16_t> DeliveredUntil(int raw_tcp, uint16_t until) {
    std::vector<uint16_t> ids;
    for (;;) {
        // The 5 seconds apply to each wait and not to the whole loop. On a timeout the ids seen so
        // far are returned, without `until`.
        pollfd p{raw_tcp, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return ids;
        uint8_t buf[2048];
        ssize_t n = ::recv(raw_tcp, buf, sizeof buf, 0);
        // Covers a failed recv as well, which returns -1. Raw IPv4 sockets hand over the IP
        // header, so a usable packet has at least 20 bytes.
        if (n < 20)
            continue;
        auto* ip = reinterpret_cast<const iphdr*>(buf);
        if (ip->daddr != inet_addr(kPeer))
            continue;
        ids.push_back(ntohs(ip->id));
        // The last packet sent serves as a marker: once it has arrived, an earlier id that is not
        // in the list was not delivered.
        if (ids.back() == until)
            return ids;
    }
}

// Asks again until a reply is empty, since one reply of 65536 bytes may not hold all that is
// queued. Reading removes the records, so a second call returns only newer ones.
std::vector<flt_event> DrainEvents(DriverDevice& dev) {
    std::vector<flt_event> records;
    for (;;) {
        auto reply = dev.Control(IOCTL_CMD_GET_EVENTS, {}, 65536);
        if (!reply || reply->status != STATUS_SUCCESS || reply->output.empty())
            return records;
        for (size_t off = 0; off + sizeof(flt_event) <= reply->output.size();) {
            flt_event e;
            std::memcpy(&e, reply->output.data() + off, sizeof e);
            records.push_back(e);
            // A size smaller than the record can't be a valid step, and a size of 0 would keep the
            // loop at the same offset for ever.
            if (e.size < sizeof(flt_event))
                return records;
            off += e.size;
        }
    }
}

// Each test gets its own namespace, so its iptables rules and queues can't touch the host's or
// those of another test.
class PacketHook : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for a network namespace and iptables";
        // The namespace is entered before the daemon starts, and shared_netns keeps the daemon in
        // it, so that test traffic and hook meet on the same loopback.
        netns_ = std::make_unique<test::ScopedPrivateNetwork>();
        ASSERT_TRUE(netns_->entered()) << "cannot make a network namespace";
        daemon_ = std::make_unique<test::DaemonProcess>(dir_.path(), /*shared_netns=*/true);
        ASSERT_TRUE(daemon_->ready()) << daemon_->Log();
    }
    void TearDown() override {
        // daemon_ is null when SetUp skipped the test or found no namespace, and TearDown runs in
        // those cases too.
        if (daemon_ && daemon_->pid() > 0) {
            EXPECT_EQ(daemon_->Stop(SIGTERM), 0) << daemon_->Log();
        }
        // Sanitizer builds of the daemon report on its standard error.
        if (daemon_) {
            EXPECT_EQ(daemon_->Log().find("Sanitizer"), std::string::npos) << daemon_->Log();
        }
        // The daemon goes first, while the namespace it works in is still held.
        daemon_.reset();
        netns_.reset();
    }

    // Opens the control device and returns once its hook is logged as installed, so packets sent
    // afterwards are sure to meet it.
    std::unique_ptr<DriverDevice> OpenControl() {
        auto dev = DriverDevice::Open(kControlDeviceName, nullptr, dir_.path());
        if (dev) {
            // The log keeps the lines of earlier sessions, so the second open waits for two lines
            // and can't be satisfied by the first. Only a successful open is counted.
            EXPECT_TRUE(daemon_->WaitForLines("packet hook installed", ++installs_))
                << daemon_->Log();
        }
        return dev;
    }

    // Counts installs in the current daemon's log; a test that replaces daemon_ must set it back
    // to 0.
    size_t installs_ = 0;
    test::TempDir dir_;
    std::unique_ptr<test::ScopedPrivateNetwork> netns_;
    std::unique_ptr<test::DaemonProcess> daemon_;
};

TEST_F(PacketHook, AnIncomingSynToAClosedPortIsPassedAndLoggedWithDecision3) {
    auto control = OpenControl();
    ASSERT_TRUE(control);
    auto dispatcher = control->OpenEvent(kDispatcherEventName);
    ASSERT_TRUE(dispatcher);

    UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kClosedPort);
    to.sin_addr.s_addr = inet_addr(kPeer);
    // Passed, the SYN is answered with a reset at once.
    ASSERT_NE(::connect(s.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    EXPECT_EQ(errno, ECONNREFUSED);

    ASSERT_TRUE(WaitOne(*dispatcher, 5000).signaled());
    bool found = false;
    for (const flt_event& e : DrainEvents(*control)) {
        // Loopback traffic passes both OUTPUT and INPUT, so the same SYN may be recorded more than
        // once; direction 0 picks the incoming one. Protocol 6 is TCP and flag 0x02 is SYN.
        // Address and port are compared in network byte order, as the record holds them.
        if (e.type == 0 && e.direction == 0 && e.protocol == 6 && (e.tcp_flags & 0x02) &&
            e.dst.addr == inet_addr(kPeer) && e.dst.port == htons(kClosedPort)) {
            found = true;
            // Packed fields, read by value.
            const uint32_t decision = e.decision, broadcast = e.broadcast;
            const int32_t pid = e.pid;
            const uint16_t family = e.src.family;
            EXPECT_EQ(decision, uint32_t{kDecisionPassed});
            // No process listens on the closed port, so the record carries -1 in place of a pid.
            EXPECT_EQ(pid, -1);
            EXPECT_EQ(broadcast, 1u);
            EXPECT_EQ(family, 2);
        }
    }
    EXPECT_TRUE(found) << "no record of the incoming SYN";
}

TEST_F(PacketHook, ATruncatedTcpPacketIsDropped) {
    UniqueFd raw_tcp(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_TCP));
    ASSERT_TRUE(raw_tcp);
    const std::vector<uint8_t> truncated(10, 0);  // shorter than a TCP header
    // The smallest complete TCP header. Bytes 2 and 3 are the destination port in network order,
    // here 0 and 9, and 0x50 in byte 12 gives a header length of 5 words, or 20 bytes.
    std::vector<uint8_t> whole(20, 0);
    whole[2] = 0;
    whole[3] = kClosedPort;
    whole[12] = 0x50;
    whole[13] = 0x10;  // ACK
    // Without the hook both arrive.
    ASSERT_TRUE(SendRaw(0x1111, IPPROTO_TCP, truncated));
    ASSERT_TRUE(SendRaw(0x2222, IPPROTO_TCP, whole));
    // The control run: it shows that the kernel delivers the truncated packet to a raw socket, so
    // its absence further down is the hook's doing.
    EXPECT_EQ(DeliveredUntil(raw_tcp.get(), 0x2222), (std::vector<uint16_t>{0x1111, 0x2222}));

    auto control = OpenControl();
    ASSERT_TRUE(control);
    ASSERT_TRUE(SendRaw(0x3333, IPPROTO_TCP, truncated));
    ASSERT_TRUE(SendRaw(0x4444, IPPROTO_TCP, whole));
    // 0x4444 was sent after 0x3333 and did arrive, so the missing id means a drop and not a late
    // packet.
    EXPECT_EQ(DeliveredUntil(raw_tcp.get(), 0x4444), (std::vector<uint16_t>{0x4444}));
}

// Covers both ways a session ends: the client closes while the daemon runs on, and the daemon is
// stopped with the session open.
TEST_F(PacketHook, TheChainIsGoneAfterTheCloseAndAfterSigterm) {
    auto control = OpenControl();
    ASSERT_TRUE(control);
    std::string chain = ChainFromLog(daemon_->Log());
    ASSERT_FALSE(chain.empty()) << daemon_->Log();
    nfq::IptablesChain rules(chain, 0);
    EXPECT_TRUE(rules.Present());
    // iptables -C exits with 0 only if the rule exists, so this shows that the chain is really
    // jumped to and not merely defined.
    EXPECT_EQ(nfq::RunIptables({"-C", "INPUT", "-j", chain}), 0);
    EXPECT_EQ(nfq::RunIptables({"-C", "OUTPUT", "-j", chain}), 0);
    control->Close();
    ASSERT_TRUE(daemon_->WaitForLine("packet hook removed"));
    EXPECT_FALSE(rules.Present());

    control = OpenControl();
    ASSERT_TRUE(control);
    // The same `rules` object finds the chain again, so the second session's chain has the name of
    // the first.
    EXPECT_TRUE(rules.Present());
    EXPECT_EQ(daemon_->Stop(SIGTERM), 0) << daemon_->Log();
    EXPECT_FALSE(rules.Present());
    struct stat st;
    EXPECT_NE(::lstat(dir_.File(kControlDeviceName).c_str(), &st), 0);
    EXPECT_NE(::lstat(dir_.File(kDispatcherEventName).c_str(), &st), 0);
}

// Two daemons, each in a network namespace of its own, each with its hook:
// a packet of one namespace reaches only that namespace's daemon.
TEST_F(PacketHook, DaemonsOfTwoNamespacesKeepTheirOwnQueues) {
    // Network namespaces belong to threads, hence thread-self. The descriptor is the way back to
    // the first namespace once the thread has entered the second.
    UniqueFd first_ns(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(first_ns);
    auto first = OpenControl();
    ASSERT_TRUE(first);

    test::ScopedPrivateNetwork second_netns;
    ASSERT_TRUE(second_netns.entered());
    test::TempDir second_dir;
    test::DaemonProcess second_daemon(second_dir.path(), /*shared_netns=*/true);
    ASSERT_TRUE(second_daemon.ready()) << second_daemon.Log();
    // OpenControl can't be used here, as it opens the fixture's folder and counts lines in the
    // first daemon's log.
    auto second = DriverDevice::Open(kControlDeviceName, nullptr, second_dir.path());
    ASSERT_TRUE(second);
    ASSERT_TRUE(second_daemon.WaitForLine("packet hook installed")) << second_daemon.Log();

    // Drains the queue while looking, so each call judges only what was recorded since the call
    // before.
    auto syn_recorded = [](DriverDevice& dev) {
        for (const flt_event& e : DrainEvents(dev)) {
            if (e.type == 0 && e.direction == 0 && e.protocol == 6 &&
                e.dst.port == htons(kClosedPort)) {
                return true;
            }
        }
        return false;
    };
    auto send_syn = [] {
        UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kClosedPort);
        to.sin_addr.s_addr = inet_addr(kPeer);
        return ::connect(s.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
               errno == ECONNREFUSED;
    };
    auto second_event = second->OpenEvent(kDispatcherEventName);
    ASSERT_TRUE(second_event);
    ASSERT_TRUE(send_syn());  // in the second namespace
    ASSERT_TRUE(WaitOne(*second_event, 5000).signaled());
    EXPECT_TRUE(syn_recorded(*second));
    // Checked after the second daemon has recorded the SYN, so the packet has already been through
    // a hook by then.
    EXPECT_FALSE(syn_recorded(*first)) << "a packet of the other namespace reached the daemon";

    // Moves the thread, and so the sockets it makes from here on, back to the first namespace. The
    // earlier connections to both daemons stay usable.
    ASSERT_EQ(::setns(first_ns.get(), CLONE_NEWNET), 0);
    auto first_event = first->OpenEvent(kDispatcherEventName);
    ASSERT_TRUE(first_event);
    ASSERT_TRUE(send_syn());  // in the first namespace
    ASSERT_TRUE(WaitOne(*first_event, 5000).signaled());
    EXPECT_TRUE(syn_recorded(*first));
    EXPECT_FALSE(syn_recorded(*second));
}

// A SYN toward kPeer's closed port meets the peer (its reset comes back)
// within ms.
bool SynReachesPeer(int ms) {
    // Non-blocking, so the wait is bounded by `ms` and not by the kernel's much longer SYN
    // retries.
    UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kClosedPort);
    to.sin_addr.s_addr = inet_addr(kPeer);
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
        return true;
    // Over loopback the reset may already be there when connect returns.
    if (errno == ECONNREFUSED)
        return true;
    pollfd p{s.get(), POLLOUT, 0};
    // A timeout here is the sign of a dropped SYN: neither a reset nor a handshake came back.
    if (errno != EINPROGRESS || ::poll(&p, 1, ms) != 1)
        return false;
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    // poll only says that the attempt is over; SO_ERROR says how, and a refusal is the peer's
    // reset.
    return err == ECONNREFUSED;
}

// The rules of a chain of the filter table as iptables -S prints them.
std::string ChainRules(const std::string& chain) {
    std::string text;
    // -w waits for the lock if another iptables run holds it. Error output is discarded, so a
    // chain that doesn't exist gives an empty text, and a search for a rule in it finds nothing.
    FILE* p = ::popen(("iptables -w -S " + chain + " 2>/dev/null").c_str(), "r");
    if (!p)
        return text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p))
        text += buf;
    ::pclose(p);
    return text;
}

// A daemon killed with a session open leaves its chain, whose queues nobody
// serves: the listener holder closes it at once (unchecked packets are
// dropped, not passed), and it is gone or open again once the holder's bound
// has passed without a daemon, the next daemon's bound without a session, or
// the next session has loaded.
enum class After { kNoDaemon, kDaemonWithoutSession, kSession };

// Runs the test below once for each value of After, with the namespace and daemon of PacketHook.
class KilledDaemonChain : public PacketHook, public ::testing::WithParamInterface<After> {};

TEST_P(KilledDaemonChain, IsClosedUntilADaemonServesOrTheBoundPasses) {
    auto control = OpenControl();
    ASSERT_TRUE(control);
    const std::string chain = ChainFromLog(daemon_->Log());
    ASSERT_FALSE(chain.empty()) << daemon_->Log();
    EXPECT_TRUE(SynReachesPeer(5000));
    // SIGKILL leaves the daemon no chance to remove its chain. The expected result is the shell's
    // form for a death by signal, 128 + 9 = 137.
    EXPECT_EQ(daemon_->Stop(SIGKILL), 128 + SIGKILL);
    control.reset();

    // The DROP rule is added by another process after the kill, so it is waited for.
    ASSERT_TRUE(test::WaitUntil([&] {
        return ChainRules(chain).find("-j DROP") != std::string::npos;
    })) << "the holder did not close the chain\n"
        << ChainRules(chain);
    // --queue-bypass lets packets through when no program listens on the queue, which is the state
    // after the kill, so it must be gone from the rules.
    EXPECT_EQ(ChainRules(chain).find("--queue-bypass"), std::string::npos) << ChainRules(chain);
    // 300 ms is long for loopback, where a SYN that passes is answered at once.
    EXPECT_FALSE(SynReachesPeer(300)) << "a packet passed unchecked";

    nfq::IptablesChain rules(chain, 0);
    switch (GetParam()) {
        case After::kNoDaemon:
            EXPECT_TRUE(test::WaitUntil([&] { return !rules.Present(); })) << ChainRules(chain);
            // The holder's socket must be gone as well as the chain, so a later start finds
            // nothing left over.
            EXPECT_NE(::access(dir_.File(kHoldSocketName).c_str(), F_OK), 0);
            break;
        case After::kDaemonWithoutSession:
            daemon_ = std::make_unique<test::DaemonProcess>(dir_.path(), /*shared_netns=*/true);
            ASSERT_TRUE(daemon_->ready()) << daemon_->Log();
            // The new daemon has to notice the old chain by itself, because no session is opened
            // in this case.
            EXPECT_TRUE(daemon_->WaitForLine("a chain of the daemon before")) << daemon_->Log();
            EXPECT_TRUE(test::WaitUntil([&] { return !rules.Present(); })) << daemon_->Log();
            break;
        case After::kSession:
            daemon_ = std::make_unique<test::DaemonProcess>(dir_.path(), /*shared_netns=*/true);
            ASSERT_TRUE(daemon_->ready()) << daemon_->Log();
            // The new daemon starts with an empty count, so OpenControl must wait for the first
            // install line again.
            installs_ = 0;
            control = OpenControl();
            ASSERT_TRUE(control);
            // The new chain replaces the old (the same queues were free), or the
            // old one is gone.
            EXPECT_EQ(ChainRules(chain).find("-j DROP"), std::string::npos) << ChainRules(chain);
            // The new session may get the same chain name, in which case the old chain was
            // replaced in place. Under a different name the old chain must no longer exist.
            if (ChainFromLog(daemon_->Log()) != chain) {
                EXPECT_FALSE(rules.Present()) << ChainRules(chain);
            }
            break;
    }
    // Whichever way it went, traffic must flow again; a leftover DROP rule would make this fail.
    EXPECT_TRUE(SynReachesPeer(5000));
}

// The lambda turns each value into the last part of the test's name, which may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(After, KilledDaemonChain,
                         ::testing::Values(After::kNoDaemon, After::kDaemonWithoutSession,
                                           After::kSession),
                         [](const auto& info) {
                             switch (info.param) {
                                 case After::kNoDaemon:
                                     return "NoDaemonBack";
                                 case After::kDaemonWithoutSession:
                                     return "DaemonWithoutSession";
                                 default:
                                     return "NextSession";
                             }
                         });

// A non-blocking connect held for an answer has had EINPROGRESS, its SYN
// waiting in the hook's queue of held handshakes; the daemon is killed. The
// next daemon decides it: asked about again, allowed, the SYN goes on.
TEST_F(PacketHook, AHeldNonBlockingConnectIsDecidedByTheNextDaemon) {
    test::LoopbackServer server;
    ASSERT_TRUE(server.ready());

    auto control = OpenControl();
    ASSERT_TRUE(control && test::LoadAllowAll(*control));
    // The probe gets this path as its last argument; the file's appearance tells the test that its
    // connect has returned EINPROGRESS.
    const std::string started = dir_.File("started");
    auto program = test::ChildProcess::Spawn(
        {std::string(CV_TEST_DIST_DIR) + "/cv_run", std::string(CV_TEST_BIN_DIR) + "/seccomp_probe",
         "nonblock-connect", "127.0.0.1", server.port_text(), started},
        {"CV_DRIVER_DIR=" + dir_.path()});
    // Kept after the first daemon is gone, to compare with what the second one asks.
    auto held = test::WaitForHeld(*control);
    ASSERT_TRUE(held) << daemon_->Log();
    // The kill must come after this point. Earlier, the connect call itself might still be
    // unanswered, which is a different case from a SYN waiting after the call has returned.
    ASSERT_TRUE(test::WaitUntil([&] { return ::access(started.c_str(), F_OK) == 0; }))
        << "the program had no EINPROGRESS";
    EXPECT_EQ(daemon_->Stop(SIGKILL), 128 + SIGKILL);
    control.reset();

    daemon_ = std::make_unique<test::DaemonProcess>(dir_.path(), /*shared_netns=*/true);
    ASSERT_TRUE(daemon_->ready()) << daemon_->Log();
    EXPECT_TRUE(daemon_->WaitForLine("took over 1 listeners and 1 unanswered calls"))
        << daemon_->Log();
    installs_ = 0;
    control = OpenControl();
    // The allow-all rule is loaded again for the new session; being a logged rule, it makes the
    // connect wait for an answer instead of passing at once.
    ASSERT_TRUE(control && test::LoadAllowAll(*control));
    auto again = test::WaitForHeld(*control);
    ASSERT_TRUE(again) << "the held connect was not asked about again\n" << daemon_->Log();
    // The same pid and destination port show that this is the old connect and not a new one. The
    // request ids are not compared, as they come from two different daemons.
    EXPECT_EQ(again->event.pid, held->event.pid);
    EXPECT_EQ(again->event.dst.port, held->event.dst.port);
    // Checked while the request is still unanswered, so the connection counted at the end can only
    // follow from the answer.
    EXPECT_EQ(server.AcceptPending(), 0u) << "the SYN went on without an answer";

    // Uses the id from the second daemon's request, the only one it is waiting on here.
    ASSERT_TRUE(test::SetAnswer(*control, again->id, kActionAllow));
    EXPECT_EQ(program.Wait(), 0) << daemon_->Log();
    EXPECT_EQ(server.AcceptAtLeast(1), 1u);
}

}  // namespace
}  // namespace cv
