// The daemon killed under supervised programs and started again: the
// listener holder keeps their listeners, so no program loses its network,
// no call is performed twice, and a connect held for an answer is held (and
// asked about) again by the next daemon once the session has loaded.
//
//   test ── server on 127.0.0.1:port (counts connections)
//     ├── cv_fltdvr #1 ── SIGKILL ──► cv_fltdvr #2 (takes over from cv_flt_hold)
//     └── cv_run seccomp_probe storm … / cv_run bash (one connect)
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "common/object_names.h"
#include "platform/unique_fd.h"
#include "tests/driver/host/daemon_process.h"
#include "tests/driver/host/driver_client.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace cv {
namespace {

// Accepts, counts and closes connections on 127.0.0.1 until destroyed.
class CountingServer : public test::LoopbackServer {
  public:
    CountingServer() : LoopbackServer(Mode::kAndClose) {}
    int accepted() const { return static_cast<int>(LoopbackServer::accepted()); }
    // Waits (bounded) until at least n connections came.
    bool WaitFor(int n) {
        return test::WaitUntil([&] { return accepted() >= n; });
    }
};

std::unique_ptr<DriverDevice> OpenControl(const std::string& dir) {
    return DriverDevice::Open(kControlDeviceName, nullptr, dir);
}

std::string CvRun() {
    return std::string(CV_TEST_DIST_DIR) + "/cv_run";
}

TEST(DaemonRestart, AConnectStormGoesOnAcrossAKilledDaemon) {
    test::TempDir dir;
    auto first = std::make_unique<test::DaemonProcess>(dir.path());
    ASSERT_TRUE(first->ready()) << first->Log();
    constexpr int kPrograms = 4, kConnects = 400;
    // A server per program, so that the kill comes once every one is supervised.
    std::vector<std::unique_ptr<CountingServer>> servers;
    std::vector<test::ChildProcess> programs;
    for (int i = 0; i < kPrograms; ++i) {
        servers.push_back(std::make_unique<CountingServer>());
        programs.push_back(test::ChildProcess::Spawn(
            {CvRun(), std::string(CV_TEST_BIN_DIR) + "/seccomp_probe", "storm", "127.0.0.1",
             servers.back()->port_text(), std::to_string(kConnects)},
            {"CV_DRIVER_DIR=" + dir.path()}));
    }
    for (auto& server : servers)
        ASSERT_TRUE(server->WaitFor(kConnects / 8)) << first->Log();
    EXPECT_EQ(first->Stop(SIGKILL), 128 + SIGKILL);
    int before = 0;
    for (auto& server : servers)
        before += server->accepted();
    EXPECT_LT(before, kPrograms * kConnects) << "the storm ended before the kill";

    test::DaemonProcess second(dir.path());
    ASSERT_TRUE(second.ready()) << second.Log();
    EXPECT_TRUE(second.WaitForLine("took over")) << second.Log();
    // A session's load ends with the activation of its chains (this one
    // keeps the start-up rule); then it names the processes that ask.
    auto dev = OpenControl(dir.path());
    ASSERT_TRUE(dev);
    uint32_t chain = 0;
    auto activated = dev->Control(IOCTL_CMD_ACTIVATE_CHAIN, test::Bytes(&chain, 4), 0);
    ASSERT_TRUE(activated && activated->status == STATUS_SUCCESS);
    std::atomic<bool> done{false};
    std::thread session([&] {
        while (!done.load()) {
            test::AnswerNameRequests(*dev);
            ::usleep(2000);
        }
    });

    for (auto& p : programs)
        EXPECT_EQ(p.Wait(), 0) << "a program lost its network\n" << second.Log();
    done = true;
    session.join();
    // Every connect the programs made was answered before they ended, so
    // every connection it made is in the servers' queues or on its way.
    EXPECT_EQ(second.Stop(SIGTERM), 0) << second.Log();
    for (auto& server : servers)
        EXPECT_EQ(server->SettledCount(), size_t{kConnects}) << "a connect was performed twice";
}

// Killed, or stopped in order (which releases held connects in the driver:
// the supervisor, stopping, leaves them to the next daemon instead).
class HeldAcrossRestart : public ::testing::TestWithParam<int> {};

TEST_P(HeldAcrossRestart, AHeldConnectIsAskedAboutAgainByTheNextDaemon) {
    const int sig = GetParam();
    test::TempDir dir;
    auto first = std::make_unique<test::DaemonProcess>(dir.path());
    ASSERT_TRUE(first->ready()) << first->Log();
    CountingServer server;
    auto dev = OpenControl(dir.path());
    ASSERT_TRUE(dev && test::LoadAllowAll(*dev));
    auto program = test::ChildProcess::Spawn(
        {CvRun(), "/bin/bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/" + server.port_text()},
        {"CV_DRIVER_DIR=" + dir.path()});
    auto held = test::WaitForHeld(*dev);
    ASSERT_TRUE(held) << first->Log();
    EXPECT_EQ(first->Stop(sig), sig == SIGKILL ? 128 + SIGKILL : 0) << first->Log();
    dev.reset();

    test::DaemonProcess second(dir.path());
    ASSERT_TRUE(second.ready()) << second.Log();
    EXPECT_TRUE(second.WaitForLine("took over 1 listeners and 1 unanswered calls")) << second.Log();
    dev = OpenControl(dir.path());
    ASSERT_TRUE(dev && test::LoadAllowAll(*dev));
    auto again = test::WaitForHeld(*dev);
    ASSERT_TRUE(again) << "the held connect did not come back\n" << second.Log();
    EXPECT_EQ(again->event.pid, held->event.pid);
    EXPECT_EQ(again->event.dst.port, held->event.dst.port);
    EXPECT_EQ(server.accepted(), 0) << "went through without an answer";

    ASSERT_TRUE(test::SetAnswer(*dev, again->id, kActionAllow));
    EXPECT_EQ(program.Wait(), 0) << second.Log();
    EXPECT_EQ(server.SettledCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Signals, HeldAcrossRestart, ::testing::Values(SIGKILL, SIGTERM),
                         [](const auto& info) {
                             return info.param == SIGKILL ? "killed" : "stopped";
                         });

TEST(DaemonRestart, WithoutANextDaemonCallsFailOnceTheHolderGivesUp) {
    test::TempDir dir;
    auto daemon = std::make_unique<test::DaemonProcess>(dir.path());
    ASSERT_TRUE(daemon->ready()) << daemon->Log();
    CountingServer server;
    const std::string mark = dir.File("go");
    const std::string connect = "3<>/dev/tcp/127.0.0.1/" + server.port_text();
    // One connect while the daemon runs, the next one once it is gone.
    auto program = test::ChildProcess::Spawn(
        {CvRun(), "/bin/bash", "-c",
         ": " + connect + "; while [ ! -e " + mark + " ]; do sleep 0.01; done; exec " + connect},
        {"CV_DRIVER_DIR=" + dir.path()});
    ASSERT_TRUE(server.WaitFor(1)) << daemon->Log();
    EXPECT_EQ(daemon->Stop(SIGKILL), 128 + SIGKILL);
    ASSERT_EQ(::close(::open(mark.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
    // The connect waits for a daemon until the holder's bound has passed,
    // then fails as without any (the listener is gone: ENOSYS).
    EXPECT_EQ(program.Wait(), 1);
    EXPECT_EQ(server.SettledCount(), 1u);
    EXPECT_NE(::access(dir.File(kHoldSocketName).c_str(), F_OK), 0) << "the holder stayed";
}

}  // namespace
}  // namespace cv
