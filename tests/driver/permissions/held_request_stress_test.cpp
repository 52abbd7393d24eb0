// Answers, cancellations and the client's close racing over held connects:
// every connect ends exactly once, with one of the outcomes a held connect
// can have. Meant for the ThreadSanitizer build as much as for the plain one.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "driver/permissions/permission_requests.h"
#include "tests/driver/sim_driver.h"

namespace cv::drv::testing {
namespace {

TEST(HeldRequestStress, AnswersCancelsAndCloseRace) {
    constexpr int kRounds = 4;
    constexpr int kConnects = 60;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        SimDriver d;
        ASSERT_EQ(d.start_status, STATUS_SUCCESS);
        SimProcess app{100, 1000};
        d.Name(app.pid, "/usr/bin/app");
        d.OpenClient();
        d.LoadChain(0, {Rule(kActionAllow, 6, kDirOut, kLogOn, "allowall")});
        std::vector<SimDriver::TcpSocket> sockets;
        for (int i = 0; i < kConnects; ++i)
            sockets.push_back(d.OpenTcp(app));

        std::mutex m;
        std::vector<SimCallPtr> calls;
        std::atomic<bool> issued{false}, stop{false};

        // Nothing may leave the test between here and the joins: destroying a joinable std::thread
        // ends the process, so the ASSERT checks come after them.
        std::thread app_thread([&] {
            for (auto& s : sockets) {
                SimCallPtr c = d.sockets.Connect(*s.connection, Addr(kRemoteAddr, 80));
                // Connect runs before the lock is taken, so the answerer may answer a request
                // whose call is not yet in the list, while the canceller can only pick calls
                // already pushed.
                std::lock_guard g(m);
                calls.push_back(c);
            }
            issued = true;
        });
        std::thread answerer([&] {
            std::mt19937 rng(round);
            while (!stop) {
                std::optional<flt_request> r = GetRequest(d.state).request;
                if (!r) {
                    std::this_thread::yield();
                    continue;
                }
                // The request may have been cancelled or released since it was fetched, so an
                // answer can come too late; its result is not checked here.
                SetAnswer(d.state, r->id, rng() % 2 ? kAnswerDeny : 1);
            }
        });
        std::thread canceller([&] {
            std::mt19937 rng(round + 100);
            while (!stop) {
                SimCallPtr c;
                {
                    // The lock covers only the copy of the pointer. Cancel runs outside it and may
                    // hit a call that has already ended, which must not complete it a second time.
                    std::lock_guard g(m);
                    if (!calls.empty())
                        c = calls[rng() % calls.size()];
                }
                if (c) {
                    d.sockets.Cancel(c);
                } else {
                    std::this_thread::yield();
                }
            }
        });

        while (!issued)
            std::this_thread::yield();
        // The last connect has been issued by now, so none starts after the close. The answerer
        // and canceller still run, because stop is set only afterwards, and so they race with the
        // release.
        d.CloseClient();  // releases whatever is still held
        stop = true;
        app_thread.join();
        answerer.join();
        canceller.join();

        ASSERT_EQ(calls.size(), static_cast<size_t>(kConnects));
        // The threads are joined, so calls can be read without the mutex.
        for (const SimCallPtr& c : calls) {
            ASSERT_TRUE(c->done());
            EXPECT_EQ(c->request.completion_count(), 1);
            NTSTATUS s = c->status();
            EXPECT_TRUE(s == STATUS_SUCCESS || s == STATUS_CANCELLED ||
                        s == STATUS_REMOTE_NOT_LISTENING)
                << std::hex << s;
        }
        EXPECT_FALSE(d.GetRequest());
    }
}

}  // namespace
}  // namespace cv::drv::testing
