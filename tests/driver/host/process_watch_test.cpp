/*
 * Tests the watch that reports processes starting and ending, in both its modes: the connector,
 * which hears of forks and exits by itself, and pidfds, which cover only processes handed to
 * Observe. A Recorder takes the reports through the sink, and tests wait on it or count its
 * entries. Children are held on a pipe when they must be alive while observed, and reaped when
 * their pid must be gone. Tests that need root, or a reused pid they did not get, are skipped.
 */
#include "driver/host/process_watch.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>

#include "tests/support/child_process.h"

namespace cv::host {
namespace {

// Collects what the watch reports.
struct Recorder {
    // Guards both sets, as reports can arrive on another thread while a test waits or counts.
    std::mutex m;
    std::condition_variable cv;
    // Multisets, so that a pid reported twice counts as 2 and does not vanish into one entry.
    std::multiset<uint32_t> created, exited;

    ProcessWatch::Sink Sink() {
        // The callbacks hold this, so the Recorder must outlive the watch; the tests declare it
        // first, and it is destroyed last.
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
        // The condition is tested before sleeping, so an exit reported before this call is not
        // missed.
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return exited.count(pid) > 0; });
    }
};

TEST(ProcessStartTime, ReadsThisProcessAndFailsForAGoneOne) {
    auto mine = ProcessStartTime(::getpid());
    ASSERT_TRUE(mine);
    EXPECT_EQ(ProcessStartTime(::getpid()), mine);
    auto child = test::ChildProcess::Fork([] { return 0; });
    pid_t pid = child.pid();
    // Wait reaps the child. Until then it would remain as a zombie that still owns its pid.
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
    // The child blocks on the pipe until the byte is written, so it is surely alive for both
    // Observe calls.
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
    // Stopped before the count is read, so that a second report would be in by then.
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

// Forks a child that waits for a byte on fd, with pid `want` when the kernel
// hands it out (ns_last_pid); other processes of the machine may take it first.
test::ChildProcess ForkWithPid(pid_t want, int fd) {
    FILE* f = want > 0 ? std::fopen("/proc/sys/kernel/ns_last_pid", "w") : nullptr;
    if (f) {
        // The kernel tries the number after the last one used, so for pid 4321 this writes 4320. A
        // want of 0 leaves the choice to the kernel.
        std::fprintf(f, "%d", want - 1);
        std::fclose(f);
    }
    return test::ChildProcess::Fork([fd] {
        char b;
        return ::read(fd, &b, 1) == 1 ? 0 : 1;
    });
}

TEST(ProcessWatch, AReusedPidEndsTheEarlierProcessesRecordFirst) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "choosing a pid (ns_last_pid) needs root";
    Recorder rec;
    ProcessWatch watch(rec.Sink());  // not started: no exit is seen but through Observe
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    bool reused = false;
    for (int attempt = 0; attempt < 5 && !reused; ++attempt) {
        auto first = ForkWithPid(0, go[0]);
        pid_t pid = first.pid();
        ASSERT_TRUE(watch.Observe(static_cast<uint32_t>(pid)));
        first.Kill(SIGKILL);
        // The pid becomes free for another process only once the killed child is reaped.
        first.Wait();
        auto second = ForkWithPid(pid, go[0]);
        // Another process took the pid. The next attempt uses a new first child, and as counts are
        // kept by pid, this one does not disturb them.
        if (second.pid() != pid)
            continue;
        reused = true;
        EXPECT_TRUE(watch.Observe(static_cast<uint32_t>(pid)));
        std::lock_guard lock(rec.m);
        // The watch has no running thread here, so the report must have been made within the
        // Observe call above.
        EXPECT_EQ(rec.exited.count(static_cast<uint32_t>(pid)), 1u)
            << "the new process inherited the old one's record";
    }
    ::close(go[0]);
    ::close(go[1]);
    if (!reused)
        GTEST_SKIP() << "the pid was taken by another process each time";
}

TEST(ProcessWatch, TheConnectorReportsForkAndExitAsRoot) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the proc connector needs root";
    Recorder rec;
    ProcessWatch watch(rec.Sink());
    ASSERT_TRUE(watch.Start(true));
    // Start falls back to pidfds when the connector is of no use, and that mode does not report
    // forks.
    if (watch.mode() != ProcessWatch::Mode::kConnector)
        GTEST_SKIP() << "the proc connector does not report in these namespaces";
    // The connector drops events when the machine forks faster than they
    // are read, so one child may go unreported; five in a row may not.
    for (int round = 0; round < 5; ++round) {
        auto child = test::ChildProcess::Fork([] { return 0; });
        uint32_t pid = static_cast<uint32_t>(child.pid());
        bool exited = rec.WaitExited(pid);
        child.Wait();
        // Taken only after WaitExited has returned, because that function locks the same mutex.
        std::lock_guard lock(rec.m);
        if (exited && rec.created.count(pid) == 1)
            return;
    }
    ADD_FAILURE() << "no child of five was reported both created and exited";
}

TEST(ProcessWatch, InAPidNamespaceOfItsOwnItWatchesPidfds) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a pid namespace needs root";
    // The connector takes the subscription there and reports nothing.
    auto outer = test::ChildProcess::Fork([] {
        // unshare does not move the caller: only children forked afterwards live in the new pid
        // namespace, hence the second fork.
        if (::unshare(CLONE_NEWPID) != 0)
            return 2;
        auto inner = test::ChildProcess::Fork([] {
            ProcessWatch watch({});
            if (!watch.Start(true))
                return 3;
            return watch.mode() == ProcessWatch::Mode::kPidfd ? 0 : 1;
        });
        // Passes the inner result out, so a failure tells its cause: 1 for the wrong mode, 2 for
        // unshare, 3 for Start.
        return inner.Wait();
    });
    EXPECT_EQ(outer.Wait(), 0);
}

}  // namespace
}  // namespace cv::host
