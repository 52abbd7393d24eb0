#include "driver/tables/cleanup_thread.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/tcp_states.h"
#include "tests/driver/socket_tables_fixture.h"

namespace cv::drv::test {
namespace {

class CleanupThreadTest : public SocketTablesFixture {
  protected:
    CleanupThread& thread() { return connections().cleanup(); }

    // Waits until the thread has finished walk number n.
    void WaitForWalk(uint64_t n) {
        while (thread().walks() < n)
            thread().walk_done().Wait();
    }

    static constexpr uint32_t kL = Ip(10, 0, 0, 2), kR = Ip(10, 0, 0, 9);
    uint32_t WireState() { return connections().GetConnectionState(kL, Port(40000), kR, Port(80)); }
    size_t Listed() {
        std::vector<uint8_t> out(4 * sizeof(tcp_nfo));
        uint32_t written = 0;
        EnumerateTcp(state_, out, &written);
        return written / sizeof(tcp_nfo);
    }
};

TEST_F(CleanupThreadTest, ClosedConnectionIsInvisibleForTwentySecondsThenGone) {
    ASSERT_TRUE(thread().running());
    ASSERT_EQ(Connection(0x1000, Addr(kL, 40000), Addr(kR, 80), kTcpEstablishedOut), 0u);
    EXPECT_EQ(Listed(), 1u);
    const uint64_t before = thread().walks();
    objects().DropConnection(0x1000, false);  // wakes the thread
    WaitForWalk(before + 1);
    EXPECT_EQ(Listed(), 0u);
    EXPECT_EQ(WireState(), uint32_t{kTcpClosed});

    clock_.Advance(19 * kSecond);
    const uint64_t woken = thread().walks();
    thread().walk_done().Clear();
    EXPECT_EQ(connections().size(), 1u);  // nothing is due before 20 s

    // The thread sleeps until the entry is due: moving the clock wakes it.
    while (connections().size() != 0) {
        clock_.Advance(kSecond);
        thread().walk_done().Wait(0);
        std::this_thread::yield();
    }
    WaitForWalk(woken + 1);  // only the thread frees entries here
    EXPECT_EQ(WireState(), uint32_t{kTcpUnknown});
}

TEST_F(CleanupThreadTest, AnEntryClosedWhileAnOlderOneWaitsGoesAtItsOwnTime) {
    constexpr uint32_t kOther = Ip(10, 0, 0, 10);
    ASSERT_EQ(Connection(0x1000, Addr(kL, 40000), Addr(kR, 80), kTcpEstablishedOut), 0u);
    ASSERT_EQ(Connection(0x1020, Addr(kL, 40001), Addr(kOther, 80), kTcpEstablishedOut), 0u);
    const uint64_t first = thread().walks();
    objects().DropConnection(0x1000, false);
    WaitForWalk(first + 1);

    clock_.Advance(10 * kSecond);
    objects().DropConnection(0x1020, false);  // the thread already waits for the first
    EXPECT_EQ(connections().closed_count(), 2u);

    clock_.Advance(10 * kSecond);  // the first is due
    WaitForWalk(first + 2);
    EXPECT_EQ(connections().closed_count(), 1u);
    EXPECT_EQ(WireState(), uint32_t{kTcpUnknown});
    EXPECT_EQ(connections().GetConnectionState(kL, Port(40001), kOther, Port(80)),
              uint32_t{kTcpClosed});

    clock_.Advance(10 * kSecond);  // and now the second
    WaitForWalk(first + 3);
    EXPECT_EQ(connections().closed_count(), 0u);
    EXPECT_EQ(connections().size(), 0u);
}

TEST_F(CleanupThreadTest, StoppingFreesEveryClosedEntry) {
    for (uint16_t i = 0; i < 3; ++i) {
        ASSERT_EQ(Connection(0x1000 + 0x20 * i, Addr(kL, uint16_t(40000 + i)), Addr(kR, 80),
                             kTcpEstablishedOut),
                  0u);
        objects().DropConnection(0x1000 + 0x20 * i, false);
    }
    ASSERT_EQ(Connection(0x2000, Addr(kL, 50000), Addr(kR, 80), kTcpEstablishedOut), 0u);
    thread().Stop();
    EXPECT_FALSE(thread().running());
    EXPECT_EQ(connections().closed_count(), 0u);
    EXPECT_EQ(connections().size(), 1u);  // the open one stays
    // Closing without the thread is still safe; the table frees it at the end.
    objects().DropConnection(0x2000, false);
    EXPECT_EQ(connections().closed_count(), 1u);
}

}  // namespace
}  // namespace cv::drv::test
