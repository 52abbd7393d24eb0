/*
 * Checks the client side of a device reached over a Unix socket against a small server running on
 * a thread of the test. Open connects to a socket named after the device and reads a status;
 * Control then sends a framed request and waits for the framed answer. The tests cover how open
 * errors are told apart, how capacity limits the output, calls from several threads, cancelling,
 * and events opened from the device's folder. A server has to exist before Open is called, and it
 * serves one connection.
 */
#include "platform/driver_device.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "common/device_frame.h"
#include "common/nt_status.h"
#include "tests/support/temp_dir.h"

namespace cv {
namespace {

// Request codes that make FakeDevice misbehave: it leaves the first unanswered and answers the
// second with one byte more than the capacity.
constexpr uint32_t kHangCode = 0xDEAD;
constexpr uint32_t kOverflowCode = 0xBEEF;

// A stream read may return fewer bytes than asked, so this loops until n bytes are in. It gives
// false on end of stream or error, and true at once for n = 0, which is how a request without
// input passes.
bool ReadAll(int fd, void* p, size_t n) {
    auto* b = static_cast<uint8_t*>(p);
    while (n > 0) {
        ssize_t r = ::read(fd, b, n);
        if (r <= 0)
            return false;
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// A device server of the frame protocol: it answers the open with
// open_status, then every request with status = code + 1 and output = the
// input cut to the capacity.
class FakeDevice {
  public:
    // The socket is bound and listening before the constructor returns, so a client may connect at
    // once: the backlog holds it until Serve reaches accept.
    FakeDevice(const std::string& path, uint32_t open_status, bool close_at_once = false)
        : open_status_(open_status), close_at_once_(close_at_once) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        thread_ = std::thread([this] { Serve(); });
    }
    // Shutting the sockets down ends a blocked accept or read in Serve, which lets the join
    // finish. The descriptors are closed only after the join, so their numbers cannot be reused
    // while the thread still works with them.
    ~FakeDevice() {
        ::shutdown(listener_, SHUT_RDWR);
        if (client_ >= 0)
            ::shutdown(client_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        if (client_ >= 0)
            ::close(client_);
    }
    int requests() const { return requests_; }

  private:
    void Serve() {
        int c = ::accept(listener_, nullptr, nullptr);
        if (c < 0)
            return;
        client_ = c;
        // The client is connected but gets no open status, only the end of the stream.
        if (close_at_once_) {
            ::shutdown(c, SHUT_RDWR);
            return;
        }
        // The four status bytes come once, ahead of any frame.
        if (::write(c, &open_status_, 4) != 4)
            return;
        for (;;) {
            uint8_t h[kFrameHeaderSize];
            if (!ReadAll(c, h, sizeof h))
                return;
            // The span has a fixed extent, so the count 12 has to equal kFrameHeaderSize.
            RequestHeader req =
                DecodeRequestHeader(std::span<const uint8_t, kFrameHeaderSize>(h, 12));
            std::vector<uint8_t> in(req.input_length);
            if (!ReadAll(c, in.data(), in.size()))
                return;
            // Counted before the answer, so a request that is left hanging shows up in requests()
            // as well.
            ++requests_;
            if (req.code == kHangCode)
                continue;
            if (in.size() > req.output_capacity)
                in.resize(req.output_capacity);
            // With a capacity of 8 the answer carries 9 bytes.
            if (req.code == kOverflowCode)
                in.resize(req.output_capacity + 1);
            auto answer = EncodeAnswer(req.code + 1, in);
            if (::write(c, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
                return;
        }
    }

    uint32_t open_status_;
    bool close_at_once_;
    int listener_ = -1;
    // Set by the server thread and read by the destructor on the test's thread, hence atomic;
    // requests_ is shared in the same way.
    std::atomic<int> client_{-1};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

TEST(DriverDevice, OpenFailsAsTheWindowsOpenFails) {
    test::TempDir dir;
    DeviceOpenError error;
    EXPECT_FALSE(DriverDevice::Open("cv_flt_dvc", &error, dir.path()));
    EXPECT_EQ(error, DeviceOpenError::kMissing);
    {
        FakeDevice busy(dir.File("cv_flt_dvc"), STATUS_ACCESS_DENIED);
        EXPECT_FALSE(DriverDevice::Open("cv_flt_dvc", &error, dir.path()));
        EXPECT_EQ(error, DeviceOpenError::kAccessDenied);
    }
    ::unlink(dir.File("cv_flt_dvc").c_str());
    {
        // The socket file of the previous server had to be unlinked first, since bind fails on a
        // path that exists.
        FakeDevice silent(dir.File("cv_flt_dvc"), 0, /*close_at_once=*/true);
        EXPECT_FALSE(DriverDevice::Open("cv_flt_dvc", &error, dir.path()));
        // A server that accepts and then hangs up without a status counts as a refusal, not as a
        // missing device.
        EXPECT_EQ(error, DeviceOpenError::kAccessDenied);
    }
    ::unlink(dir.File("cv_flt_dvc").c_str());
    // A socket file nobody serves is a missing device.
    EXPECT_FALSE(DriverDevice::Open("cv_flt_dvc", &error, dir.path()));
    EXPECT_EQ(error, DeviceOpenError::kMissing);
    EXPECT_FALSE(DriverDevice::Open("../x", &error, dir.path()));
    EXPECT_EQ(error, DeviceOpenError::kMissing);
}

TEST(DriverDevice, ControlCallCarriesInputCapacityStatusAndOutput) {
    test::TempDir dir;
    FakeDevice server(dir.File("cv_flt_dvc_nfo"), STATUS_SUCCESS);
    DeviceOpenError error;
    auto dev = DriverDevice::Open("cv_flt_dvc_nfo", &error, dir.path());
    ASSERT_TRUE(dev);
    EXPECT_EQ(error, DeviceOpenError::kNone);
    const std::vector<uint8_t> input = {1, 2, 3, 4, 5, 6};
    // The server answers code + 1, so 0x8E872404 comes back as 0x8E872405, and the six input bytes
    // are cut to the capacity of 4.
    auto reply = dev->Control(0x8E872404, input, 4);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 0x8E872405u);
    EXPECT_EQ(reply->output, (std::vector<uint8_t>{1, 2, 3, 4}));
    uint8_t out[16];
    // This form writes into the caller's buffer, whose 16 bytes are the capacity, so all six bytes
    // arrive.
    auto answer = dev->Control(7, input, out);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->output_length, 6u);
    EXPECT_EQ(std::memcmp(out, input.data(), 6), 0);
    reply = dev->Control(9, {}, 0);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->output.empty());
}

TEST(DriverDevice, CallsFromSeveralThreadsAreSerialised) {
    test::TempDir dir;
    FakeDevice server(dir.File("cv_flt_dvc"), STATUS_SUCCESS);
    auto dev = DriverDevice::Open("cv_flt_dvc", nullptr, dir.path());
    ASSERT_TRUE(dev);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Each thread sends its own fill byte and code, so an answer that went to the wrong
            // caller shows in the status or the output. The 3000 bytes fit into 4096, so nothing
            // is cut.
            std::vector<uint8_t> input(3000, static_cast<uint8_t>(t));
            for (int i = 0; i < 100; ++i) {
                auto reply = dev->Control(t * 10, input, 4096);
                if (!reply || reply->status != t * 10 + 1 || reply->output != input)
                    ++wrong;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong, 0);
    // Four threads with 100 calls each.
    EXPECT_EQ(server.requests(), 400);
}

TEST(DriverDevice, CancelEndsACallInProgressAndEveryLaterOne) {
    test::TempDir dir;
    FakeDevice server(dir.File("cv_flt_dvc"), STATUS_SUCCESS);
    auto dev = DriverDevice::Open("cv_flt_dvc", nullptr, dir.path());
    ASSERT_TRUE(dev);
    std::atomic<bool> returned{false};
    std::optional<DriverDevice::Reply> hung;
    std::thread caller([&] {
        hung = dev->Control(kHangCode, {}, 8);
        returned = true;
    });
    // Waits until the server has read the request, so that Cancel meets a call that is really in
    // progress. No answer will ever come, so the join below depends on Cancel alone.
    while (server.requests() == 0)
        std::this_thread::yield();
    dev->Cancel();
    caller.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(hung);
    EXPECT_FALSE(dev->Control(1, {}, 8));
    dev->Close();
    EXPECT_FALSE(dev->valid());
    EXPECT_FALSE(dev->Control(1, {}, 8));
    dev->Cancel();  // harmless after close
}

TEST(DriverDevice, AnAnswerLongerThanTheCapacityFailsTheHandle) {
    test::TempDir dir;
    FakeDevice server(dir.File("cv_flt_dvc"), STATUS_SUCCESS);
    auto dev = DriverDevice::Open("cv_flt_dvc", nullptr, dir.path());
    ASSERT_TRUE(dev);
    EXPECT_FALSE(dev->Control(kOverflowCode, {}, 8));
    // The server would answer code 1 normally; the call fails because the stream cannot be relied
    // on after the oversized answer.
    EXPECT_FALSE(dev->Control(1, {}, 8));
}

TEST(DriverDevice, OpensTheDriversEventsBesideTheDevice) {
    test::TempDir dir;
    FakeDevice server(dir.File("cv_flt_dvc"), STATUS_SUCCESS);
    auto dev = DriverDevice::Open("cv_flt_dvc", nullptr, dir.path());
    ASSERT_TRUE(dev);
    // OpenEvent does not create anything: it fails until the FIFO exists in the device's folder.
    EXPECT_FALSE(dev->OpenEvent("cv_flt_dvr_dispatcher"));
    auto created = FifoEvent::Create(dir.path(), "cv_flt_dvr_dispatcher");
    ASSERT_TRUE(created);
    auto ev = dev->OpenEvent("cv_flt_dvr_dispatcher");
    ASSERT_TRUE(ev);
    created->Set();
    EXPECT_TRUE(WaitOne(*ev, 0).signaled());
}

}  // namespace
}  // namespace cv
