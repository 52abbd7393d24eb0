// Live protection in a network namespace of the test's own, joined by a veth
// pair to a peer namespace (10.77.0.1 here, 10.77.0.2 there): a port scan
// and a ping from the peer become security.log lines, an "exit" datagram
// from the peer or from another user's socket is ignored, one from this
// machine stops the run, and
// libCv_Ips.so's "DisableIps" stops "EnableIps", which posts WM_IPS_FINISHED.
// A user without the capability, in the capture helper's group, runs the
// same protection through the helper.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "capture/helper_protocol.h"
#include "common/object_names.h"
#include "outside/cv_ips/protection.h"
#include "platform/lock_file.h"
#include "platform/main_window_message.h"
#include "platform/shared_library.h"
#include "platform/unique_fd.h"
#include "tests/support/child_process.h"
#include "tests/support/private_network.h"
#include "tests/support/process_stats.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace cv::ips {
namespace {

using namespace std::chrono_literals;

// Sends "exit"; the socket stays open while the returned owner lives, so
// that the receiver can tell whose it is.
UniqueFd SendExit(const char* from, const char* to) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (from) {
        inet_pton(AF_INET, from, &a.sin_addr);
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    a.sin_port = htons(kExitPort);
    inet_pton(AF_INET, to, &a.sin_addr);
    ::sendto(fd.get(), "exit", 4, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// The same from a socket of another user, open until the child is ended;
// returns once it is sent.
test::ChildProcess SendExitAsNobody() {
    int sent[2];
    EXPECT_EQ(::pipe2(sent, O_CLOEXEC), 0);
    test::ChildProcess child = test::ChildProcess::Fork([&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 1;
        UniqueFd fd = SendExit("127.0.0.1", "127.0.0.1");
        if (::write(sent[1], "s", 1) != 1)
            return 1;
        ::pause();
        return 0;
    });
    ::close(sent[1]);
    char c;
    EXPECT_EQ(::read(sent[0], &c, 1), 1);
    ::close(sent[0]);
    return child;
}

// The peer namespace: a child that does what it is told.
class Peer {
  public:
    // Serve runs in the peer's namespace, so the packets it sends reach this side over the veth
    // pair.
    Peer()
        : ns_(
              {"cvipshost0", "cvipspeer1", "10.77.0.1/24", "10.77.0.2/24", ""}, [] { return true; },
              Serve) {}
    bool up() const { return ns_.up(); }
    // 's': SYNs to 25 ports here; 'p': a ping here; 'x': "exit" to us.
    void Do(char c) { ASSERT_EQ(ns_.Ask(std::string(1, c)), std::string(1, c)); }

  private:
    static std::string Serve(const std::string& request) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        inet_pton(AF_INET, "10.77.0.1", &to.sin_addr);
        if (request == "s") {
            for (uint16_t port = 1000; port < 1025; ++port) {
                UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
                to.sin_port = htons(port);
                ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to);
            }
        } else if (request == "p") {
            UniqueFd fd(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
            unsigned char echo[8] = {8, 0, 0, 0, 0, 1, 0, 1};
            uint32_t sum = 0;
            for (int i = 0; i < 8; i += 2)
                sum += echo[i] << 8 | echo[i + 1];
            sum = (sum & 0xffff) + (sum >> 16);
            uint16_t check = static_cast<uint16_t>(~sum);
            echo[2] = static_cast<unsigned char>(check >> 8);
            echo[3] = static_cast<unsigned char>(check);
            ::sendto(fd.get(), echo, sizeof echo, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        } else if (request == "x") {
            SendExit(nullptr, "10.77.0.1");
        }
        return request;
    }

    test::PeerNamespace ns_;
};

class ProtectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "live capture needs root";
        if (!entered_)
            GTEST_SKIP() << "cannot make a network namespace";
        peer_ = std::make_unique<Peer>();
        if (!peer_->up())
            GTEST_SKIP() << "cannot build a peer namespace over veth";
        ASSERT_TRUE(LockFile::Create(kSecurityLockName, dir_.path()));
        options_.level = 3;
        options_.log_path = dir_.File("security.log");
        options_.lock_dir = dir_.path();
    }

    std::string Log() const { return dir_.Read("security.log"); }
    // Repeats the peer's action until the log has `text`.
    bool LogGets(char action, const std::string& text) {
        // Packets sent before the capture is running leave no trace, so one try is not enough. A
        // hundred rounds of 100 ms give it about ten seconds of waiting.
        for (int i = 0; i < 100; ++i) {
            peer_->Do(action);
            if (test::WaitUntil([&] { return Log().find(text) != std::string::npos; }, 100ms))
                return true;
        }
        return false;
    }

    // Runs once for the whole program, so all tests share the one private network, and threads and
    // children started later inherit it. Root is checked first, so without it no namespace is
    // attempted.
    static inline bool entered_ = [] { return ::geteuid() == 0 && test::EnterPrivateNetwork(); }();
    test::TempDir dir_;
    std::unique_ptr<Peer> peer_;
    ProtectionOptions options_;
};

TEST_F(ProtectionTest, AlertsFromThePeerAndOnlyOurOwnExitStops) {
    UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::string error;
    auto run =
        std::async(std::launch::async, [&] { return RunProtection(options_, stop.get(), error); });
    // The first line also tells that the run listens for "exit".
    ASSERT_TRUE(LogGets('p',
                        " [**] ICMP echo request [**] Misc Activity [**] Priority: 3 [**] "
                        "ICMP [**] 10.77.0.2 [**] 10.77.0.1\n"))
        << Log() << error;
    peer_->Do('x');                                  // ignored: the peer is not this machine
    test::ChildProcess nobody = SendExitAsNobody();  // ignored: another user's socket
    ASSERT_TRUE(LogGets('s',
                        " [**] TCP SYN port scan [**] Detection of a Network Scan [**] "
                        "Priority: 2 [**] TCP [**] 10.77.0.2:"))
        << Log() << error;
    EXPECT_EQ(run.wait_for(0s), std::future_status::timeout);
    UniqueFd ours = SendExit("127.0.0.1", "127.0.0.1");
    ASSERT_EQ(run.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(run.get(), kIpsStopped) << error;
}

TEST_F(ProtectionTest, DisableIpsEndsEnableIpsWhichPostsItsCode) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<unsigned, intptr_t>> posted;
    // The message can arrive on the thread that runs EnableIps, so the mutex guards the list and
    // the condition variable wakes the wait below.
    SetMainWindowReceiver([&](unsigned msg, uintptr_t, intptr_t code) {
        std::lock_guard lock(m);
        posted.emplace_back(msg, code);
        cv.notify_all();
    });
    SharedLibrary lib = SharedLibrary::Load("libCv_Ips.so");
    auto enable = lib.Function<int(uintptr_t)>("EnableIps");
    auto disable = lib.Function<void()>("DisableIps");
    ASSERT_TRUE(enable && disable);
    // Nothing orders this call and the next: DisableIps may run before EnableIps has begun, and
    // the stop must take effect either way.
    std::thread thread([&] { enable(1); });
    disable();
    {
        // The block releases the lock before the join, because the receiver takes the same mutex
        // on the other thread.
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return !posted.empty(); }));
        EXPECT_EQ(posted.front(), (std::pair<unsigned, intptr_t>{0x464, kIpsStopped}));
    }
    thread.join();
    // The receiver refers to locals of this test, so it is replaced before they go out of scope.
    SetMainWindowReceiver({});
}

TEST_F(ProtectionTest, AUserWithoutTheCapabilityRunsItThroughTheHelper) {
    constexpr uid_t kUser = 65534;
    constexpr gid_t kGroup = 65534;
    // The helper as installed: group-only, the capability on its file, its
    // group the user's.
    test::TempDir bin;
    std::string helper = bin.File(capture::kHelperName);
    std::filesystem::copy_file(std::string(CV_TEST_DIST_DIR) + "/" + capture::kHelperName, helper);
    ASSERT_EQ(::chown(helper.c_str(), 0, kGroup), 0);
    ASSERT_EQ(::chmod(helper.c_str(), 0750), 0);
    ASSERT_EQ(::chmod(bin.path().c_str(), 0755), 0);
    if (!test::Shell("setcap cap_net_raw+ep " + helper))
        GTEST_SKIP() << "no file capabilities here";
    for (const std::string& f : {dir_.path(), dir_.File(kSecurityLockName)})
        ASSERT_EQ(::chown(f.c_str(), kUser, kGroup), 0);
    options_.capture.helper_path = helper;

    UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    auto user = test::ChildProcess::Fork([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kGroup) != 0 || ::setuid(kUser) != 0)
            return 99;
        std::string error;
        int code = RunProtection(options_, stop.get(), error);
        if (!error.empty())
            std::fprintf(stderr, "%s\n", error.c_str());
        return code;
    });
    bool scan = LogGets('s',
                        " [**] TCP SYN port scan [**] Detection of a Network Scan [**] "
                        "Priority: 2 [**] TCP [**] 10.77.0.2:");
    size_t helpers = test::ChildrenNamed(user.pid(), capture::kHelperName).size();
    uint64_t one = 1;
    EXPECT_EQ(::write(stop.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    EXPECT_EQ(user.Wait(), kIpsStopped);
    EXPECT_TRUE(scan) << Log();
    EXPECT_EQ(helpers, 1u);  // the capture went through the helper
}

}  // namespace
}  // namespace cv::ips
