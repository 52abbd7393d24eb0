/*
 * Checks that the lock shuts out other processes and is free again once its holder dies, and that
 * a second instance is told one exists already. The contenders run in forked children, because the
 * rule under test holds between processes. One-byte pipes fix the order: the parent goes on only
 * after the holder reports, then watches a second taker with poll.
 */
#include "platform/lock_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace cv {
namespace {

// A pipe the child writes one byte to once it holds the lock.
struct Pipe {
    int fd[2];
    Pipe() { EXPECT_EQ(::pipe(fd), 0); }
    ~Pipe() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
};

TEST(LockFile, CannotOpenWithoutCreate) {
    test::TempDir dir;
    EXPECT_FALSE(LockFile::Take("cv_filters_event", dir.path()));
    ASSERT_TRUE(LockFile::Create("cv_filters_event", dir.path()));
    EXPECT_TRUE(LockFile::Take("cv_filters_event", dir.path()));
    LockFile::Remove("cv_filters_event", dir.path());
    EXPECT_FALSE(LockFile::Take("cv_filters_event", dir.path()));
}

TEST(LockFile, ExcludesAnotherProcessAndIsFreedWhenTheHolderIsKilled) {
    test::TempDir dir;
    ASSERT_TRUE(LockFile::Create("cv_traffic_event", dir.path()));
    Pipe held;
    auto holder = test::ChildProcess::Fork([&] {
        auto lock = LockFile::Take("cv_traffic_event", dir.path());
        if (!lock)
            return 1;
        char b = 1;
        if (::write(held.fd[1], &b, 1) != 1)
            return 2;
        ::pause();
        return 0;
    });
    char b;
    ASSERT_EQ(::read(held.fd[0], &b, 1), 1);

    // A second taker blocks while the holder lives.
    Pipe taken;
    auto taker = test::ChildProcess::Fork([&] {
        auto lock = LockFile::Take("cv_traffic_event", dir.path());
        // The byte carries the result of Take, 1 or 0; the exit code tells only whether the byte
        // was sent.
        char c = lock ? 1 : 0;
        return ::write(taken.fd[1], &c, 1) == 1 ? 0 : 2;
    });
    pollfd p{taken.fd[0], POLLIN, 0};
    // Zero from poll means that 200 ms passed without a byte.
    EXPECT_EQ(::poll(&p, 1, 200), 0) << "the lock was taken twice";

    // SIGKILL runs no destructors, so only the end of the process can free the lock.
    holder.Kill(SIGKILL);
    // A death by signal reads as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(holder.Wait(), 128 + SIGKILL);
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "a killed holder left the lock taken";
    ASSERT_EQ(::read(taken.fd[0], &b, 1), 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(taker.Wait(), 0);
}

TEST(InstanceGuard, SecondHolderSeesAlreadyExists) {
    test::TempDir dir;
    InstanceGuard first;
    ASSERT_EQ(InstanceGuard::Acquire("corvane.instance", first, dir.path()),
              InstanceGuard::Result::kAcquired);
    // first stays in scope until the child has ended, so the instance is still held.
    auto other = test::ChildProcess::Fork([&] {
        InstanceGuard second;
        return InstanceGuard::Acquire("corvane.instance", second, dir.path()) ==
                       InstanceGuard::Result::kAlreadyExists
                   ? 0
                   : 1;
    });
    EXPECT_EQ(other.Wait(), 0);
}

}  // namespace
}  // namespace cv
