/*
 * Checks how CPortsInfo turns the driver's connection and listener tables into flat lists of
 * strings, and how it reports failures. A handler on the fake connector plays the driver and
 * returns raw record arrays, while the fixture's process list supplies the paths for the process
 * ids. Each query replaces the previous result, so a test reads result() before making the next
 * one. Failures show up in three places: the return value, the report codes and the log.
 */
#include "core/driver_interface/ports_info.h"

#include <gtest/gtest.h>

#include "tests/core/driver_interface/session_fixture.h"

namespace cv {
namespace {

using Lines = std::vector<std::string>;

// Lays the records end to end as the driver would return them, which needs a trivially copyable T.
// An empty vector skips memcpy, because its data pointers may be null.
template <typename T>
std::vector<uint8_t> Bytes(const std::vector<T>& records) {
    std::vector<uint8_t> out(records.size() * sizeof(T));
    if (!records.empty())
        std::memcpy(out.data(), records.data(), out.size());
    return out;
}

class PortsInfoTest : public ::testing::Test {
  protected:
    PortsInfoTest() {
        // Process 52 is used in the tables below but never added, so it stands for a process
        // without a known path.
        f_.AddProcess(50, "/usr/bin/curl");
        f_.AddProcess(51, "System");  // as an unreadable image reads
        f_.connector.SetHandler(
            [this](const RecordedCall& c) -> std::optional<std::vector<uint8_t>> {
                // The tables are served only for device -1; a call on another device succeeds with
                // no output.
                if (c.device != -1)
                    return std::vector<uint8_t>{};
                // Addresses and ports are in network byte order, as the driver delivers them. The
                // flag is read at each call, so a test can switch to failure halfway.
                if (c.code == IOCTL_CMD_ENUM_TCP && !fail_) {
                    return Bytes(std::vector<tcp_nfo>{{4, test::Ip("192.168.1.5"), htons(40000),
                                                       test::Ip("10.0.0.7"), htons(80), 50, 1, 2},
                                                      {4, test::Ip("192.168.1.5"), htons(40001),
                                                       test::Ip("10.0.0.8"), htons(443), 52, 0, 0},
                                                      {3, test::Ip("192.168.1.5"), htons(40002),
                                                       test::Ip("10.0.0.9"), htons(22), 51, 0, 0}});
                }
                // The protocols 6, 17, 0 and 1 cover TCP, UDP, IP and one that has no name in the
                // result.
                if (c.code == IOCTL_CMD_ENUM_LISTEN && !fail_) {
                    return Bytes(std::vector<listen_nfo>{{6, 0, htons(8080), 50},
                                                         {17, 0, htons(53), 52},
                                                         {0, 0, 0, 51},
                                                         {1, 0, htons(7), 50}});
                }
                return std::nullopt;
            });
    }

    test::SessionFixture f_;
    bool fail_ = false;
};

TEST_F(PortsInfoTest, ConnectionRows) {
    CPortsInfo info(f_.connector, f_.Options().proc_root);
    ASSERT_TRUE(info.GetConected());
    // Five strings make one connection: path, process id, local port, remote port and remote
    // address. Three records go in and two rows come out, because process 52 has no path.
    EXPECT_EQ(info.result(), (Lines{"/usr/bin/curl", "50", "40000", "80", "10.0.0.7",  //
                                    "System", "51", "40002", "22", "10.0.0.9"}))
        << "the connection of a process without a path is left out";
    auto calls = f_.connector.CallsWithCode(IOCTL_CMD_ENUM_TCP);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].out_capacity, 0x540000u);
}

TEST_F(PortsInfoTest, ListenerRows) {
    CPortsInfo info(f_.connector, f_.Options().proc_root);
    ASSERT_TRUE(info.GetListening());
    // Four strings make one listener. Unlike a connection, a listener whose process has no path
    // stays in the list, with an empty first string.
    EXPECT_EQ(info.result(), (Lines{"/usr/bin/curl", "50", "8080", "TCP",  //
                                    "", "52", "53", "UDP",                 //
                                    "System", "51", "0", "IP",             //
                                    "/usr/bin/curl", "50", "7", "?"}));
    EXPECT_EQ(f_.connector.CallsWithCode(IOCTL_CMD_ENUM_LISTEN)[0].out_capacity, 0x2A0000u);
}

TEST_F(PortsInfoTest, FailuresLogAndReport) {
    CPortsInfo info(f_.connector, f_.Options().proc_root);
    // A successful query comes first, so the empty result after the failure proves that old rows
    // are cleared.
    ASSERT_TRUE(info.GetListening());
    fail_ = true;
    EXPECT_FALSE(info.GetConected());
    EXPECT_TRUE(info.result().empty());
    EXPECT_FALSE(info.GetListening());
    f_.connector.SetInfoOpenFails(true);
    EXPECT_FALSE(info.GetConected());
    EXPECT_FALSE(info.GetListening());
    // Each failed query has its own code, 41 for connections and 43 for listeners, but a device
    // that cannot be opened gives 42 for both.
    EXPECT_EQ(f_.reports().Take(), (std::vector<int>{41, 43, 42, 42}));
    EXPECT_EQ(f_.log().Take(),
              (Lines{"Cv_PControl: GetConected: Error in IOCTL_CMD_ENUM_TCP",
                     "Cv_PControl: GetListening: Error in IOCTL_CMD_ENUM_LISTEN",
                     "Cv_PControl: GetConected: Unable to create filter driver object.",
                     "Cv_PControl: GetListening: Unable to create filter driver object."}));

    // Without a process list the listeners are still returned; only the paths are lost, with
    // report 44.
    CPortsInfo unlinked(f_.connector, "/no/such/proc");
    f_.connector.SetInfoOpenFails(false);
    fail_ = false;
    ASSERT_TRUE(unlinked.GetListening());
    EXPECT_EQ(unlinked.result()[0], "") << "no process list: every path is empty";
    EXPECT_EQ(f_.reports().Take(), (std::vector<int>{44}));
    EXPECT_EQ(f_.log().Take(), (Lines{"Cv_PControl: LinkPsapi: Can't load PSAPI.dll."}));
}

}  // namespace
}  // namespace cv
