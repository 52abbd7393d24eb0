// Traffic lines forwarded as a fleet forwards them: a supervised program's
// 10,000 real connects (each from a source port of its own) become traffic
// lines, which the session also sends to
// syslog on /dev/log; rsyslogd A (in this test's network and mount
// namespaces, with /dev and /run of their own) forwards them over TCP to
// rsyslogd B in a second namespace, which writes them down. All arrive, none
// twice, with their structured data.
//
//   this namespace: cv_fltdvr, cvctl session, cv_run client ── /dev/log ── rsyslogd A
//        10.77.0.1 ── veth ── 10.77.0.2: rsyslogd B (imtcp) ── b.log
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>

#include "platform/atomic_file.h"
#include "tests/e2e/firewall_fixture.h"
#include "tests/support/network_environment.h"

namespace cv {
namespace {

constexpr int kLines = 10000;
constexpr int kBatch = 250;
constexpr const char* kPeerAddress = "10.77.0.2";
constexpr int kPeerPort = 10514;

// Before any thread: a mount namespace whose /dev and /run are fresh tmpfs
// (the device nodes a program needs bound back), so /dev/log is the test's.
class OwnDevAndRun : public ::testing::Environment {
  public:
    void SetUp() override {
        if (::geteuid() != 0)
            return;
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return;
        char keep[] = "/tmp/cvdev.XXXXXX";
        if (!::mkdtemp(keep) || ::mount("/dev", keep, nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            ::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0 ||
            ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
            return;
        for (const char* node : {"null", "zero", "urandom", "random", "full", "tty", "ptmx"}) {
            std::string from = std::string(keep) + "/" + node, to = std::string("/dev/") + node;
            int fd = ::open(to.c_str(), O_CREAT | O_WRONLY, 0666);
            if (fd < 0 || ::close(fd) != 0 ||
                ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return;
        }
        ::mkdir("/dev/pts", 0755);
        ::mount((std::string(keep) + "/pts").c_str(), "/dev/pts", nullptr, MS_BIND, nullptr);
        ::mkdir("/dev/shm", 01777);
        ::mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777");
        const char* const links[][2] = {{"/proc/self/fd", "/dev/fd"},
                                        {"/proc/self/fd/0", "/dev/stdin"},
                                        {"/proc/self/fd/1", "/dev/stdout"},
                                        {"/proc/self/fd/2", "/dev/stderr"}};
        for (const auto& link : links) {
            if (::symlink(link[0], link[1]) != 0)
                return;
        }
        ::umount2(keep, MNT_DETACH);
        ::rmdir(keep);
        entered = true;
    }
    static inline bool entered = false;
};
const auto* const kOwnDev = ::testing::AddGlobalTestEnvironment(new OwnDevAndRun);

pid_t StartRsyslog(const std::string& conf, const std::string& pid_file) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/usr/sbin/rsyslogd", "rsyslogd", "-n", "-f", conf.c_str(), "-i", pid_file.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

void Stop(pid_t pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

bool Listening(const char* address, int port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &to.sin_addr);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    ::close(s);
    return ok;
}

TEST(LogForwarding, TenThousandTrafficLinesArriveOnceEach) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (namespaces of its own, rsyslogd on /dev/log)";
    if (!test::PrivateNetwork::entered || !OwnDevAndRun::entered)
        GTEST_SKIP() << "cannot make the network and mount namespaces";
    if (::access("/usr/sbin/rsyslogd", X_OK) != 0)
        GTEST_SKIP() << "rsyslogd is missing";
    test::TempDir work;
    for (const char* d : {"a", "b"})
        ::mkdir(work.File(d).c_str(), 0700);
    const std::string b_log = work.File("b.log");
    std::string b_conf = work.Write(
        "b.conf", "global(workDirectory=\"" + work.File("b") +
                      "\")\n"
                      "module(load=\"imtcp\")\n"
                      "input(type=\"imtcp\" address=\"" +
                      kPeerAddress + "\" port=\"" + std::to_string(kPeerPort) +
                      "\")\n"
                      "template(name=\"t\" type=\"string\" string=\"%structured-data%|%msg%\\n\")\n"
                      "if $msgid == \"traffic\" then action(type=\"omfile\" file=\"" +
                      b_log + "\" template=\"t\")\n");
    pid_t b = -1;
    test::PeerNamespace peer(
        {"cvfwd0", "cvfwd1", "10.77.0.1/24", "10.77.0.2/24", ""},
        [&] {
            b = StartRsyslog(b_conf, work.File("b.pid"));
            return test::WaitUntil([&] { return Listening(kPeerAddress, kPeerPort); });
        },
        [&](const std::string&) {
            Stop(b);
            return std::string("stopped");
        });
    ASSERT_TRUE(peer.up()) << "the peer's rsyslogd did not listen";

    std::string a_conf = work.Write(
        "a.conf",
        "global(workDirectory=\"" + work.File("a") +
            "\")\n"
            "module(load=\"imuxsock\" SysSock.Name=\"/dev/log\" SysSock.UseSpecialParser=\"off\" "
            "SysSock.ParseHostname=\"on\" SysSock.RateLimit.Interval=\"0\")\n"
            "action(type=\"omfwd\" target=\"" +
            kPeerAddress + "\" port=\"" + std::to_string(kPeerPort) +
            "\" protocol=\"tcp\" template=\"RSYSLOG_SyslogProtocol23Format\" "
            "queue.type=\"LinkedList\" queue.size=\"100000\" action.resumeRetryCount=\"-1\")\n");
    pid_t a = StartRsyslog(a_conf, work.File("a.pid"));
    struct stat st;
    ASSERT_TRUE(test::WaitUntil([&] { return ::stat("/dev/log", &st) == 0; }));

    test::Firewall fw("");
    test::LoopbackServer server(test::LoopbackServer::Mode::kAndClose);
    std::string client = fw.Program("fwd_client", "cli_bound_client");
    fw.Write("inst/corvane.conf", "[logging]\nsystem_log=on\n");
    fw.WriteFilters("[_main_]\ndefault=allowall\n" + client +
                    "=allowall\n\n[_users_]\n*=*\n[allowall]\nALLOW * * FROM ANY TO ANY\n");
    ASSERT_TRUE(fw.StartDaemon()) << fw.daemon().output().Text();
    ASSERT_TRUE(fw.StartSession()) << fw.session().output().Text();
    // In batches, the next once the lines of this one are written: the
    // driver's event queue holds 1024 records, and a session slowed by a
    // busy machine would lose some.
    auto lines_written = [&] {
        std::string text = fw.Traffic();
        size_t n = 0;
        for (size_t at = text.find(client); at != std::string::npos; at = text.find(client, at + 1))
            ++n;
        return static_cast<int>(n);
    };
    for (int done = kBatch; done <= kLines; done += kBatch) {
        ASSERT_EQ(fw.Run(client, {server.port_text(), std::to_string(kBatch)}), 0);
        ASSERT_TRUE(test::WaitUntil([&] { return lines_written() >= done; }))
            << lines_written() << " of " << done << " lines written";
    }

    auto arrived = [&] {
        std::string text = ReadWholeFile(b_log).value_or("");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };
    EXPECT_TRUE(test::WaitUntil([&] { return arrived() >= kLines; }, std::chrono::seconds(120)))
        << arrived() << " of " << kLines << " lines arrived";
    fw.session().Type("quit");
    EXPECT_EQ(fw.session().Wait(), 0);
    Stop(a);
    peer.Ask("stop");

    // What B wrote, against the traffic file: the same lines, as many times
    // each (a source port the kernel hands out again makes equal lines).
    std::multiset<std::string> forwarded, written;
    int with_fields = 0;
    std::istringstream b_lines(ReadWholeFile(b_log).value_or(""));
    for (std::string line; std::getline(b_lines, line);) {
        with_fields += line.find(
                           "[corvane@32473 CORVANE_ACTION=\"ALLOW\" CORVANE_PROTOCOL=\"TCP\" "
                           "CORVANE_DIRECTION=\"OUT\"") == 0 &&
                       line.find("CORVANE_PROGRAM=\"" + client + "\"") != std::string::npos;
        forwarded.insert(line.substr(line.find("]|") + 2));
    }
    std::istringstream file_lines(fw.Traffic());
    for (std::string line; std::getline(file_lines, line);) {
        if (line.find(client) == std::string::npos)
            continue;
        line = line.substr(9, line.size() - 10);  // no time, no CR
        std::replace(line.begin(), line.end(), '\t', ' ');
        written.insert(line);
    }
    EXPECT_EQ(static_cast<int>(written.size()), kLines);
    EXPECT_EQ(static_cast<int>(forwarded.size()), kLines);
    EXPECT_TRUE(forwarded == written) << "lines lost or doubled on the way";
    EXPECT_EQ(with_fields, kLines);
}

}  // namespace
}  // namespace cv
