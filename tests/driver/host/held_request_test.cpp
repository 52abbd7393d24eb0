// A program under cv_run, supervised by the real daemon: its connection is
// held for the client's answer, and released as allowed when the client
// holding the control device is killed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "common/flt_records.h"
#include "common/ioctl_codes.h"
#include "common/nt_status.h"
#include "common/object_names.h"
#include "platform/driver_device.h"
#include "platform/fifo_event.h"
#include "platform/unique_fd.h"
#include "tests/driver/host/daemon_process.h"
#include "tests/driver/host/driver_client.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"

namespace cv {
namespace {

// Shows that a connect held for an answer is let through when the client that should answer dies.
// A forked client loads a logging allow rule, names processes and reports over a pipe, first "r"
// when it is ready and then "h" when a request is held. The parent starts the program after "r",
// checks after "h" that nothing has reached the server, and then kills the client.
TEST(HeldRequest, AKilledClientsHeldConnectGoesOnAsAllowed) {
    test::TempDir dir;
    test::DaemonProcess daemon(dir.path());
    ASSERT_TRUE(daemon.ready()) << daemon.Log();

    test::LoopbackServer server;
    ASSERT_TRUE(server.ready());
    const std::string port = server.port_text();

    // The client: loads the rule, names processes, reports the held request, waits to be killed.
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    auto client = test::ChildProcess::Fork([&] {
        auto dev = DriverDevice::Open(kControlDeviceName, nullptr, dir.path());
        if (!dev || !test::LoadAllowAll(*dev))
            return 1;
        auto dispatcher = dev->OpenEvent(kDispatcherEventName);
        auto requester = dev->OpenEvent(kRequesterEventName);
        if (!dispatcher || !requester)
            return 2;
        // Sent only once the rule is loaded and both events are open, so the program can't connect
        // before there is a session to hold it.
        if (::write(held[1], "r", 1) != 1)
            return 3;
        for (;;) {
            WaitResult w = WaitAny({&*dispatcher, &*requester}, kWaitInfinite);
            if (!w.signaled())
                return 4;
            // Names come first on each wake, since the same wake may bring both a question about a
            // process and a request.
            test::AnswerNameRequests(*dev);
            if (test::GetRequest(*dev)) {
                if (::write(held[1], "h", 1) != 1)
                    return 5;
                ::pause();  // never answers
            }
        }
    });
    char c = 0;
    ASSERT_EQ(::read(held[0], &c, 1), 1);
    ASSERT_EQ(c, 'r');

    // Bash opens the connection itself through /dev/tcp, and its exit code is 0 only if the
    // connect succeeded.
    auto program =
        test::ChildProcess::Spawn({std::string(CV_TEST_DIST_DIR) + "/cv_run", "/bin/bash", "-c",
                                   "exec 3<>/dev/tcp/127.0.0.1/" + port},
                                  {"CV_DRIVER_DIR=" + dir.path()});
    ASSERT_EQ(::read(held[0], &c, 1), 1);
    ASSERT_EQ(c, 'h') << daemon.Log();
    // Without this check a connect that was never held would pass the test as well.
    EXPECT_EQ(server.SettledCount(), 0u) << "the held connect went through before any answer";

    client.Kill(SIGKILL);
    client.Wait();
    EXPECT_EQ(program.Wait(), 0) << "the released connect failed\n" << daemon.Log();
    EXPECT_TRUE(daemon.WaitForLine("cv_flt_dvc closed"));
    EXPECT_EQ(daemon.Stop(SIGTERM), 0) << daemon.Log();
    EXPECT_EQ(daemon.Log().find("Sanitizer"), std::string::npos) << daemon.Log();
    ::close(held[0]);
    ::close(held[1]);
}

}  // namespace
}  // namespace cv
