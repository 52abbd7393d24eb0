// What the firewall records and decides of a connection is what the kernel
// does with it: the local end a connect leaves from and the address an
// incoming connection reached, the bytes that really moved, the states the
// kernel keeps, and a held connect that behaves as the program asked.
//
//   test process (own network namespace as root)
//     ├── cv_fltdvr, cvctl session
//     ├── cv_run net_tool ...            supervised program under test
//     └── peer namespace ── veth ── 10.77.0.1 here / 10.77.0.2 there;
//                                   the default route leaves by 10.88.0.1
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/flt_records.h"
#include "common/ioctl_codes.h"
#include "common/object_names.h"
#include "platform/driver_device.h"
#include "tests/e2e/firewall_fixture.h"
#include "tests/support/filters_text.h"
#include "tests/support/network_environment.h"
#include "tests/support/wait_until.h"

namespace cv {
namespace {

constexpr const char* kPromptEnd = "Remote Port : ";

std::string ShippedFilters() {
    std::ifstream in(std::string(CV_TEST_DIST_DIR) + "/filters.dat");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every connection is held for the user (no chain of its own).
const std::string kAskFilters = test::AllowAllFilters();

// Everything allowed and logged, nothing held.
const std::string kOpenFilters = test::FiltersText("open", "[open]\nALLOW * * FROM ANY TO ANY\n");

// The fields after the time of each line of the traffic files.
std::vector<std::vector<std::string>> TrafficLines(const std::string& traffic) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(traffic);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> fields;
        std::istringstream f(line);
        for (std::string field; std::getline(f, field, '\t');)
            fields.push_back(field);
        if (fields.size() == 7)
            lines.emplace_back(fields.begin() + 1, fields.end());
    }
    return lines;
}

// Waits for the line "verdict protocol direction source destination program"
// where an empty source matches any; the lines seen when it does not come.
std::string WaitLine(test::Firewall& fw, const std::vector<std::string>& want) {
    bool found = test::WaitUntil([&] {
        for (const auto& l : TrafficLines(fw.Traffic())) {
            bool fits = true;
            for (size_t k = 0; k < want.size(); ++k)
                fits = fits && (want[k].empty() || l[k] == want[k]);
            if (fits)
                return true;
        }
        return false;
    });
    return found ? "" : "no such line in:\n" + fw.Traffic();
}

std::string WithoutPort(const std::string& endpoint) {
    return endpoint.substr(0, endpoint.find(':'));
}

// A TCP server on 127.0.0.1 run by a thread: reads its connection to its
// end, then sends `reply` bytes and closes.
class DrainServer {
  public:
    explicit DrainServer(size_t reply) : reply_(reply), thread_([this] { Serve(); }) {}
    ~DrainServer() { thread_.join(); }
    std::string port() const { return listener_.port_text(); }

  private:
    void Serve() {
        UniqueFd c(listener_.AcceptOne());
        if (!c)
            return;
        std::vector<char> buf(64 * 1024, 'y');
        while (::recv(c.get(), buf.data(), buf.size(), 0) > 0) {
        }
        for (size_t sent = 0; sent < reply_;) {
            ssize_t n =
                ::send(c.get(), buf.data(), std::min(buf.size(), reply_ - sent), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
    }

    size_t reply_;
    test::LoopbackServer listener_;
    std::thread thread_;
};

// A second network namespace joined to this one by a veth pair: 10.77.0.1
// here, 10.77.0.2 there, where a server accepts on port 8001 and a client
// connects on request. This side's default route leaves by another
// interface (10.88.0.1), so that neither address is the route table's
// default answer.
class PeerNetwork {
  public:
    PeerNetwork()
        : ns_({"cvhost0", "cvpeer1", "10.77.0.1/24", "10.77.0.2/24",
               "ip link add cvdflt0 type veth peer name cvdflt1"
               " && ip addr add 10.88.0.1/24 dev cvdflt0 && ip link set cvdflt1 up"
               " && ip link set cvdflt0 up"
               " && ip route add default via 10.88.0.254 metric 100"},
              Serve, Connect) {}
    ~PeerNetwork() { test::Shell("ip link del cvdflt0"); }
    bool up() const { return ns_.up(); }
    // Has the peer connect to 10.77.0.1:port; true when it connected.
    bool ConnectHere(uint16_t port) { return ns_.Ask(std::to_string(port)) == "connected"; }

  private:
    // In the peer: the server on 8001, accepting and closing.
    static bool Serve() {
        int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = test::SocketAddress(8001, "0.0.0.0");
        if (::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(server, 16) != 0)
            return false;
        std::thread([server] {
            for (int c; (c = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
                ::close(c);
        }).detach();
        return true;
    }
    static std::string Connect(const std::string& port) {
        UniqueFd c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in to = test::SocketAddress(static_cast<uint16_t>(std::stoi(port)), "10.77.0.1");
        return ::connect(c.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 ? "connected"
                                                                                    : "refused";
    }

    test::PeerNamespace ns_;
};

class TransportEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() == 0 && !test::PrivateNetwork::entered)
            GTEST_SKIP() << "as root this test needs a network namespace of its own";
    }
    void Start(const std::string& filters) {
        fw_ = std::make_unique<test::Firewall>(filters);
        tool_ = fw_->Program("net_tool", "e2e_net_tool");
        ASSERT_TRUE(fw_->StartDaemon()) << fw_->daemon().output().Text();
        ASSERT_TRUE(fw_->StartSession()) << fw_->session().output().Text();
    }
    std::unique_ptr<test::PipedChild> Tool(const std::vector<std::string>& args) {
        return fw_->StartPiped(tool_, args);
    }
    test::OutputReader& session() { return fw_->session().output(); }
    bool OpenInfo() {
        info_ = DriverDevice::Open(kInfoDeviceName, nullptr, fw_->Dir("drv"));
        return info_ != nullptr;
    }
    flt_counters Counters() {
        flt_counters c{};
        auto reply = info_->Control(IOCTL_CMD_GET_COUNTERS, {}, sizeof c);
        if (reply && reply->output.size() == sizeof c)
            std::memcpy(&c, reply->output.data(), sizeof c);
        return c;
    }
    std::vector<tcp_nfo> Connections() {
        std::vector<tcp_nfo> out;
        auto reply = info_->Control(IOCTL_CMD_ENUM_TCP, {}, sizeof(tcp_nfo) * 64);
        if (reply) {
            out.resize(reply->output.size() / sizeof(tcp_nfo));
            if (!out.empty())
                std::memcpy(out.data(), reply->output.data(), out.size() * sizeof(tcp_nfo));
        }
        return out;
    }

    std::unique_ptr<test::Firewall> fw_;
    std::unique_ptr<DriverDevice> info_;
    std::string tool_;
};

TEST_F(TransportEndToEnd, LoopbackIsAllowedSilentlyAndLoggedFromItsAddress) {
    std::string shipped = ShippedFilters();
    ASSERT_NE(shipped.find("FROM localhost/8 TO localhost/8 NOLOG"), std::string::npos);
    Start(shipped);
    test::LoopbackServer server(test::LoopbackServer::Mode::kAndClose);
    auto tool = Tool({"connect", "127.0.0.1", server.port_text()});
    EXPECT_EQ(tool->Wait(30), 0) << tool->output().Text();
    EXPECT_EQ(session().CountOf(kPromptEnd), 0) << session().Text();

    // The same rule logging: the line's source is loopback's own address.
    std::string logged = shipped;
    logged.replace(logged.find(" NOLOG"), 6, "");
    fw_->WriteFilters(logged);
    fw_->session().Type("reload");
    ASSERT_TRUE(session().WaitFor("filters.dat is loaded.")) << session().Text();
    tool = Tool({"connect", "127.0.0.1", server.port_text()});
    EXPECT_EQ(tool->Wait(30), 0) << tool->output().Text();
    EXPECT_EQ(WaitLine(*fw_, {"ALLOW", "TCP", "OUT", "127.0.0.1", "127.0.0.1:" + server.port_text(),
                              tool_}),
              "");
    EXPECT_EQ(session().CountOf(kPromptEnd), 0) << session().Text();
}

// An IPv6 socket is refused (the program may fall back to IPv4), and the
// session and event.log tell so once per program.
TEST_F(TransportEndToEnd, AnIpv6SocketIsRefusedAndToldOncePerProgram) {
    Start(ShippedFilters());
    const std::string other = fw_->Program("other_tool", "e2e_net_tool");
    const std::string told = "The firewall refused an IPv6 socket of ";
    auto told_of = [&](const std::string& program) { return told + program + " (process "; };
    for (int run = 0; run < 2; ++run) {
        auto tool = Tool({"inet6", "3"});
        EXPECT_EQ(tool->Wait(30), 1);
        EXPECT_EQ(tool->output().TextAtEnd(),
                  "err EAFNOSUPPORT\nerr EAFNOSUPPORT\nerr EAFNOSUPPORT\n");
        ASSERT_TRUE(session().WaitFor(told_of(tool_))) << session().Text();
    }
    auto tool = fw_->StartPiped(other, {"inet6", "1"});
    EXPECT_EQ(tool->Wait(30), 1);
    ASSERT_TRUE(session().WaitFor(told_of(other))) << session().Text();
    // Notices come in order: the first program's second run came before.
    EXPECT_EQ(session().CountOf(told), 2) << session().Text();
    EXPECT_NE(session().Text().find("programs under the firewall may use IPv4 only.\n"),
              std::string::npos)
        << session().Text();

    // The session prints a logged event just before the log service writes it.
    std::string events;
    EXPECT_TRUE(test::WaitUntil([&] {
        std::ifstream in(fw_->Dir("inst") + "/log/event.log");
        std::stringstream text;
        text << in.rdbuf();
        events = text.str();
        return events.find("\t" + told_of(tool_)) != std::string::npos &&
               events.find("\t" + told_of(other)) != std::string::npos;
    })) << events;
}

TEST_F(TransportEndToEnd, LinesShowTheAddressesTheConnectionsReallyUse) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a second network namespace";
    PeerNetwork peer;
    if (!peer.up())
        GTEST_SKIP() << "cannot build a peer namespace over veth (ip, the veth driver)";
    Start(kOpenFilters);

    // Out through the veth: from this side's address there.
    auto client = Tool({"connect", "10.77.0.2", "8001"});
    EXPECT_EQ(client->Wait(30), 0) << client->output().Text();
    EXPECT_EQ(WaitLine(*fw_, {"ALLOW", "TCP", "OUT", "10.77.0.1", "10.77.0.2:8001", tool_}), "");

    // In from the peer: to the address it reached.
    auto server = Tool({"accept", "8002"});
    ASSERT_TRUE(server->output().WaitFor("ok listening")) << server->output().Text();
    EXPECT_TRUE(peer.ConnectHere(8002));
    EXPECT_EQ(server->Wait(30), 0) << server->output().Text();
    EXPECT_EQ(WaitLine(*fw_, {"ALLOW", "TCP", "IN", "", "10.77.0.1:8002", tool_}), "");
    for (const auto& l : TrafficLines(fw_->Traffic())) {
        if (l[2] == "IN") {
            EXPECT_EQ(WithoutPort(l[3]), "10.77.0.2");
        }
    }
}

TEST_F(TransportEndToEnd, CountersCountTheDataOfSupervisedConnections) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the last counts of a socket come from the kernel's notice of its end, "
                        "which needs root";
    }
    // The shipped loopback rule counting: the COUNT counters grow too.
    std::string counting = ShippedFilters();
    counting.replace(counting.find(" NOLOG"), 6, " COUNT");
    Start(counting);
    ASSERT_TRUE(OpenInfo());
    constexpr uint64_t kBytes = 1 << 20;
    const flt_counters before = Counters();
    DrainServer server(kBytes);
    auto tool = Tool({"transfer", "127.0.0.1", server.port(), std::to_string(kBytes)});
    EXPECT_EQ(tool->Wait(30), 0) << tool->output().Text();
    EXPECT_TRUE(tool->output().WaitFor("ok received 1048576")) << tool->output().Text();
    flt_counters after{};
    test::WaitUntil([&] {
        after = Counters();
        return after.bytes_in - before.bytes_in >= kBytes &&
               after.bytes_out - before.bytes_out >= kBytes &&
               after.counted_in - before.counted_in >= kBytes &&
               after.counted_out - before.counted_out >= kBytes;
    });
    EXPECT_GE(after.bytes_in - before.bytes_in, kBytes);
    EXPECT_GE(after.bytes_out - before.bytes_out, kBytes);
    EXPECT_GE(after.counted_in - before.counted_in, kBytes);
    EXPECT_GE(after.counted_out - before.counted_out, kBytes);
}

TEST_F(TransportEndToEnd, ATimeWaitConnectionIsListedAndTheFinIsNoByte) {
    Start(ShippedFilters());
    ASSERT_TRUE(OpenInfo());
    const flt_counters before = Counters();
    DrainServer server(0);
    auto tool = Tool({"halfclose", "127.0.0.1", server.port()});
    ASSERT_TRUE(tool->output().WaitFor("ok peer closed")) << tool->output().Text();
    constexpr uint32_t kTimeWait = 7;
    std::vector<tcp_nfo> listed;
    test::WaitUntil([&] {
        listed = Connections();
        return listed.size() == 1 && listed[0].state == kTimeWait;
    });
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(+listed[0].state, kTimeWait);
    EXPECT_EQ(+listed[0].bytes_in, 0u) << "the peer's FIN carries no data";
    EXPECT_EQ(+listed[0].bytes_out, 0u);
    EXPECT_EQ(Counters().bytes_in, before.bytes_in);

    // The program's end is the object's cleanup: the entry goes.
    tool->CloseInput();
    EXPECT_EQ(tool->Wait(30), 0);
    EXPECT_TRUE(test::WaitUntil([&] { return Connections().empty(); }));
}

TEST_F(TransportEndToEnd, AHeldNonBlockingConnectReturnsAtOnce) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a held connect's handshake is kept by the packet hook, which needs root";
    Start(kAskFilters);
    // A server that accepts only when the test asks: what reaches it waits in its queue.
    test::LoopbackServer server;
    ASSERT_TRUE(server.ready());
    const std::string port = server.port_text();

    // Allowed: in progress at once, nothing sent before the answer,
    // connected after it.
    auto tool = Tool({"nonblock", "127.0.0.1", port});
    ASSERT_TRUE(session().WaitFor(kPromptEnd, 1)) << session().Text();
    EXPECT_TRUE(tool->output().WaitFor("ok in progress")) << tool->output().Text();
    EXPECT_EQ(server.AcceptPending(), 0u) << "the handshake left before the answer";
    EXPECT_EQ(tool->output().CountOf("ok connected"), 0);
    fw_->session().Type("a");
    EXPECT_EQ(tool->Wait(30), 0) << tool->output().Text();
    EXPECT_TRUE(tool->output().WaitFor("ok connected")) << tool->output().Text();
    EXPECT_EQ(server.AcceptAtLeast(1), 1u);

    // Denied: refused after the answer, nothing reached the server.
    tool = Tool({"nonblock", "127.0.0.1", port});
    ASSERT_TRUE(session().WaitFor(kPromptEnd, 2)) << session().Text();
    EXPECT_TRUE(tool->output().WaitFor("ok in progress")) << tool->output().Text();
    fw_->session().Type("d");
    EXPECT_EQ(tool->Wait(30), 1) << tool->output().Text();
    EXPECT_TRUE(tool->output().WaitFor("err ECONNREFUSED")) << tool->output().Text();
    EXPECT_EQ(server.AcceptPending(), 1u);
}

TEST_F(TransportEndToEnd, AHeldConnectEndsAtTheProgramsSendTimeout) {
    Start(kAskFilters);
    test::LoopbackServer server(test::LoopbackServer::Mode::kAndClose);
    auto tool = Tool({"sndtimeo", "127.0.0.1", server.port_text(), "1000"});
    ASSERT_TRUE(session().WaitFor(kPromptEnd, 1)) << session().Text();
    // Unanswered: the program's own time-out ends its connect, and the
    // prompt says so.
    EXPECT_EQ(tool->Wait(30), 1) << tool->output().Text();
    EXPECT_TRUE(tool->output().WaitFor("err ETIMEDOUT")) << tool->output().Text();
    EXPECT_TRUE(session().WaitFor("The program has given up this connection.")) << session().Text();
    // The answer given then still counts: remembered, the program is
    // allowed from the next load on without a prompt.
    fw_->session().Type("ar");
    test::WaitUntil([&] { return fw_->Filters().find(tool_ + "=allowall") != std::string::npos; });
    ASSERT_NE(fw_->Filters().find(tool_ + "=allowall"), std::string::npos) << fw_->Filters();
    fw_->session().Type("reload");
    ASSERT_TRUE(session().WaitFor("filters.dat is loaded.")) << session().Text();
    auto next = Tool({"connect", "127.0.0.1", server.port_text()});
    EXPECT_EQ(next->Wait(30), 0) << next->output().Text();
    EXPECT_EQ(session().CountOf(kPromptEnd), 1) << session().Text();
}

}  // namespace
}  // namespace cv
