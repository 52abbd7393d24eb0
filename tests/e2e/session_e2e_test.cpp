// One connection end to end, as a user meets it: an unknown program's
// connection is held and asked about in the session, its decision lands in
// the day's traffic file, a remembered Deny becomes a program entry of
// filters.dat that the next load obeys, Stop All denies everything and
// Resume All restores it, and the closed session leaves the driver with its
// start-up rule.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "tests/e2e/firewall_fixture.h"
#include "tests/support/filters_text.h"
#include "tests/support/network_environment.h"

namespace cv {
namespace {

const std::string kFilters =
    test::FiltersText("allowall", std::string(test::kAllowAllChain) + test::kDenyAllChain);

constexpr const char* kPromptEnd = "Remote Port : ";

TEST(Firewall, OneConnectionEndToEnd) {
    if (::geteuid() == 0 && !test::PrivateNetwork::entered) {
        GTEST_SKIP() << "as root this test needs a network namespace of its own";
    }
    test::Firewall fw(kFilters);
    test::LoopbackServer server(test::LoopbackServer::Mode::kAndClose);
    ASSERT_GT(server.port(), 0);
    std::string web = fw.Program("web_client");
    std::string mail = fw.Program("mail_client");
    std::string port = server.port_text();

    ASSERT_TRUE(fw.StartDaemon()) << fw.daemon().output().Text();
    ASSERT_TRUE(fw.StartSession()) << fw.session().output().Text();
    auto& out = fw.session().output();

    // An unknown program: held, asked, allowed, logged.
    {
        auto client = fw.Start(web, {port});
        ASSERT_TRUE(out.WaitFor(kPromptEnd, 1)) << out.Text();
        EXPECT_NE(out.Text().find("A Local application is trying to connect to internet! \n"
                                  "Here are the details\nApplication   " +
                                  web),
                  std::string::npos)
            << out.Text();
        EXPECT_NE(out.Text().find("Remote Port : " + port), std::string::npos);
        fw.session().Type("a");
        EXPECT_EQ(client.Wait(), 0) << "the allowed connect succeeds";
    }
    // time TAB ALLOW TAB TCP TAB OUT TAB source TAB destination TAB program path
    const std::string destination = "\t127.0.0.1:" + port + "\t" + web + "\r\n";
    test::WaitUntil([&] { return fw.Traffic().find(destination) != std::string::npos; });
    std::string traffic = fw.Traffic();
    size_t at = traffic.find(destination);
    ASSERT_NE(at, std::string::npos) << traffic;
    size_t start = traffic.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    std::vector<std::string> fields;
    std::string rest = traffic.substr(start, at - start);
    for (size_t tab; (tab = rest.find('\t')) != std::string::npos; rest.erase(0, tab + 1)) {
        fields.push_back(rest.substr(0, tab));
    }
    fields.push_back(rest);
    ASSERT_EQ(fields.size(), 5u) << traffic;
    EXPECT_EQ(fields[0].size(), 8u) << "HH:MM:SS";
    EXPECT_EQ(fields[1], "ALLOW");
    EXPECT_EQ(fields[2], "TCP");
    EXPECT_EQ(fields[3], "OUT");
    in_addr source{};
    EXPECT_EQ(::inet_pton(AF_INET, fields[4].substr(0, fields[4].find(':')).c_str(), &source), 1)
        << "the source is an address, from the route table when the driver had none";
    EXPECT_NE(fw.Filters().find("?" + web + "=ask"), std::string::npos) << fw.Filters();

    // A remembered Deny: refused now, written into filters.dat, and after a
    // reload denied without a prompt.
    {
        auto client = fw.Start(mail, {port});
        ASSERT_TRUE(out.WaitFor(kPromptEnd, 2)) << out.Text();
        fw.session().Type("dr");
        EXPECT_EQ(client.Wait(), 1) << "the denied connect is refused";
    }
    EXPECT_NE(fw.Filters().find("\n" + mail + "=denyall\n"), std::string::npos) << fw.Filters();
    fw.session().Type("reload");
    ASSERT_TRUE(out.WaitFor("filters.dat is loaded.")) << out.Text();
    EXPECT_EQ(fw.Run(mail, {port}), 1);
    EXPECT_EQ(out.CountOf(kPromptEnd), 2) << "no prompt for a program with a chain of its own";

    // Stop All denies every connection without asking; Resume All restores.
    fw.session().Type("stop");
    ASSERT_TRUE(out.WaitFor("Internet access is stopped")) << out.Text();
    EXPECT_EQ(fw.Run(web, {port}), 1);
    EXPECT_EQ(out.CountOf(kPromptEnd), 2);
    fw.session().Type("resume");
    ASSERT_TRUE(out.WaitFor("Internet access is restored.")) << out.Text();
    {
        auto client = fw.Start(web, {port});
        ASSERT_TRUE(out.WaitFor(kPromptEnd, 3)) << out.Text();
        fw.session().Type("a");
        EXPECT_EQ(client.Wait(), 0);
    }

    // Closing the session puts the driver back to its start-up rule: even the
    // denied program connects, unasked.
    fw.session().Type("quit");
    EXPECT_EQ(fw.session().Wait(), 0) << out.Text();
    EXPECT_TRUE(out.WaitFor("Firewall is Deactivated!"));
    // The daemon serves the close after the session has gone.
    auto& log = fw.daemon().output();
    ASSERT_TRUE(log.WaitFor("cv_flt_dvc closed by pid", log.CountOf("cv_flt_dvc opened by pid")));
    EXPECT_EQ(fw.Run(mail, {port}), 0);

    fw.daemon().Signal(SIGTERM);
    EXPECT_EQ(fw.daemon().Wait(), 0) << fw.daemon().output().Text();
}

}  // namespace
}  // namespace cv
