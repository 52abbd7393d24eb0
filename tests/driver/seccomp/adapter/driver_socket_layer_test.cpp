#include "driver/seccomp/adapter/driver_socket_layer.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/sid.h"
#include "driver/kernel/io_manager.h"
#include "driver/seccomp/adapter/seccomp_transport.h"
#include "driver/seccomp/adapter/socket_monitor.h"
#include "tests/driver/seccomp/supervised_harness.h"

namespace cv::seccomp::test {
namespace {

std::vector<uint8_t> TokenUser(uid_t uid) {
    return MakeTokenUser(uid == 0 ? SidLocalSystem() : Sid::Make(22, {1, uid}));
}

// The socket layer straight on the transport, no filter between: every
// request reaches the transport and the objects follow the sockets.
class DriverSocketLayerTest : public ::testing::Test {
  protected:
    kern::IoManager io;
    SeccompTransport transport{io};
    DriverSocketLayer layer{io, transport, TokenUser};
    SocketMonitor monitor{layer};
    SupervisorHarness h{&layer};
};

TEST_F(DriverSocketLayerTest, ConnectOpensAddressAndConnectionObjectsUntilTheSocketEnds) {
    LoopbackServer server;
    auto probe = h.RunProbe({"connect", "127.0.0.1", std::to_string(server.port())});
    EXPECT_EQ("ok connected", probe.Line());
    EXPECT_EQ(0, probe.Wait());
    EXPECT_EQ(1u, server.AcceptAtLeast(1));
    EXPECT_EQ(1u, layer.Sockets().size());
    EXPECT_EQ(2u, transport.object_count());  // address and connection object
    // The program is gone: the socket ends (orphaned, then finished).
    monitor.Poll();
    monitor.Poll();
    EXPECT_EQ(0u, layer.Sockets().size());
    EXPECT_EQ(0u, transport.object_count());
}

TEST_F(DriverSocketLayerTest, ADatagramSendOpensOneAddressObject) {
    uint16_t port;
    UniqueFd sink = UdpSocket(&port);
    auto udp = h.RunProbe({"udp-send", "127.0.0.1", std::to_string(port)});
    EXPECT_EQ("ok sent", udp.Line());
    EXPECT_EQ(0, udp.Wait());
    char buf[8];
    EXPECT_EQ(4, recv(sink.get(), buf, sizeof buf, 0));
    EXPECT_EQ(1u, transport.object_count());  // one address object
}

}  // namespace
}  // namespace cv::seccomp::test
