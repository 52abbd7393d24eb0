// What the session tells a user must be true: a rule line a load drops is
// shown with its place, and a prompt cut short by the session's end says
// that the driver lets the connection through (it does), without a failed
// command on the way out.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/e2e/firewall_fixture.h"
#include "tests/support/filters_text.h"
#include "tests/support/network_environment.h"

namespace cv {
namespace {

const std::string kFilters = test::FiltersText(
    "custom allowall",
    std::string("[custom]\n; mine\nALOW TCP OUT FROM ANY TO ANY:25\n") + test::kAllowAllChain);

class SessionMessages : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() == 0 && !test::PrivateNetwork::entered)
            GTEST_SKIP() << "as root these tests need a network namespace of their own";
    }
};

TEST_F(SessionMessages, ADroppedRuleLineIsShownWithItsPlaceAtEveryLoad) {
    test::Firewall fw(kFilters);
    ASSERT_TRUE(fw.StartDaemon(false)) << fw.daemon().output().Text();
    ASSERT_TRUE(fw.StartSession()) << fw.session().output().Text();
    auto& out = fw.session().output();
    const std::string dropped =
        "filters.dat:8: [custom]:2: the line is dropped: \"ALOW TCP OUT FROM ANY TO ANY:25\" "
        "(not a rule: \"ALOW\" where the action ALLOW or DENY belongs";
    EXPECT_TRUE(out.WaitFor(dropped, 1)) << out.Text();
    fw.session().Type("reload");
    EXPECT_TRUE(out.WaitFor("filters.dat is loaded.")) << out.Text();
    EXPECT_EQ(out.CountOf(dropped), 2) << out.Text();
    fw.session().Type("quit");
    EXPECT_EQ(fw.session().Wait(), 0);
}

TEST_F(SessionMessages, ASignalDuringAPromptLetsTheConnectionThroughAndSaysSo) {
    test::Firewall fw(kFilters);
    test::LoopbackServer server(test::LoopbackServer::Mode::kAndClose);
    ASSERT_GT(server.port(), 0);
    std::string web = fw.Program("web_client");
    ASSERT_TRUE(fw.StartDaemon()) << fw.daemon().output().Text();
    ASSERT_TRUE(fw.StartSession()) << fw.session().output().Text();
    auto& out = fw.session().output();
    auto client = fw.Start(web, {server.port_text()});
    ASSERT_TRUE(out.WaitFor("Remote Port : ", 1)) << out.Text();
    fw.session().Signal(SIGINT);
    EXPECT_EQ(fw.session().Wait(), 0);
    std::string text = out.TextAtEnd();
    EXPECT_NE(text.find("No answer: the session ends, and the driver lets this connection "
                        "through"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Deny (no answer"), std::string::npos) << text;
    EXPECT_EQ(text.find("Error in sending"), std::string::npos) << text;
    EXPECT_EQ(client.Wait(), 0) << "the held connect goes through";
}

}  // namespace
}  // namespace cv
