// The frame counts of a capture against frames sent on a veth pair in a
// namespace of the test's own (veth_namespace.h): a known number of frames
// each way gives exactly those counts, directly and through the helper.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "capture/capture_session.h"
#include "tests/capture/veth_namespace.h"
#include "tests/support/wait_until.h"

namespace cv::capture {
namespace {

using test::VethNamespace;

// Waits (bounded) until the counts reach `total`.
bool WaitForTotal(const CaptureSession& s, uint32_t total) {
    // At least, not exactly: surplus frames end the wait too, and the exact checks after it catch
    // them.
    return test::WaitUntil([&] { return s.counts().total.load() >= total; });
}

// The parameter is the capture path, so each test body runs once per path with the same
// expectations.
class FrameCounterTest : public ::testing::TestWithParam<CapturePath> {};

TEST_P(FrameCounterTest, KnownFramesEachWayGiveExactCounts) {
    // The session's device exists only inside this namespace, so the namespace has to be made
    // before the session starts.
    VethNamespace ns;
    if (!ns.ready())
        GTEST_SKIP() << ns.why();
    HelperRequest request;
    request.device = VethNamespace::kLocal;
    request.local_address = VethNamespace::kLocalAddress;
    SessionOptions options;
    options.path = GetParam();
    options.helper_path = std::string(CV_TEST_DIST_DIR) + "/" + kHelperName;
    std::string error;
    auto session = CaptureSession::Start(request, {}, options, &error);
    ASSERT_TRUE(session) << error;
    // The counts alone would not show that the session had captured by the other path.
    EXPECT_EQ(session->direct(), GetParam() == CapturePath::kDirect);
    EXPECT_EQ(session->datalink(), DLT_EN10MB);

    // The two numbers differ so that swapped directions show up: 1234 sent and 777 received make
    // 2011 in total.
    constexpr int kOut = 1234, kIn = 777;
    ASSERT_TRUE(VethNamespace::Send(VethNamespace::kLocal, VethNamespace::kLocalAddress,
                                    VethNamespace::kPeerAddress, kOut));
    // Frames sent out of the peer's end arrive at kLocal, which makes them the received ones.
    ASSERT_TRUE(VethNamespace::Send(VethNamespace::kPeer, VethNamespace::kPeerAddress,
                                    VethNamespace::kLocalAddress, kIn));
    ASSERT_TRUE(WaitForTotal(*session, kOut + kIn)) << session->counts().total.load();
    // Every frame is of a second before the next one.
    const CountValues all{kOut + kIn, kOut, kIn};
    // The clock is read again at each try, so the bound moves on with the time. The result of the
    // wait is not checked here, because the comparison below fails if the counts never agree.
    test::WaitUntil([&] { return session->CountsBefore(std::time(nullptr) + 1) == all; });
    EXPECT_EQ(session->CountsBefore(std::time(nullptr) + 1), all);
    session->Stop();
    EXPECT_EQ(session->counts().total.load(), static_cast<uint32_t>(kOut + kIn));
    EXPECT_EQ(session->counts().sent.load(), static_cast<uint32_t>(kOut));
    EXPECT_EQ(session->counts().received.load(), static_cast<uint32_t>(kIn));
    EXPECT_EQ(session->dropped(), 0u);
    // The kernel's own counters saw the same frames.
    VethNamespace::Packets kernel = VethNamespace::Statistics(VethNamespace::kLocal);
    // These counters are seen from kLocal as well, so tx matches kOut and rx matches kIn. A
    // difference here points to other traffic on the pair rather than to a miscount by the
    // capture.
    EXPECT_EQ(kernel.tx, uint64_t{kOut});
    EXPECT_EQ(kernel.rx, uint64_t{kIn});
}

TEST_P(FrameCounterTest, PacketsModeHandsEveryFrameOfTheFilter) {
    VethNamespace ns;
    if (!ns.ready())
        GTEST_SKIP() << ns.why();
    HelperRequest request;
    request.mode = HelperMode::kPackets;
    request.device = VethNamespace::kLocal;
    // Longer than the 60-byte test frames, so they are captured whole.
    request.snap_length = 64;
    request.filter = "ip";
    SessionOptions options;
    options.path = GetParam();
    options.helper_path = std::string(CV_TEST_DIST_DIR) + "/" + kHelperName;
    // The capture callback changes these while the test polls frames, hence atomics.
    std::atomic<int> frames{0}, from_peer{0};
    std::string error;
    auto session = CaptureSession::Start(
        request,
        [&](const PacketInfo& info, const uint8_t* bytes) {
            ++frames;
            // The source address fills bytes 26 to 29 of the frame, after 14 bytes of Ethernet
            // header and 12 of IPv4 header. Its last byte is 2 for the peer, 10.9.0.2. The length
            // check comes first so that byte 29 exists when it is read.
            if (info.captured >= 30 && bytes[29] == 2 && info.length == 60)
                ++from_peer;
        },
        options, &error);
    ASSERT_TRUE(session) << error;
    ASSERT_TRUE(VethNamespace::Send(VethNamespace::kPeer, VethNamespace::kPeerAddress,
                                    VethNamespace::kLocalAddress, 50));
    test::WaitUntil([&] { return frames.load() >= 50; });
    // The callback raises frames before from_peer, so the wait can end with the last from_peer
    // still due; both are compared after the stop.
    session->Stop();
    EXPECT_EQ(frames.load(), 50);
    EXPECT_EQ(from_peer.load(), 50);
}

INSTANTIATE_TEST_SUITE_P(Paths, FrameCounterTest,
                         ::testing::Values(CapturePath::kDirect, CapturePath::kHelper),
                         [](const auto& info) {
                             // Becomes the end of the test's name, as in
                             // Paths/FrameCounterTest.KnownFramesEachWayGiveExactCounts/Direct.
                             return info.param == CapturePath::kDirect ? "Direct" : "Helper";
                         });

}  // namespace
}  // namespace cv::capture
