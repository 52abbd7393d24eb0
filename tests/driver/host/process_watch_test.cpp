#include "driver/host/process_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "tests/support/child_process.h"

namespace cv::host {
namespace {

// Collects what the watch reports.
struct Recorder {
    std::mutex m;
    std::condition_variable cv;
    std::multiset<uint32_t> created, exited;

    ProcessWatch::Sink Sink() {
        return {[this](uint32_t pid) { Add(created, pid); },
                [this](uint32_t pid) { Add(exited, pid); }};
    }
    void Add(std::multiset<uint32_t>& set, uint32_t pid) {
        std::lock_guard lock(m);
        set.insert(pid);
        cv.notify_all();
    }
    bool WaitExited(uint32_t pid) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return exited.count(pid) > 0; });
    }
};

TEST(ProcessStartTime, ReadsThisProcessAndFailsForAGoneOne) {
    auto mine = ProcessStartTime(::getpid());
    ASSERT_TRUE(mine);
    EXPECT_EQ(ProcessStartTime(::getpid()), mine);
    auto child = test::ChildProcess::Fork([] { return 0; });
    pid_t pid = child.pid();
    child.Wait();
    EXPECT_FALSE(ProcessStartTime(pid));
}

TEST(ProcessWatch, AWatchedProcessThatExitsIsReportedOnce) {
    Recorder rec;
    ProcessWatch watch(rec.Sink());
    ASSERT_TRUE(watch.Start(/*use_connector=*/false));
    EXPECT_EQ(watch.mode(), ProcessWatch::Mode::kPidfd);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    auto child = test::ChildProcess::Fork([&] {
        char b;
        return ::read(go[0], &b, 1) == 1 ? 0 : 1;
    });
    uint32_t pid = static_cast<uint32_t>(child.pid());
    ASSERT_TRUE(watch.Observe(pid));
    EXPECT_TRUE(watch.Observe(pid));  // the same process: nothing changes
    EXPECT_EQ(watch.known(), 1u);
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    ASSERT_TRUE(rec.WaitExited(pid));
    child.Wait();
    watch.Stop();
    EXPECT_EQ(rec.exited.count(pid), 1u);
    EXPECT_EQ(watch.known(), 0u);
    ::close(go[0]);
    ::close(go[1]);
}

TEST(ProcessWatch, AGoneProcessIsNotWatched) {
    Recorder rec;
    ProcessWatch watch(rec.Sink());
    ASSERT_TRUE(watch.Start(false));
    auto child = test::ChildProcess::Fork([] { return 0; });
    uint32_t pid = static_cast<uint32_t>(child.pid());
    child.Wait();
    EXPECT_FALSE(watch.Observe(pid));
    EXPECT_EQ(watch.known(), 0u);
}

TEST(ProcessWatch, TheConnectorReportsForkAndExitAsRoot) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the proc connector needs root";
    Recorder rec;
    ProcessWatch watch(rec.Sink());
    ASSERT_TRUE(watch.Start(true));
    if (watch.mode() != ProcessWatch::Mode::kConnector)
        GTEST_SKIP() << "no proc connector in this network namespace";
    auto child = test::ChildProcess::Fork([] { return 0; });
    uint32_t pid = static_cast<uint32_t>(child.pid());
    ASSERT_TRUE(rec.WaitExited(pid));
    child.Wait();
    std::lock_guard lock(rec.m);
    EXPECT_EQ(rec.created.count(pid), 1u);
}

}  // namespace
}  // namespace cv::host
