/*
 * Signals events through named FIFOs, first within one process and then between a parent and a
 * forked child. Create makes the FIFO, Open joins it by name, and the tests set through one handle
 * and wait through another. A successful wait uses the signal up, and removal makes waits fail
 * once a pending signal has been delivered. The tests with a child use a plain pipe to keep the
 * steps of both processes in order.
 */
#include "platform/fifo_event.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "platform/local_event.h"
#include "platform/unique_fd.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace cv {
namespace {

// Every wait of these tests is bounded, so a fault fails them instead of
// hanging them.
constexpr int kLimitMs = 30000;

// Carries one byte for each signal, so a signal sent before Await is kept. A forked child inherits
// both ends, so either process can signal or wait.
struct Pipe {
    int fd[2];
    Pipe() { EXPECT_EQ(::pipe(fd), 0); }
    ~Pipe() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
    void Signal() { EXPECT_EQ(::write(fd[1], "x", 1), 1); }
    // false when no signal came within 30 s: a child that failed early
    // never signals, and both ends stay open here.
    bool Await() {
        pollfd p{fd[0], POLLIN, 0};
        char b;
        // poll gives 0 on a timeout and -1 on an error, and both end in false. The read runs only
        // when there is input, so it does not block.
        return ::poll(&p, 1, kLimitMs) == 1 && ::read(fd[0], &b, 1) == 1;
    }
};

TEST(FifoEvent, CreateOpenSetWaitAndAutoReset) {
    test::TempDir dir;
    EXPECT_FALSE(FifoEvent::Open(dir.path(), "cv_flt_dvr_dispatcher"));
    auto created = FifoEvent::Create(dir.path(), "cv_flt_dvr_dispatcher");
    ASSERT_TRUE(created);
    struct stat st;
    ASSERT_EQ(::stat(created->path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // With a umask of 022 a plain mkfifo asking for 0660 would end up as 0640, so this checks the
    // mode really set.
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    auto opened = FifoEvent::Open(dir.path(), "cv_flt_dvr_dispatcher");
    ASSERT_TRUE(opened);
    // A limit of 0 only looks at the event and returns at once.
    EXPECT_TRUE(WaitOne(*opened, 0).timed_out());
    // Several sets before a wait are one signal, and one byte in the FIFO.
    EXPECT_TRUE(created->Set());
    EXPECT_TRUE(created->Set());
    EXPECT_TRUE(opened->Set());
    {
        UniqueFd peek(::open(created->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        int pending = -1;
        // FIONREAD counts the waiting bytes without taking them, so the wait below still finds its
        // signal.
        ASSERT_EQ(::ioctl(peek.get(), FIONREAD, &pending), 0);
        EXPECT_EQ(pending, 1);
    }
    EXPECT_TRUE(WaitOne(*opened, kLimitMs).signaled());
    EXPECT_TRUE(WaitOne(*opened, 0).timed_out());
    // An opener can set too, and Reset drops a pending signal.
    EXPECT_TRUE(opened->Set());
    opened->Reset();
    EXPECT_TRUE(WaitOne(*opened, 0).timed_out());
}

TEST(FifoEvent, AFullFifoIsAlreadySet) {
    test::TempDir dir;
    auto ev = FifoEvent::Create(dir.path(), "e");
    ASSERT_TRUE(ev);
    // More sets than the 65536 bytes a Linux pipe holds by default: with a byte for each one the
    // FIFO would be full before the loop ends.
    for (int i = 0; i < 70000; ++i)
        ASSERT_TRUE(ev->Set()) << i;
    EXPECT_TRUE(WaitOne(*ev, 0).signaled());
    EXPECT_TRUE(WaitOne(*ev, 0).timed_out());
}

TEST(FifoEvent, RemovalWakesTheWaiterWithAnError) {
    test::TempDir dir;
    auto created = FifoEvent::Create(dir.path(), "cv_flt_drv_requester");
    ASSERT_TRUE(created);
    auto opened = FifoEvent::Open(dir.path(), "cv_flt_drv_requester");
    ASSERT_TRUE(opened);
    // The removal may come before the wait starts or during it; both orders must give the same
    // failure.
    std::thread remover([&] { created->Remove(); });
    WaitResult r = WaitOne(*opened, kLimitMs);
    remover.join();
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.index, 0u);
    EXPECT_FALSE(opened->Set());
    EXPECT_FALSE(FifoEvent::Open(dir.path(), "cv_flt_drv_requester"));
    EXPECT_NE(::access(dir.File("cv_flt_drv_requester").c_str(), F_OK), 0);
}

TEST(FifoEvent, ASignalBeforeRemovalIsStillDelivered) {
    test::TempDir dir;
    auto created = FifoEvent::Create(dir.path(), "e");
    auto opened = FifoEvent::Open(dir.path(), "e");
    ASSERT_TRUE(created && opened);
    created->Set();
    created->Remove();
    // The first wait takes the signal left in the FIFO; the second finds nothing but the removal.
    EXPECT_TRUE(WaitOne(*opened, 0).signaled());
    EXPECT_TRUE(WaitOne(*opened, 0).failed());
}

TEST(FifoEvent, RecreationReplacesALeftoverAndOldHandlesStayBroken) {
    test::TempDir dir;
    auto first = FifoEvent::Create(dir.path(), "e");
    auto old = FifoEvent::Open(dir.path(), "e");
    ASSERT_TRUE(first && old);
    auto second = FifoEvent::Create(dir.path(), "e");  // leftover replaced
    ASSERT_TRUE(second);
    first.reset();  // must not unlink the successor
    EXPECT_EQ(::access(dir.File("e").c_str(), F_OK), 0);
    EXPECT_FALSE(old->Set()) << "a set through a stale handle reached the new event";
    auto fresh = FifoEvent::Open(dir.path(), "e");
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(second->Set());
    EXPECT_TRUE(WaitOne(*fresh, 0).signaled());
}

TEST(FifoEvent, RejectsBadNamesAndNonFifos) {
    test::TempDir dir;
    dir.Write("plain", "x");
    // Create replaces a leftover FIFO, but a file of another type under the name makes it fail.
    EXPECT_FALSE(FifoEvent::Create(dir.path(), "plain"));
    EXPECT_FALSE(FifoEvent::Open(dir.path(), "plain"));
    // None of these names a single entry inside the folder.
    for (const char* name : {"", ".", "..", "a/b"}) {
        EXPECT_FALSE(FifoEvent::Create(dir.path(), name)) << name;
        EXPECT_FALSE(FifoEvent::Open(dir.path(), name)) << name;
    }
}

TEST(FifoEvent, ASetInAnotherProcessWakesTheRightIndex) {
    test::TempDir dir;
    auto dispatcher = FifoEvent::Create(dir.path(), "cv_flt_dvr_dispatcher");
    auto requester = FifoEvent::Create(dir.path(), "cv_flt_drv_requester");
    ASSERT_TRUE(dispatcher && requester);
    auto exit_event = LocalEvent::Create(true, false);
    ASSERT_TRUE(exit_event);

    for (const char* name : {"cv_flt_drv_requester", "cv_flt_dvr_dispatcher"}) {
        Pipe go;
        // The exit code tells which step failed: 1 when the go signal never came, 2 when the event
        // could not be opened or set.
        auto setter = test::ChildProcess::Fork([&] {
            if (!go.Await())
                return 1;
            auto ev = FifoEvent::Open(dir.path(), name);
            return ev && ev->Set() ? 0 : 2;
        });
        go.Signal();
        WaitResult r = WaitAny({&*exit_event, &*dispatcher, &*requester}, kLimitMs);
        ASSERT_TRUE(r.signaled());
        // The index is the position in the list given to WaitAny. exit_event is never set, so 0
        // would be wrong; the dispatcher is 1 and the requester 2.
        EXPECT_EQ(r.index, std::string(name) == "cv_flt_drv_requester" ? 2u : 1u);
        EXPECT_EQ(setter.Wait(), 0);
    }
}

TEST(FifoEvent, AWaitInAnotherProcessIsWokenAndSeesRemoval) {
    test::TempDir dir;
    auto ev = FifoEvent::Create(dir.path(), "e");
    ASSERT_TRUE(ev);
    Pipe ready;
    auto waiter = test::ChildProcess::Fork([&] {
        ::close(ev->WaitFd());  // the creator's end, inherited by fork, is not ours
        auto mine = FifoEvent::Open(dir.path(), "e");
        if (!mine)
            return 1;
        // The first signal says that the event is open in the child, the next one that the
        // parent's set has been used up. Only then does the parent remove the event, so the
        // child's last wait can end only through the removal.
        ready.Signal();
        if (!WaitOne(*mine, kLimitMs).signaled())
            return 2;
        ready.Signal();
        return WaitOne(*mine, kLimitMs).failed() ? 0 : 3;
    });
    ASSERT_TRUE(ready.Await());
    EXPECT_TRUE(ev->Set());
    ASSERT_TRUE(ready.Await());
    ev->Remove();
    EXPECT_EQ(waiter.Wait(), 0);
}

}  // namespace
}  // namespace cv
