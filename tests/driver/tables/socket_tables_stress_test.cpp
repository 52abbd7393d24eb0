// Several threads create, connect, close and remove objects while others
// enumerate, look up packets and move the clock; built for ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/tcp_states.h"
#include "driver/tables/tcp_tracker.h"
#include "tests/driver/socket_tables_fixture.h"

namespace cv::drv::test {
namespace {

class SocketTablesStressTest : public SocketTablesFixture {};

TEST_F(SocketTablesStressTest, ConcurrentUseKeepsTheTablesConsistent) {
    constexpr int kWorkers = 3;
    constexpr int kRounds = 400;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;

    for (int w = 0; w < kWorkers; ++w) {
        threads.emplace_back([this, w, &done] {
            for (int i = 0; i < kRounds; ++i) {
                // w + 1 keeps key 0 out. A worker's 400 keys span 0x3200, far below the step of 1
                // << 24, so workers never touch each other's objects. Their keys of the same round
                // still share a bucket, because the step vanishes under (key >> 5) & 0xFFF.
                const uintptr_t conn = (uintptr_t(w + 1) << 24) + uintptr_t(i) * 0x20;
                const uintptr_t udp = conn + 0x10;
                const uint16_t port = uint16_t(10000 + w * kRounds + i);
                // EXPECT and not ASSERT: a failed ASSERT would return before done is raised, and
                // the two loops below would wait for it forever.
                EXPECT_EQ(Connection(conn, Addr(Ip(10, 0, 0, 2), port), Addr(Ip(10, 0, 0, 9), 80),
                                     kTcpSynSent, /*count=*/i % 2 == 0),
                          STATUS_SUCCESS);
                EXPECT_EQ(Register(udp, kObjectAddress, kProtoUdp), STATUS_SUCCESS);
                EXPECT_EQ(objects().SetObjectLocalAddress(udp, Addr(0, port)), STATUS_SUCCESS);
                // The order matters, as each event is applied to the state that the one before it
                // left.
                EXPECT_TRUE(TcpApply(objects(), conn, TcpEvent::ConnectCompleted));
                EXPECT_TRUE(TcpApply(objects(), conn, TcpEvent::PeerGracefulDisconnect));
                EXPECT_TRUE(TcpApply(objects(), conn, TcpEvent::LocalGracefulDisconnect));
                EXPECT_TRUE(TcpApply(objects(), conn, TcpEvent::LocalDisconnectCompleted));
                EXPECT_EQ(objects().RemoveObject(conn), STATUS_SUCCESS);
                EXPECT_EQ(objects().RemoveObject(udp), STATUS_SUCCESS);
            }
            done.fetch_add(1);
        });
    }
    threads.emplace_back([this, &done] {
        std::vector<uint8_t> out(64 * sizeof(tcp_nfo));
        uint32_t written;
        while (done.load() < kWorkers) {
            // The answers are ignored because they change by the moment; these calls are here to
            // read while the workers write.
            EnumerateTcp(state_, out, &written);
            EnumerateListen(state_, out, &written);
            connections().GetConnectionState(Ip(10, 0, 0, 2), Port(10000), Ip(10, 0, 0, 9),
                                             Port(80));
            listens().FindListen(0, Port(10001), kProtoUdp);
            listens().FindListenBroadcast(Ip(255, 255, 255, 255), Port(10002), kProtoUdp);
            Drain();
        }
    });
    threads.emplace_back([this, &done] {
        while (done.load() < kWorkers) {
            // Brings closed entries past their twenty seconds while new ones are still being made.
            clock_.Advance(kSecond);
            std::this_thread::yield();
        }
    });
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(objects().size(), 0u);
    EXPECT_EQ(listens().size(), 0u);
    // How many closed entries are left depends on timing, so the test asks only that none is still
    // open. The stopping sweep then frees them whatever the time.
    EXPECT_EQ(connections().size(), connections().closed_count());
    connections().Sweep(0, true);
    EXPECT_EQ(connections().size(), 0u);
}

}  // namespace
}  // namespace cv::drv::test
