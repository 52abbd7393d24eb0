// cvctl session against the real daemon: what the start does and undoes,
// the second instance, a missing daemon, a bad user list, and the ends by
// quit and by signal.
#include <gtest/gtest.h>

#include "tests/e2e/firewall_fixture.h"
#include "tests/support/filters_text.h"
#include "tests/support/network_environment.h"

namespace cv {
namespace {

// Runs a daemon and a session inside a test::Firewall that each test builds for itself, so no rule
// file or lock carries over between tests. Control goes in as typed commands or a signal; results
// come back as the session's output text, its exit status and the lock files under "ses/". The
// daemon is started before the session, except where its absence is the case under test. Output is
// waited for before the next command is typed, and the session's Wait comes before the check that
// its locks are gone.
const std::string kFilters = test::AllowAllFilters();
// Names of files in the session folder that exist while a session runs and must be gone after it
// ends, whether it quit or failed to start.
constexpr const char* kLocks[] = {"cv_filters_event", "cv_popups_event", "cv_security_event",
                                  "cv_traffic_event"};

// A failing stat of whatever cause counts as absent, and links are followed, so a dangling link is
// absent too.
bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

class SessionStartup : public ::testing::Test {
  protected:
    // A skip raised here keeps the test body from running. A user other than root passes whether
    // or not a private network was entered.
    void SetUp() override {
        if (::geteuid() == 0 && !test::PrivateNetwork::entered) {
            GTEST_SKIP() << "as root these tests need a network namespace of their own";
        }
    }
};

TEST_F(SessionStartup, StartsStopsAndResumesAndUndoesItsStartOnQuit) {
    test::Firewall fw(kFilters);
    // The tests here that pass false start no supervised program; the one that connects a client
    // uses the default.
    ASSERT_TRUE(fw.StartDaemon(false)) << fw.daemon().output().Text();
    ASSERT_TRUE(fw.StartSession()) << fw.session().output().Text();
    for (const char* lock : kLocks)
        EXPECT_TRUE(Exists(fw.Dir("ses/") + lock)) << lock;
    EXPECT_TRUE(Exists(fw.Dir("inst/hosts.dat")));

    // The second session is started by hand with the driver, session and registry folders of the
    // first, so both meet over the same state.
    test::Firewall* same = &fw;
    {
        // A second session of the same user ends at once.
        test::PipedChild second({fw.Dir("inst/cvctl"), "session"},
                                test::OwnEnvironment({"CV_DRIVER_DIR=" + same->Dir("drv"),
                                                      "CV_SESSION_DIR=" + same->Dir("ses"),
                                                      "CV_REGISTRY_DIR=" + same->Dir("reg")}));
        EXPECT_EQ(second.Wait(), 1);
        EXPECT_TRUE(second.output().WaitFor("Corvane is running already"));
    }

    auto& out = fw.session().output();
    // Each reply awaited from here on has a text of its own, so an earlier line cannot satisfy a
    // later wait: "stopped:" answers the first stop, "stopped already" the second.
    fw.session().Type("stop");
    ASSERT_TRUE(out.WaitFor(
        "Internet access is stopped: every connection of the programs the firewall decides is "
        "denied."));
    fw.session().Type("stop");
    ASSERT_TRUE(out.WaitFor("Internet access is stopped already"));
    // While access is stopped a reload only points to resume, which does the loading.
    fw.session().Type("reload");
    ASSERT_TRUE(out.WaitFor("\"resume\" loads filters.dat."));
    fw.session().Type("resume");
    ASSERT_TRUE(out.WaitFor("Internet access is restored."))
        << out.Text() << fw.daemon().output().Text();
    fw.session().Type("resume");
    ASSERT_TRUE(out.WaitFor("Internet access is not stopped."));
    fw.session().Type("frobnicate");
    ASSERT_TRUE(out.WaitFor("Unknown command \"frobnicate\""));
    fw.session().Type("quit");
    EXPECT_EQ(fw.session().Wait(), 0) << out.Text();
    EXPECT_NE(out.Text().find("LogEvent: Internet Access is disabled."), std::string::npos);
    EXPECT_NE(out.Text().find("LogEvent: Internet Access is enabled"), std::string::npos);
    // Waited for even though the process has ended, because its last lines may still be in the
    // pipe.
    EXPECT_TRUE(out.WaitFor("LogEvent: Firewall Stopped."));
    for (const char* lock : kLocks)
        EXPECT_FALSE(Exists(fw.Dir("ses/") + lock)) << lock;
}

TEST_F(SessionStartup, AMissingLogFolderIsToldAndTheSessionStillRuns) {
    test::Firewall fw(kFilters);
    // This must happen before the session starts. rmdir succeeds only on an empty folder, and the
    // link then takes its name. As it leads to a file, no folder can be made there, even by root,
    // whom permission bits would not stop.
    ASSERT_EQ(::rmdir(fw.Dir("inst/log").c_str()), 0);
    ASSERT_EQ(::symlink("/proc/self/comm", fw.Dir("inst/log").c_str()), 0);  // not a folder
    ASSERT_TRUE(fw.StartDaemon(false)) << fw.daemon().output().Text();
    ASSERT_TRUE(fw.StartSession()) << fw.session().output().Text();
    EXPECT_NE(
        fw.session().output().Text().find("cvctl: cannot create the folder " + fw.Dir("inst") +
                                          "/log: no traffic line is written"),
        std::string::npos)
        << fw.session().output().Text();
    fw.session().Type("quit");
    EXPECT_EQ(fw.session().Wait(), 0);
}

TEST_F(SessionStartup, SignalEndsTheSessionAsQuitDoes) {
    test::Firewall fw(kFilters);
    ASSERT_TRUE(fw.StartDaemon(false));
    ASSERT_TRUE(fw.StartSession());
    // Exit status 0 shows that the session handled the signal; a process killed by it would not
    // exit normally.
    fw.session().Signal(SIGTERM);
    EXPECT_EQ(fw.session().Wait(), 0);
    EXPECT_TRUE(fw.session().output().WaitFor("Firewall is Deactivated!"));
    EXPECT_FALSE(Exists(fw.Dir("ses/cv_traffic_event")));
}

TEST_F(SessionStartup, MissingDaemonIsReportedAndEndsTheSession) {
    test::Firewall fw(kFilters);
    EXPECT_FALSE(fw.StartSession());
    EXPECT_EQ(fw.session().Wait(), 1);
    std::string text = fw.session().output().TextAtEnd();
    // What to do first, then the loader's own message; nothing is missing.
    size_t why = text.find("cvctl: the firewall daemon cv_fltdvr is not running");
    size_t logged =
        text.find("LogError: Corvane: DriverInterface: Error in opening filter driver.");
    EXPECT_NE(why, std::string::npos) << text;
    EXPECT_NE(text.find("start it with: sudo systemctl start cv_fltdvr"), std::string::npos)
        << text;
    EXPECT_LT(why, logged) << text;
    EXPECT_EQ(text.find("Components are missing"), std::string::npos) << text;
    // A start that fails must leave no lock behind either.
    for (const char* lock : kLocks)
        EXPECT_FALSE(Exists(fw.Dir("ses/") + lock)) << lock;
}

TEST_F(SessionStartup, BadUserLineLeavesTheFirewallClosed) {
    test::Firewall fw(
        "[_main_]\ndefault=allowall\n\n[_users_]\n*=*\nno-such-user-here=allowall\n"
        "[allowall]\nALLOW * * FROM ANY TO ANY\n");
    ASSERT_TRUE(fw.StartDaemon(false));
    EXPECT_FALSE(fw.StartSession());
    EXPECT_EQ(fw.session().Wait(), 1);
    std::string text = fw.session().output().TextAtEnd();
    EXPECT_NE(
        text.find("The firewall is off: filters.dat:[_users_]:2: no such user: no-such-user-here"),
        std::string::npos)
        << text;
}

TEST_F(SessionStartup, AReloadOfABadUserLineKeepsTheRulesAndStatusSaysSo) {
    test::Firewall fw(test::FiltersText("denyall", test::kDenyAllChain));
    test::LoopbackServer server(test::LoopbackServer::Mode::kAndClose);
    std::string client = fw.Program("client");
    ASSERT_TRUE(fw.StartDaemon()) << fw.daemon().output().Text();
    ASSERT_TRUE(fw.StartSession()) << fw.session().output().Text();
    auto& out = fw.session().output();
    // The baseline: the server is listening, so the client's exit status 1 means a refused
    // connect, where 2 would mean bad arguments.
    EXPECT_EQ(fw.Run(client, {server.port_text()}), 1) << "denied by the loaded rules";

    // The new file would allow by default, the opposite of the loaded rules. Had the reload taken
    // any of it, the second client run would show it by connecting.
    fw.WriteFilters("[_main_]\ndefault=allowall\n[_users_]\n*=*\nnosuchuser=allowall\n" +
                    std::string(test::kAllowAllChain));
    fw.session().Type("reload");
    ASSERT_TRUE(out.WaitFor("filters.dat is not loaded: the rules loaded before stay in force."))
        << out.Text();
    EXPECT_NE(out.Text().find("filters.dat:[_users_]:2: no such user: nosuchuser"),
              std::string::npos)
        << out.Text();
    EXPECT_EQ(fw.Run(client, {server.port_text()}), 1) << "still denied: the machine stays shut";
    // Asked from a separate process while the session still runs, so this must stay ahead of the
    // quit.
    test::PipedChild status({fw.Dir("inst/cvctl"), "status"}, fw.Options());
    status.Wait();
    EXPECT_NE(status.output().TextAtEnd().find(
                  "firewall: on, filters.dat not reloaded (the rules loaded before stay): "
                  "filters.dat:[_users_]:2: no such user: nosuchuser"),
              std::string::npos)
        << status.output().TextAtEnd();
    fw.session().Type("quit");
    EXPECT_EQ(fw.session().Wait(), 0) << out.Text();
}

}  // namespace
}  // namespace cv
