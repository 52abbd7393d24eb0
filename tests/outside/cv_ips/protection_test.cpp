// Live protection in a network namespace of the test's own, joined by a veth
// pair to a peer namespace (10.77.0.1 here, 10.77.0.2 there): a port scan
// and a ping from the peer become security.log lines, an "exit" datagram
// from the peer is ignored, one from this machine stops the run, and
// libCv_Ips.so's "DisableIps" stops "EnableIps", which posts WM_IPS_FINISHED.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <condition_variable>
#include <string>
#include <thread>

#include "common/object_names.h"
#include "outside/cv_ips/protection.h"
#include "platform/lock_file.h"
#include "platform/main_window_message.h"
#include "platform/shared_library.h"
#include "platform/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace cv::ips {
namespace {

using namespace std::chrono_literals;

bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

void SendExit(const char* from, const char* to) {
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
}

// The peer namespace: a child that does what it is told over a pipe.
class Peer {
  public:
    Peer() {
        int ready[2], go[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0 ||
            ::pipe2(ask_, O_CLOEXEC) != 0 || ::pipe2(done_, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            char b = ::unshare(CLONE_NEWNET) == 0 ? 1 : 0;
            if (::write(ready[1], &b, 1) != 1 || ::read(go[0], &b, 1) != 1 || !b) ::_exit(1);
            b = Shell("ip link set lo up && ip addr add 10.77.0.2/24 dev cvipspeer1 && "
                      "ip link set cvipspeer1 up") ? 1 : 0;
            if (::write(done_[1], &b, 1) != 1) ::_exit(1);
            for (char c; ::read(ask_[0], &c, 1) == 1;) {
                Serve(c);
                if (::write(done_[1], &c, 1) != 1) ::_exit(1);
            }
            ::_exit(0);
        }
        char b = 0;
        if (pid_ < 0 || ::read(ready[0], &b, 1) != 1 || !b) return;
        b = Shell("ip link add cvipshost0 type veth peer name cvipspeer1 netns " +
                  std::to_string(pid_) +
                  " && ip addr add 10.77.0.1/24 dev cvipshost0 && ip link set cvipshost0 up")
                ? 1 : 0;
        up_ = ::write(go[1], &b, 1) == 1 && b && ::read(done_[0], &b, 1) == 1 && b;
        for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    }
    ~Peer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        Shell("ip link del cvipshost0");
        for (int fd : {ask_[0], ask_[1], done_[0], done_[1]}) ::close(fd);
    }
    bool up() const { return up_; }
    // 's': SYNs to 25 ports here; 'p': a ping here; 'x': "exit" to us.
    void Do(char c) {
        char b;
        ASSERT_EQ(::write(ask_[1], &c, 1), 1);
        ASSERT_EQ(::read(done_[0], &b, 1), 1);
    }

  private:
    static void Serve(char c) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        inet_pton(AF_INET, "10.77.0.1", &to.sin_addr);
        if (c == 's') {
            for (uint16_t port = 1000; port < 1025; ++port) {
                UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
                to.sin_port = htons(port);
                ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to);
            }
        } else if (c == 'p') {
            UniqueFd fd(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
            unsigned char echo[8] = {8, 0, 0, 0, 0, 1, 0, 1};
            uint32_t sum = 0;
            for (int i = 0; i < 8; i += 2) sum += echo[i] << 8 | echo[i + 1];
            sum = (sum & 0xffff) + (sum >> 16);
            uint16_t check = static_cast<uint16_t>(~sum);
            echo[2] = static_cast<unsigned char>(check >> 8);
            echo[3] = static_cast<unsigned char>(check);
            ::sendto(fd.get(), echo, sizeof echo, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        } else if (c == 'x') {
            SendExit(nullptr, "10.77.0.1");
        }
    }
    pid_t pid_ = -1;
    int ask_[2] = {-1, -1}, done_[2] = {-1, -1};
    bool up_ = false;
};

class ProtectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "live capture needs root";
        if (!entered_) GTEST_SKIP() << "cannot make a network namespace";
        peer_ = std::make_unique<Peer>();
        if (!peer_->up()) GTEST_SKIP() << "cannot build a peer namespace over veth";
        ASSERT_TRUE(LockFile::Create(kSecurityLockName, dir_.path()));
        options_.level = 3;
        options_.log_path = dir_.File("security.log");
        options_.lock_dir = dir_.path();
    }

    std::string Log() const { return dir_.Read("security.log"); }
    // Repeats the peer's action until the log has `text`.
    bool LogGets(char action, const std::string& text) {
        for (int i = 0; i < 100; ++i) {
            peer_->Do(action);
            std::this_thread::sleep_for(100ms);
            if (Log().find(text) != std::string::npos) return true;
        }
        return false;
    }

    static inline bool entered_ = [] {
        return ::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0 && Shell("ip link set lo up");
    }();
    test::TempDir dir_;
    std::unique_ptr<Peer> peer_;
    ProtectionOptions options_;
};

TEST_F(ProtectionTest, AlertsFromThePeerAndOnlyOurOwnExitStops) {
    UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::string error;
    auto run = std::async(std::launch::async,
                          [&] { return RunProtection(options_, stop.get(), error); });
    // The first line also tells that the run listens for "exit".
    ASSERT_TRUE(LogGets('p', " [**] ICMP echo request [**] Misc Activity [**] Priority: 3 [**] "
                             "ICMP [**] 10.77.0.2 [**] 10.77.0.1\n"))
        << Log() << error;
    peer_->Do('x');  // ignored: the peer is not this machine
    ASSERT_TRUE(LogGets('s', " [**] TCP SYN port scan [**] Detection of a Network Scan [**] "
                             "Priority: 2 [**] TCP [**] 10.77.0.2:"))
        << Log() << error;
    EXPECT_EQ(run.wait_for(0s), std::future_status::timeout);
    SendExit("127.0.0.1", "127.0.0.1");
    ASSERT_EQ(run.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(run.get(), kIpsStopped) << error;
}

TEST_F(ProtectionTest, DisableIpsEndsEnableIpsWhichPostsItsCode) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<unsigned, intptr_t>> posted;
    SetMainWindowReceiver([&](unsigned msg, uintptr_t, intptr_t code) {
        std::lock_guard lock(m);
        posted.emplace_back(msg, code);
        cv.notify_all();
    });
    SharedLibrary lib = SharedLibrary::Load("libCv_Ips.so");
    auto enable = lib.Function<int(uintptr_t)>("EnableIps");
    auto disable = lib.Function<void()>("DisableIps");
    ASSERT_TRUE(enable && disable);
    std::thread thread([&] { enable(1); });
    disable();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return !posted.empty(); }));
        EXPECT_EQ(posted.front(), (std::pair<unsigned, intptr_t>{0x464, kIpsStopped}));
    }
    thread.join();
    SetMainWindowReceiver({});
}

}  // namespace
}  // namespace cv::ips
