// The daemon killed under a running session and a supervised program whose
// connect is held: the session reopens on the next daemon by itself, and
// the connect that waited through the restart is asked about again there.
//
//   test ── server on 127.0.0.1:port
//     ├── cv_fltdvr #1 ── SIGKILL ──► cv_fltdvr #2 (takes over from cv_flt_hold)
//     ├── cvctl session (open across both)
//     └── cv_run client port (held)
#include <gtest/gtest.h>

#include "tests/e2e/firewall_fixture.h"
#include "tests/support/filters_text.h"
#include "tests/support/network_environment.h"

namespace cv {
namespace {

const std::string kFilters = test::AllowAllFilters();

constexpr const char* kPromptEnd = "Remote Port : ";

TEST(SessionRestart, AHeldConnectIsAskedAgainAfterTheDaemonComesBack) {
    if (::geteuid() == 0 && !test::PrivateNetwork::entered)
        GTEST_SKIP() << "as root this test needs a network namespace of its own";
    test::Firewall fw(kFilters);
    test::LoopbackServer server(test::LoopbackServer::Mode::kAndClose);
    ASSERT_GT(server.port(), 0);
    std::string web = fw.Program("web_client");
    ASSERT_TRUE(fw.StartDaemon()) << fw.daemon().output().Text();
    ASSERT_TRUE(fw.StartSession()) << fw.session().output().Text();
    auto& out = fw.session().output();

    auto client = fw.Start(web, {server.port_text()});
    ASSERT_TRUE(out.WaitFor(kPromptEnd, 1)) << out.Text();
    fw.daemon().Signal(SIGKILL);
    EXPECT_EQ(fw.daemon().Wait(), 128 + SIGKILL);
    // The prompt of the lost daemon ends at once, unanswered; the session
    // then waits for a daemon.
    ASSERT_TRUE(out.WaitFor("unexpected exit of firewall")) << out.Text();
    ASSERT_TRUE(out.WaitFor("No answer: the session closes.")) << out.Text();

    ASSERT_TRUE(fw.StartDaemon()) << fw.daemon().output().Text();
    ASSERT_TRUE(out.WaitFor(kPromptEnd, 2, std::chrono::seconds(20)))
        << "the held connect was not asked again\n"
        << out.Text() << fw.daemon().output().Text();
    fw.session().Type("a");
    EXPECT_EQ(client.Wait(), 0) << out.Text();
    EXPECT_EQ(out.CountOf("Error in opening filter driver"), 0) << out.Text();
    EXPECT_EQ(out.CountOf("Reconnected to the firewall daemon: filters.dat is loaded again."), 1)
        << out.Text();

    fw.session().Type("quit");
    EXPECT_EQ(fw.session().Wait(), 0) << out.Text();
    fw.daemon().Signal(SIGTERM);
    EXPECT_EQ(fw.daemon().Wait(), 0) << fw.daemon().output().Text();
}

// With no daemon coming back, the session gives up after the bound: the
// driver is missing, which ends it.
TEST(SessionRestart, WithoutADaemonTheSessionGivesUpAfterTheBound) {
    if (::geteuid() == 0 && !test::PrivateNetwork::entered)
        GTEST_SKIP() << "as root this test needs a network namespace of its own";
    test::Firewall fw(kFilters);
    ASSERT_TRUE(fw.StartDaemon()) << fw.daemon().output().Text();
    ASSERT_TRUE(fw.StartSession()) << fw.session().output().Text();
    auto& out = fw.session().output();
    fw.daemon().Signal(SIGKILL);
    EXPECT_EQ(fw.daemon().Wait(), 128 + SIGKILL);
    EXPECT_EQ(fw.session().Wait(), 1) << out.Text();
    // Its last lines may still be on their way through the pipe.
    const std::string text = out.TextAtEnd();
    EXPECT_EQ(out.CountOf("Error in opening filter driver"), 1) << text;
}

}  // namespace
}  // namespace cv
