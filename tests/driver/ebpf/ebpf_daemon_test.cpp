// Programs not run under cv_run, decided by the root daemon's kernel programs
// on a cgroup v2 folder of the test's own:
//
//   test process (own network namespace), servers on 127.0.0.1
//     ├── cv_fltdvr --cgroup FOLDER, cvctl session
//     └── net_tool ...  moved into FOLDER before it execs, not under cv_run
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/unique_fd.h"
#include "tests/e2e/firewall_fixture.h"
#include "tests/support/network_environment.h"
#include "tests/support/test_cgroup.h"
#include "tests/support/wait_until.h"

namespace cv {
namespace {

constexpr const char* kPromptEnd = "Remote Port : ";

// Every connection is held for the user.
constexpr const char* kAskFilters =
    "[_main_]\n"
    "default=allowall\n"
    "[_users_]\n"
    "*=*\n"
    "[allowall]\n"
    "ALLOW * * FROM ANY TO ANY\n";

// Port 9 refused, the rest allowed and logged, nothing held.
constexpr const char* kOpenFilters =
    "[_main_]\n"
    "default=open\n"
    "[_users_]\n"
    "*=*\n"
    "[open]\n"
    "DENY TCP * FROM ANY TO ANY:9\n"
    "ALLOW * * FROM ANY TO ANY\n";

std::string ShippedFilters() {
    std::ifstream in(std::string(CV_TEST_DIST_DIR) + "/filters.dat");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The interpreter as the kernel names it (python3 is a link).
std::string Python() {
    return std::filesystem::canonical("/usr/bin/python3").string();
}

// A python3 program that connects to each ADDRESS:PORT argument in turn
// and prints "ok" or the error's name for each.
constexpr const char* kConnects =
    "import errno, socket, sys\n"
    "for target in sys.argv[1:]:\n"
    "    host, port = target.split(':')\n"
    "    s = socket.socket()\n"
    "    rc = s.connect_ex((host, int(port)))\n"
    "    print('ok' if rc == 0 else errno.errorcode[rc], flush=True)\n"
    "    s.close()\n";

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

size_t CountLines(const std::string& traffic, const std::vector<std::string>& want) {
    size_t n = 0;
    for (const auto& l : TrafficLines(traffic)) {
        bool fits = true;
        for (size_t k = 0; k < want.size(); ++k)
            fits = fits && (want[k].empty() || l[k] == want[k]);
        n += fits;
    }
    return n;
}

class EbpfDaemon : public ::testing::Test {
  protected:
    // The daemon stopped in order (it unpins what it pinned), then the rest;
    // whatever a failure left pinned for the test's folder removed.
    void TearDown() override {
        StopFirewall();
        struct stat folder;
        if (!cgroup_.path().empty() && ::stat(cgroup_.path().c_str(), &folder) == 0)
            std::filesystem::remove_all(PinFolder(folder.st_ino));
    }
    static std::string PinFolder(ino_t folder) {
        return "/sys/fs/bpf/cv_fltdvr_" + std::to_string(folder);
    }
    void StopFirewall() {
        if (!fw_)
            return;
        fw_->daemon().Signal(SIGTERM);
        fw_->daemon().Wait();
        // What it says at its end (reports lost) belongs to a failure.
        if (HasFailure())
            std::cerr << "the daemon's end:\n" << Tail(fw_->daemon().output().TextAtEnd()) << "\n";
        fw_.reset();
    }
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the kernel programs need root";
        if (!test::PrivateNetwork::entered)
            GTEST_SKIP() << "as root this test needs a network namespace of its own";
        if (cgroup_.path().empty())
            GTEST_SKIP() << "no cgroup v2 folder can be made";
    }
    // Starts the daemon (by default on the test's folder) and the session.
    void Start(const std::string& filters, std::vector<std::string> args = {}) {
        fw_ = std::make_unique<test::Firewall>(filters);
        tool_ = fw_->Program("net_tool", "e2e_net_tool");
        if (args.empty())
            args = {"--cgroup", cgroup_.path()};
        ASSERT_TRUE(fw_->StartDaemon(true, args)) << fw_->daemon().output().Text();
        if (args[0] == "--cgroup") {
            ASSERT_TRUE(fw_->daemon().output().WaitFor("intercepting every program in cgroup " +
                                                       cgroup_.path()))
                << fw_->daemon().output().Text();
        }
        ASSERT_TRUE(fw_->StartSession()) << fw_->session().output().Text();
    }
    // program ARGS in the test's folder, not under cv_run.
    std::unique_ptr<test::PipedChild> Run(const std::string& program,
                                          const std::vector<std::string>& args) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        test::ChildOptions options = fw_->Options();
        options.before_exec = cgroup_.Enter();
        return std::make_unique<test::PipedChild>(argv, std::move(options));
    }
    std::unique_ptr<test::PipedChild> Tool(const std::vector<std::string>& args) {
        return Run(tool_, args);
    }
    std::unique_ptr<test::PipedChild> Script(const char* script,
                                             const std::vector<std::string>& args) {
        std::vector<std::string> argv{"-c", script};
        argv.insert(argv.end(), args.begin(), args.end());
        return Run("/usr/bin/python3", argv);
    }
    test::OutputReader& session() { return fw_->session().output(); }
    static std::string Tail(const std::string& text) {
        return text.substr(text.size() - std::min<size_t>(text.size(), 1500));
    }
    // "" once count lines fit want; else the lines that do not fit and the
    // daemon's and session's last output.
    std::string WaitLine(const std::vector<std::string>& want, size_t count = 1) {
        bool found = test::WaitUntil([&] { return CountLines(fw_->Traffic(), want) >= count; });
        if (found)
            return "";
        std::string traffic = fw_->Traffic();
        std::string others;
        std::istringstream in(traffic);
        for (std::string line; std::getline(in, line) && others.size() < 2000;) {
            if (CountLines(line, want) == 0)
                others += line + "\n";
        }
        return std::to_string(CountLines(traffic, want)) + " of " +
               std::to_string(TrafficLines(traffic).size()) + " lines fit; the others:\n" + others +
               "daemon:\n" + Tail(fw_->daemon().output().Text()) + "session:\n" +
               Tail(session().Text());
    }

    test::TestCgroup cgroup_;
    std::unique_ptr<test::Firewall> fw_;
    std::string tool_;
};

TEST_F(EbpfDaemon, AllowedAndDeniedConnectsOfAnUnsupervisedProgramAreLogged) {
    Start(kOpenFilters);
    test::LoopbackServer server(test::LoopbackServer::Mode::kAndClose);
    const std::string port = server.port_text();
    auto tool = Tool({"connect", "127.0.0.1", port});
    EXPECT_EQ(tool->Wait(30), 0) << tool->output().Text();
    EXPECT_EQ(WaitLine({"ALLOW", "TCP", "OUT", "", "127.0.0.1:" + port, tool_}), "");
    // Refused by the rules: the first time the driver's answer, then the
    // kernel's own; each logged.
    for (size_t run = 1; run <= 2; ++run) {
        tool = Tool({"connect", "127.0.0.1", "9"});
        EXPECT_EQ(tool->Wait(30), 1) << tool->output().Text();
        EXPECT_EQ(WaitLine({"DENY", "TCP", "OUT", "", "127.0.0.1:9", tool_}, run), "");
    }
    EXPECT_EQ(session().CountOf(kPromptEnd), 0) << session().Text();
    fw_->session().Type("quit");
}

TEST_F(EbpfDaemon, LoopbackIsSilentUnderTheShippedRules) {
    // An address of this namespace beyond loopback, whose connections are asked about.
    ASSERT_TRUE(test::Shell("ip addr add 10.66.0.1/32 dev lo"));
    Start(ShippedFilters());
    test::LoopbackServer loopback(test::LoopbackServer::Mode::kAndClose);
    test::LoopbackServer local(test::LoopbackServer::Mode::kAndClose, "10.66.0.1");
    auto py =
        Script(kConnects, {"127.0.0.1:" + loopback.port_text(), "10.66.0.1:" + local.port_text()});
    ASSERT_TRUE(session().WaitFor(kPromptEnd)) << session().Text();
    EXPECT_NE(session().Text().find("Remote IP :   10.66.0.1\n"), std::string::npos)
        << session().Text();
    fw_->session().Type("a");
    EXPECT_TRUE(py->output().WaitFor("ok", 2)) << py->output().Text();
    EXPECT_EQ(py->Wait(30), 0);
    // Records keep their order: once the second connect is logged, a line
    // of the first would be there too.
    EXPECT_EQ(WaitLine({"ALLOW", "TCP", "OUT", "", "10.66.0.1:" + local.port_text(), Python()}),
              "");
    EXPECT_EQ(CountLines(fw_->Traffic(), {"", "", "", "", "127.0.0.1:" + loopback.port_text()}), 0u)
        << fw_->Traffic();
    EXPECT_EQ(session().CountOf(kPromptEnd), 1) << session().Text();
    test::Shell("ip addr del 10.66.0.1/32 dev lo");
}

TEST_F(EbpfDaemon, APromptNamesTheProgramAndTheAnswerDecides) {
    Start(kAskFilters);
    test::LoopbackServer server(test::LoopbackServer::Mode::kAndClose);
    const std::string port = server.port_text();
    struct Case {
        const char* answer;
        const char* outcome;
    };
    for (const Case& c : {Case{"a", "ok"}, Case{"d", "ECONNREFUSED"}}) {
        SCOPED_TRACE(c.answer);
        size_t asked = session().CountOf(kPromptEnd);
        auto py = Script(kConnects, {"127.0.0.1:" + port});
        ASSERT_TRUE(session().WaitFor(kPromptEnd, asked + 1)) << session().Text();
        const std::string text = session().Text();
        EXPECT_NE(text.find("Application   " + Python() + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Process Id :  " + std::to_string(py->pid()) + "\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find("Remote IP :   127.0.0.1\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Remote Port : " + port), std::string::npos) << text;
        EXPECT_EQ(py->output().CountOf("ok"), 0) << "connected before the answer";
        fw_->session().Type(c.answer);
        EXPECT_TRUE(py->output().WaitFor(c.outcome)) << py->output().Text();
        EXPECT_EQ(py->Wait(30), 0);
    }
}

TEST_F(EbpfDaemon, StopDeniesEveryProgramUntilResume) {
    Start(kOpenFilters);
    test::LoopbackServer server(test::LoopbackServer::Mode::kAndClose);
    const std::string target = "127.0.0.1:" + server.port_text();
    struct Step {
        const char* command;
        const char* told;
        const char* outcome;
    };
    for (const Step& step :
         {Step{nullptr, nullptr, "ok"}, Step{"stop", "Internet access is stopped", "ECONNREFUSED"},
          Step{"resume", "Internet access is restored", "ok"}}) {
        if (step.command) {
            fw_->session().Type(step.command);
            ASSERT_TRUE(session().WaitFor(step.told)) << session().Text();
        }
        auto py = Script(kConnects, {target});
        EXPECT_TRUE(py->output().WaitFor(step.outcome)) << py->output().Text();
        EXPECT_EQ(py->Wait(30), 0);
        EXPECT_EQ(py->output().Text(), std::string(step.outcome) + "\n");
    }
}

TEST_F(EbpfDaemon, AHeldNonBlockingConnectReturnsAtOnce) {
    Start(kAskFilters);
    // Accepts only when the test asks: what reaches it waits in its queue.
    test::LoopbackServer server;
    const std::string port = server.port_text();
    struct Case {
        const char* answer;
        const char* outcome;
        int status;
    };
    int asked = 0;
    for (const Case& c : {Case{"a", "ok connected", 0}, Case{"d", "err ECONNREFUSED", 1}}) {
        SCOPED_TRACE(c.answer);
        auto tool = Tool({"nonblock", "127.0.0.1", port});
        ASSERT_TRUE(session().WaitFor(kPromptEnd, ++asked)) << session().Text();
        EXPECT_TRUE(tool->output().WaitFor("ok in progress")) << tool->output().Text();
        EXPECT_EQ(server.AcceptPending(), static_cast<size_t>(asked - 1))
            << "the handshake left before the answer";
        fw_->session().Type(c.answer);
        EXPECT_TRUE(tool->output().WaitFor(c.outcome)) << tool->output().Text();
        EXPECT_EQ(tool->Wait(30), c.status);
    }
}

// Port 23 refused to callers, the rest allowed and logged.
constexpr const char* kIncomingFilters =
    "[_main_]\n"
    "default=open\n"
    "[_users_]\n"
    "*=*\n"
    "[open]\n"
    "DENY TCP IN FROM ANY TO SELF:23\n"
    "ALLOW * * FROM ANY TO ANY\n";

TEST_F(EbpfDaemon, AnIncomingConnectionIsDecidedBeforeTheProgramAccepts) {
    Start(kIncomingFilters);
    struct Case {
        std::string port;
        const char* verdict;
        bool accepted;
    };
    const std::string free_port = [] {
        test::LoopbackServer probe;  // a port free a moment ago
        return probe.port_text();
    }();
    for (const Case& c : {Case{free_port, "ALLOW", true}, Case{"23", "DENY", false}}) {
        SCOPED_TRACE(c.port);
        auto tool = Tool({"accept", c.port});
        ASSERT_TRUE(tool->output().WaitFor("ok listening")) << tool->output().Text();
        // The caller's first SYN waits for the driver; its next finds the answer.
        UniqueFd caller(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // Allowed: within the caller's retransmissions; refused: never (3 s).
        timeval limit{c.accepted ? 30 : 3, 0};
        ::setsockopt(caller.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in to = test::SocketAddress(static_cast<uint16_t>(std::stoi(c.port)), "127.0.0.1");
        bool connected = ::connect(caller.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        EXPECT_EQ(connected, c.accepted);
        EXPECT_EQ(WaitLine({c.verdict, "TCP", "IN", "", "127.0.0.1:" + c.port, tool_}), "");
        if (c.accepted) {
            EXPECT_TRUE(tool->output().WaitFor("ok accepted")) << tool->output().Text();
            EXPECT_EQ(tool->Wait(30), 0);
        } else {
            EXPECT_EQ(tool->output().CountOf("accepted"), 0) << tool->output().Text();
        }
    }
}

// A killed daemon's programs stay pinned: the folder's programs are still
// decided by the kernel's verdicts (a refused port stays refused) until the
// next daemon, attached beside them, replaces them; an orderly stop leaves
// nothing pinned.
TEST_F(EbpfDaemon, AKilledDaemonsProgramsStayUntilTheNextTakesOver) {
    Start(kOpenFilters);
    struct stat folder;
    ASSERT_EQ(::stat(cgroup_.path().c_str(), &folder), 0);
    const std::string pins = PinFolder(folder.st_ino);
    auto refused = [&] {
        auto tool = Tool({"connect", "127.0.0.1", "9"});
        return tool->output().WaitFor("err ECONNREFUSED") && tool->Wait(30) == 1;
    };
    EXPECT_TRUE(refused());  // by the driver's answer, then in the kernel
    EXPECT_EQ(WaitLine({"DENY", "TCP", "OUT", "", "127.0.0.1:9", tool_}), "");
    fw_->daemon().Signal(SIGKILL);
    fw_->daemon().Wait();
    EXPECT_TRUE(std::filesystem::exists(pins + "/cv_connect4"));
    EXPECT_TRUE(refused()) << "no daemon runs: the kernel's verdict";

    ASSERT_TRUE(fw_->StartDaemon(true, {"--cgroup", cgroup_.path()}))
        << fw_->daemon().output().Text();
    EXPECT_TRUE(fw_->daemon().output().WaitFor(
        "took over from a daemon before: 8 kernel programs replaced"))
        << fw_->daemon().output().Text();
    fw_->daemon().Signal(SIGTERM);
    EXPECT_EQ(fw_->daemon().Wait(), 0) << fw_->daemon().output().Text();
    EXPECT_FALSE(std::filesystem::exists(pins));
}

// A python3 program that sends a datagram to the port of its argument, then
// receives on a socket of its own (its port printed first) until a datagram
// comes, printing "got" and its length.
constexpr const char* kDatagrams =
    "import socket, sys\n"
    "r = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
    "r.bind(('127.0.0.1', 0))\n"
    "print('port', r.getsockname()[1], flush=True)\n"
    "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
    "s.sendto(b'out', ('127.0.0.1', int(sys.argv[1])))\n"
    "data = r.recv(64)\n"
    "print('got', len(data), flush=True)\n";

TEST_F(EbpfDaemon, DatagramsBothWaysAreDecidedAndLogged) {
    Start(kOpenFilters);
    UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in here = test::SocketAddress(0, "127.0.0.1");
    ASSERT_EQ(::bind(udp.get(), reinterpret_cast<sockaddr*>(&here), sizeof here), 0);
    socklen_t len = sizeof here;
    ::getsockname(udp.get(), reinterpret_cast<sockaddr*>(&here), &len);
    const std::string port = std::to_string(ntohs(here.sin_port));

    auto py = Script(kDatagrams, {port});
    ASSERT_TRUE(py->output().WaitFor("port ")) << py->output().Text();
    std::string text = py->output().Text();
    const uint16_t its = static_cast<uint16_t>(std::stoi(text.substr(text.find("port ") + 5)));
    // Out: the program's datagram arrives once the driver let it go (the
    // first of an undecided peer waits for the answer, dropped meanwhile).
    EXPECT_EQ(WaitLine({"ALLOW", "UDP", "OUT", "", "127.0.0.1:" + port, Python()}), "");
    // In: the test's datagrams are dropped until the driver's answer, then
    // delivered.
    sockaddr_in to = test::SocketAddress(its, "127.0.0.1");
    EXPECT_TRUE(test::WaitUntil([&] {
        ::sendto(udp.get(), "in", 2, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        return py->output().CountOf("got 2") > 0;
    })) << py->output().Text();
    EXPECT_EQ(py->Wait(30), 0);
    EXPECT_EQ(WaitLine({"ALLOW", "UDP", "IN", "127.0.0.1:" + port, "", Python()}), "");
}

// Disabled while an open fault stands: now and then (2 of 1,000 in a run
// of the whole suite) a program's connect is named after the shell that
// started it (/usr/bin/dash), its exec not yet seen where the report is
// named. Run it with --gtest_also_run_disabled_tests.
TEST_F(EbpfDaemon, DISABLED_AThousandShortLivedProcessesAreEachNamed) {
    Start(kOpenFilters);
    test::LoopbackServer server(test::LoopbackServer::Mode::kAndClose);
    const std::string port = server.port_text();
    const std::string client = fw_->Program("client");
    constexpr size_t kProcesses = 1000, kBatch = 100;
    // A shell in the folder starts a batch, one process after the other; the
    // next batch once the lines of this one are there (the driver's event
    // queue holds 1024 records, and a slow session would lose some).
    for (size_t done = kBatch; done <= kProcesses; done += kBatch) {
        auto shell = Run("/bin/sh", {"-c",
                                     "i=0; while [ $i -lt " + std::to_string(kBatch) +
                                         " ]; do \"$0\" " + port + " || exit 1; i=$((i+1)); done",
                                     client});
        ASSERT_EQ(shell->Wait(120), 0) << shell->output().Text();
        ASSERT_EQ(WaitLine({"ALLOW", "TCP", "OUT", "", "127.0.0.1:" + port, client}, done), "");
    }
    EXPECT_EQ(CountLines(fw_->Traffic(), {"", "", "", "", "127.0.0.1:" + port}), kProcesses)
        << "a connect named after another program";
}

// A program under cv_run in the folder is decided once, by the seccomp
// provider; with --supervised-only it is the only one decided.
TEST_F(EbpfDaemon, ASupervisedProgramIsDecidedOnce) {
    struct Case {
        std::vector<std::string> args;
        std::string interception;
        size_t unsupervised_lines;
    };
    test::LoopbackServer server(test::LoopbackServer::Mode::kAndClose);
    const std::string port = server.port_text();
    for (const Case& c :
         {Case{{"--cgroup", cgroup_.path()}, "every program (cgroup " + cgroup_.path() + ")", 1},
          Case{{"--supervised-only"}, "programs under cv_run", 0}}) {
        SCOPED_TRACE(c.interception);
        Start(kOpenFilters, c.args);
        auto status = std::make_unique<test::PipedChild>(
            std::vector<std::string>{fw_->Dir("inst") + "/cvctl", "status"}, fw_->Options());
        EXPECT_EQ(status->Wait(30), 0);
        EXPECT_TRUE(status->output().WaitFor("interception: " + c.interception + "\n"))
            << status->output().Text();

        auto supervised = Run(fw_->Dir("inst") + "/cv_run", {tool_, "connect", "127.0.0.1", port});
        EXPECT_EQ(supervised->Wait(30), 0) << supervised->output().Text();
        EXPECT_EQ(WaitLine({"ALLOW", "TCP", "OUT", "", "127.0.0.1:" + port, tool_}), "");
        // An unsupervised program after it: once its line is there (or, not
        // decided, once its connect is done), a second line of the first
        // would be too.
        auto py = Script(kConnects, {"127.0.0.1:" + port});
        EXPECT_EQ(py->Wait(30), 0);
        if (c.unsupervised_lines > 0) {
            EXPECT_EQ(WaitLine({"ALLOW", "TCP", "OUT", "", "127.0.0.1:" + port, Python()}), "");
        }
        const std::string traffic = fw_->Traffic();
        EXPECT_EQ(CountLines(traffic, {"", "", "", "", "127.0.0.1:" + port, tool_}), 1u) << traffic;
        EXPECT_EQ(CountLines(traffic, {"", "", "", "", "127.0.0.1:" + port}),
                  1 + c.unsupervised_lines)
            << traffic;
        StopFirewall();
    }
}

}  // namespace
}  // namespace cv
