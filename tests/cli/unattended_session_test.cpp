// cvctl session --unattended with the real daemon: the setting answers what a
// prompt would ask (deny by default, allow), the answer is logged and the
// program listed as asked while unattended until cvctl allow decides; SIGHUP
// and cvctl reload reload; the session survives a daemon restart; an
// interactive session started later is told who holds the driver; SIGTERM
// ends it in order.
#include <gtest/gtest.h>

#include "tests/e2e/firewall_fixture.h"
#include "tests/support/filters_text.h"
#include "tests/support/network_environment.h"

namespace cv {
namespace {

// Two rules in the default chain, so a loaded session is told from the
// driver's start-up rule (one rule).
const std::string kFilters = test::FiltersText(
    "discard allowall",
    std::string("[discard]\nDENY UDP OUT FROM ANY TO ANY:9\n") + test::kAllowAllChain);

// gtest builds a new fixture for each test, so tests share no folder, port or session. Members are
// destroyed in reverse order: the session child goes first, then the server, then the firewall
// with its daemon.
class Unattended : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running as well.
        if (::geteuid() == 0 && !test::PrivateNetwork::entered)
            GTEST_SKIP() << "as root this test needs a network namespace of its own";
        ASSERT_GT(server_.port(), 0);
        ASSERT_TRUE(fw_.StartDaemon()) << fw_.daemon().output().Text();
    }

    // Starts the session and returns once its rules are in the driver. It must run before Loaded
    // or any use of session_, which is null until then. With an empty setting the configuration is
    // left as it is, so the test sees the default answer.
    void StartSession(const std::string& setting) {
        // The quiet settings are written again in front of the [session] part, so that they stay
        // in the configuration.
        if (!setting.empty())
            fw_.Write("inst/corvane.conf", std::string(test::Firewall::kQuietSettings) +
                                               "[session]\nunattended=" + setting + "\n");
        session_ = std::make_unique<test::PipedChild>(
            std::vector<std::string>{fw_.Dir("inst") + "/cvctl", "session", "--unattended"},
            fw_.Options());
        ASSERT_TRUE(session_->output().WaitFor("Firewall is Activated!"))
            << session_->output().Text();
        // The banner comes from the session itself, while this asks for the state through a
        // separate cvctl run, so later connects meet loaded rules.
        ASSERT_TRUE(Loaded()) << Cvctl({"status"}).output;
    }

    // Runs cvctl to its end and keeps its error text on a pipe of its own, so a test can check
    // error and output separately. An empty env stands for the fixture's environment.
    test::CommandResult Cvctl(const std::vector<std::string>& args,
                              std::vector<std::string> env = {}) {
        std::vector<std::string> argv{fw_.Dir("inst") + "/cvctl"};
        argv.insert(argv.end(), args.begin(), args.end());
        if (env.empty())
            env = fw_.env();
        test::ChildOptions options = test::OwnEnvironment(env);
        options.error = test::ChildOptions::Error::kOwnPipe;
        return test::RunCommand(argv, std::move(options));
    }

    // The session's chains are in the driver.
    bool Loaded() {
        // The pid ties the status to this very session. The newline after the 2 in the rule count
        // keeps a count such as 21 from matching.
        std::string open = "session: open (pid " + std::to_string(session_->pid()) + ")";
        return test::WaitUntil([&] {
            std::string s = Cvctl({"status"}).output;
            return s.find(open) != std::string::npos &&
                   s.find("rules loaded: 2\n") != std::string::npos;
        });
    }

    // The status cvctl programs shows for a program; "" when not listed.
    std::string StatusOf(const std::string& program) {
        // Cuts the status out of the program's line. The blank after the path keeps a longer path
        // with the same beginning from matching. For a line "/p/web   Allow", rest is "   Allow"
        // and the result is "Allow".
        std::string listing = Cvctl({"programs"}).output;
        size_t at = listing.find(program + " ");
        if (at == std::string::npos)
            return "";
        size_t end = listing.find('\n', at);
        std::string rest = listing.substr(at + program.size(), end - at - program.size());
        return rest.substr(rest.find_first_not_of(' '));
    }

    // Gives the client's exit status: the tests expect 0 when the connection goes through and 1
    // when it is denied.
    int Connect(const std::string& program) { return fw_.Run(program, {server_.port_text()}); }

    // Looks for a traffic line with this verdict for an outgoing TCP connection to the test
    // server, and retries because the line may be written after the connect has returned.
    bool TrafficLine(const char* verdict, const std::string& program) {
        const std::string tail = "\t127.0.0.1:" + server_.port_text() + "\t" + program + "\r\n";
        return test::WaitUntil([&] {
            std::string t = fw_.Traffic();
            // Several lines can end in the same address and program, so each one is tried until a
            // verdict fits.
            for (size_t at = t.find(tail); at != std::string::npos; at = t.find(tail, at + 1)) {
                // The last newline before the match is where the line begins. There is none when
                // the match is in the first line, which then starts at 0.
                size_t start = t.rfind('\n', at);
                std::string line = t.substr(start == std::string::npos ? 0 : start + 1);
                // The text searched runs on past this line, so the position matters: the verdict
                // must follow a first field of exactly eight characters. A match in a later line
                // lies further along and is not taken.
                if (line.find(std::string("\t") + verdict + "\tTCP\tOUT\t") == 8)
                    return true;
            }
            return false;
        });
    }

    test::Firewall fw_{kFilters};
    test::LoopbackServer server_{test::LoopbackServer::Mode::kAndClose};
    std::unique_ptr<test::PipedChild> session_;
};

TEST_F(Unattended, DeniesAnUnknownProgramUntilAllowed) {
    std::string web = fw_.Program("web_client");
    StartSession("");
    auto& out = session_->output();
    EXPECT_NE(out.Text().find("unattended=deny"), std::string::npos) << out.Text();

    // No rule decides for this program yet, so the session is asked and answers with the default,
    // deny.
    EXPECT_EQ(Connect(web), 1) << out.Text();
    EXPECT_TRUE(out.WaitFor("LogEvent: Asked while unattended: " + web)) << out.Text();
    EXPECT_NE(out.Text().find(" TCP out to 127.0.0.1:" + server_.port_text() + ": Deny."),
              std::string::npos)
        << out.Text();
    EXPECT_TRUE(TrafficLine("DENY", web)) << fw_.Traffic();
    EXPECT_EQ(StatusOf(web), "asked while unattended");

    // The administrator decides: the entry, a reload, and the connect goes through unasked.
    test::CommandResult allow = Cvctl({"allow", web});
    EXPECT_EQ(allow.status, 0) << allow.output << allow.error;
    EXPECT_NE(allow.output.find("The running session reloads filters.dat."), std::string::npos);
    // The reload happens in the session's process, not in cvctl, so its message is awaited before
    // connecting. An earlier connect could still meet the old rules.
    ASSERT_TRUE(out.WaitFor("filters.dat is loaded.")) << out.Text();
    EXPECT_EQ(Connect(web), 0) << out.Text();
    // The count is still the one from the first connect, which shows that the entry decided this
    // time and not the session.
    EXPECT_EQ(out.CountOf("Asked while unattended"), 1) << out.Text();
    EXPECT_EQ(StatusOf(web), "Allow");

    // A program never prompted gets its entry from cvctl block.
    std::string mail = fw_.Program("mail_client");
    test::CommandResult block = Cvctl({"block", mail});
    EXPECT_EQ(block.status, 0) << block.output << block.error;
    // The newlines on both sides make sure the entry is a whole line of its own.
    EXPECT_NE(fw_.Filters().find("\n" + mail + "=denyall\n"), std::string::npos) << fw_.Filters();
    EXPECT_EQ(StatusOf(mail), "Block");
    // The second message is awaited, since the reload after cvctl allow has already printed the
    // first.
    ASSERT_TRUE(out.WaitFor("filters.dat is loaded.", 2)) << out.Text();

    session_->Signal(SIGTERM);
    EXPECT_EQ(session_->Wait(), 0) << out.Text();
    // Read after Wait, when the child has ended and can print nothing more.
    EXPECT_NE(out.TextAtEnd().find("Firewall is Deactivated!"), std::string::npos);
}

TEST_F(Unattended, AllowsUnderTheOtherSettingAndReloadsOnSighup) {
    std::string web = fw_.Program("web_client");
    StartSession("allow");
    auto& out = session_->output();
    EXPECT_EQ(Connect(web), 0) << out.Text();
    EXPECT_TRUE(out.WaitFor("Asked while unattended: " + web)) << out.Text();
    // The line awaited above has the same wording, but only a denial carries it with the LogEvent
    // prefix.
    EXPECT_EQ(out.CountOf("LogEvent: Asked"), 0) << "allow answers without an event";
    EXPECT_TRUE(TrafficLine("ALLOW", web)) << fw_.Traffic();

    // The program's own chain, loaded on SIGHUP, denies it unasked.
    std::string filters = kFilters;
    // The entry goes in front of the first blank line, which puts it in the file's first section.
    // The discard chain holds only a DENY for UDP port 9, so a TCP connect matches no rule in it
    // and is expected to be denied without a question.
    filters.insert(filters.find("\n\n"), "\n" + web + "=discard");
    fw_.WriteFilters(filters);
    session_->Signal(SIGHUP);
    ASSERT_TRUE(out.WaitFor("filters.dat is loaded.")) << out.Text();
    EXPECT_EQ(Connect(web), 1) << out.Text();
    // The session would have answered allow, so the denial and the unchanged count both show that
    // it was not asked.
    EXPECT_EQ(out.CountOf("Asked while unattended"), 1) << out.Text();

    // cvctl reload does the same.
    EXPECT_EQ(Cvctl({"reload"}).status, 0);
    ASSERT_TRUE(out.WaitFor("filters.dat is loaded.", 2)) << out.Text();
}

// The fleet's way: a candidate file checked, refused with its faults, or
// installed over the live one and reloaded.
TEST_F(Unattended, InstallRulesRefusesABadFileAndInstallsAGoodOne) {
    std::string web = fw_.Program("web_client");
    StartSession("allow");
    auto& out = session_->output();
    // Kept to show further down that a refused candidate leaves the live file as it was.
    const std::string live = fw_.Filters();

    std::string bad = fw_.Dir("bad.dat");
    fw_.Write("bad.dat",
              "[_main_]\ndefault=discard\n[_users_]\n*=*\n[discard]\n"
              "DENY TCP OUT FROM ANY TO ANY:99999\n");
    test::CommandResult refused = Cvctl({"install-rules", bad});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.error.find(bad + ":6: [discard]:1: Corvane : Invalid port: 99999."),
              std::string::npos)
        << refused.error;
    EXPECT_NE(refused.error.find("does not check"), std::string::npos) << refused.error;
    EXPECT_EQ(fw_.Filters(), live);

    std::string good = kFilters;
    good.insert(good.find("\n\n"), "\n" + web + "=discard");
    fw_.Write("good.dat", good);
    test::CommandResult installed = Cvctl({"install-rules", fw_.Dir("good.dat")});
    EXPECT_EQ(installed.status, 0) << installed.output << installed.error;
    // The live file must equal the candidate byte for byte, so installing does not rewrite its
    // text.
    EXPECT_EQ(fw_.Filters(), good);
    EXPECT_NE(installed.output.find("The running session reloads filters.dat."), std::string::npos)
        << installed.output;
    ASSERT_TRUE(out.WaitFor("filters.dat is loaded.")) << out.Text();
    EXPECT_EQ(Connect(web), 1) << "its own chain denies it, unasked\n" << out.Text();
    // The setting is allow, so a denial with no question asked can only come from the program's
    // own chain.
    EXPECT_EQ(out.CountOf("Asked while unattended"), 0) << out.Text();
}

TEST_F(Unattended, SurvivesADaemonRestartAndHoldsTheDriver) {
    std::string web = fw_.Program("web_client");
    StartSession("deny");
    auto& out = session_->output();

    // An interactive session of another user's folders is told who holds the driver.
    std::vector<std::string> env = fw_.env();
    ::mkdir(fw_.Dir("ses2").c_str(), 0700);
    // Replaces the second entry of the fixture's environment, so this line depends on the order of
    // that list.
    env[1] = "CV_SESSION_DIR=" + fw_.Dir("ses2");
    std::vector<std::string> argv{fw_.Dir("inst") + "/cvctl", "session"};
    test::CommandResult other = test::RunCommand(argv, test::OwnEnvironment(env));
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.output.find("the unattended session (cvctl session --unattended, pid " +
                                std::to_string(session_->pid()) +
                                ") holds the firewall driver; stop it with: sudo systemctl "
                                "stop cv_session"),
              std::string::npos)
        << other.output;

    // SIGKILL gives the daemon no chance to close anything in order, so the session has to notice
    // the loss by itself. Wait reports 128 plus the signal number, 137 here.
    fw_.daemon().Signal(SIGKILL);
    EXPECT_EQ(fw_.daemon().Wait(), 128 + SIGKILL);
    ASSERT_TRUE(fw_.StartDaemon()) << fw_.daemon().output().Text();
    // Loaded compares the pid of the session started at the top, so success means the same process
    // has reconnected and sent its two rules again.
    ASSERT_TRUE(Loaded()) << out.Text() << Cvctl({"status"}).output;
    EXPECT_EQ(Connect(web), 1) << out.Text();
    EXPECT_TRUE(out.WaitFor("LogEvent: Asked while unattended: " + web)) << out.Text();

    // The session must still end in order after it has reconnected to a new daemon.
    session_->Signal(SIGTERM);
    EXPECT_EQ(session_->Wait(), 0) << out.Text();
}

}  // namespace
}  // namespace cv
