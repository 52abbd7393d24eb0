// What a user is told when the firewall cannot be used: the daemon not
// running, no permission (with the group to join), a session open
// elsewhere, a daemon of another version, a program that does not exist.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/version.h"
#include "tests/e2e/firewall_fixture.h"
#include "tests/support/filters_text.h"
#include "tests/support/network_environment.h"

namespace cv {
namespace {

const std::string kFilters = test::AllowAllFilters();

// Runs the installed cv_run and cvctl as child processes against folders of the fixture, and
// judges them by exit status and text. No daemon is started here: each test starts one itself or
// relies on there being none.
class DaemonAccess : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() == 0 && !test::PrivateNetwork::entered)
            GTEST_SKIP() << "as root these tests need a network namespace of their own";
    }
    // cv_run ARGS with the fixture's environment; exit status and output.
    int CvRun(const std::vector<std::string>& args, std::string& out,
              const std::vector<std::string>& prefix = {}) {
        // The prefix goes in front of cv_run, so a test can wrap it in another command, such as
        // setpriv to change the user.
        std::vector<std::string> argv = prefix;
        argv.push_back(fw.Dir("inst/cv_run"));
        argv.insert(argv.end(), args.begin(), args.end());
        test::PipedChild child(argv, test::OwnEnvironment(Env()));
        // The exit is awaited first, so the text read next is complete; checks that some words are
        // absent depend on that.
        int code = child.Wait();
        out = child.output().TextAtEnd();
        return code;
    }
    // cvctl status; exit status and output.
    int Status(std::string& out) {
        test::PipedChild child({fw.Dir("inst/cvctl"), "status"}, test::OwnEnvironment(Env()));
        int code = child.Wait();
        out = child.output().TextAtEnd();
        return code;
    }
    // The order matters: tests that need another session folder replace the entry at index 1.
    std::vector<std::string> Env() const {
        return {"CV_DRIVER_DIR=" + fw.Dir("drv"), "CV_SESSION_DIR=" + fw.Dir("ses"),
                "CV_REGISTRY_DIR=" + fw.Dir("reg"), "PATH=/usr/bin:/bin", "LANG=C"};
    }
    test::Firewall fw{kFilters};
};

TEST_F(DaemonAccess, NoDaemonIsToldAsNotRunningAndNothingRuns) {
    std::string out;
    // 125 reports that cv_run itself refused. The command would create a file, so the file's
    // absence below shows that it never ran.
    EXPECT_EQ(CvRun({"/bin/sh", "-c", "touch " + fw.Dir("ran")}, out), 125);
    EXPECT_NE(out.find("the firewall daemon cv_fltdvr is not running"), std::string::npos) << out;
    EXPECT_NE(0, ::access(fw.Dir("ran").c_str(), F_OK));
    EXPECT_FALSE(fw.StartSession());
    EXPECT_NE(fw.session().output().TextAtEnd().find("is not running"), std::string::npos);
    EXPECT_EQ(Status(out), 1);
    EXPECT_NE(out.find("daemon: not running\n"), std::string::npos) << out;
}

TEST_F(DaemonAccess, AMissingProgramIsToldWithoutTheDaemon) {
    std::string out;
    // With no daemon started, 127 instead of 125 shows that the program is looked up before the
    // daemon is tried.
    EXPECT_EQ(CvRun({"no-such-program-here"}, out), 127);
    EXPECT_NE(out.find("cv_run: no-such-program-here: program not found (searched in PATH)"),
              std::string::npos)
        << out;
    // After --, a name with a dash is a program, not an option.
    EXPECT_EQ(CvRun({"--", "--help"}, out), 127);
    EXPECT_NE(out.find("cv_run: --help: program not found"), std::string::npos) << out;
}

TEST_F(DaemonAccess, ASessionOpenElsewhereIsToldSo) {
    ASSERT_TRUE(fw.StartDaemon(false)) << fw.daemon().output().Text();
    ASSERT_TRUE(fw.StartSession()) << fw.session().output().Text();
    std::string out;
    EXPECT_EQ(Status(out), 0);
    // The pid differs from run to run, so that line is matched only up to its number.
    for (std::string line : {"daemon: running\n", "session: open (pid ", "chains active: 1\n",
                             "rules loaded: 1\n", "programs supervised: 0\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << " in " << out;
    }
    EXPECT_NE(out.find(std::string("version: ") + kProjectVersion + "\n"), std::string::npos);
    // Another session (its own session folder: another user's, say).
    ::mkdir(fw.Dir("ses2").c_str(), 0700);
    std::vector<std::string> env = Env();
    env[1] = "CV_SESSION_DIR=" + fw.Dir("ses2");
    test::PipedChild second({fw.Dir("inst/cvctl"), "session"}, test::OwnEnvironment(env));
    // The second session has its own folder but shares the driver folder, so the refusal has to
    // come from the daemon's side. The text must name the open session and not blame a stopped
    // daemon or a missing file.
    EXPECT_EQ(second.Wait(), 1);
    std::string text = second.output().TextAtEnd();
    EXPECT_NE(text.find("has a session open already"), std::string::npos) << text;
    EXPECT_EQ(text.find("not running"), std::string::npos) << text;
    EXPECT_EQ(text.find("missing"), std::string::npos) << text;
}

TEST_F(DaemonAccess, ADaemonOfAnotherVersionIsWarnedAbout) {
    ASSERT_TRUE(fw.StartDaemon()) << fw.daemon().output().Text();
    char version[32] = {};
    if (FILE* f = std::fopen(fw.Dir("drv/version").c_str(), "r")) {
        // fgets keeps the newline, so the comparison below includes it.
        EXPECT_NE(std::fgets(version, sizeof version, f), nullptr);
        std::fclose(f);
    }
    EXPECT_EQ(std::string(version), std::string(kProjectVersion) + "\n");
    std::string out;
    ASSERT_EQ(CvRun({"/bin/true"}, out), 0) << out;
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    {
        // The daemon keeps running; only the version file that cv_run reads is replaced, which is
        // enough to make the versions differ.
        FILE* f = std::fopen(fw.Dir("drv/version").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("9.9.9.9\n", f);
        std::fclose(f);
    }
    // A different version brings a warning only: the program still runs and its own exit status,
    // 0, is passed on.
    EXPECT_EQ(CvRun({"/bin/true"}, out), 0) << out;
    EXPECT_NE(out.find("cv_run: warning: the firewall daemon in " + fw.Dir("drv") +
                       " runs version 9.9.9.9"),
              std::string::npos)
        << out;
}

// A user outside the daemon's group is told to join it, not that the
// daemon is not running.
TEST_F(DaemonAccess, ANonMemberIsToldTheGroupToJoin) {
    // Only root can change the folder's group and start a child under another user id.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run cv_run as another user";
    const group* g = ::getgrnam("daemon");
    if (!g)
        GTEST_SKIP() << "no group \"daemon\" to give the daemon's folder";
    ASSERT_TRUE(fw.StartDaemon()) << fw.daemon().output().Text();
    // The daemon's folder as the service makes it: 0750, the daemon's group.
    ASSERT_EQ(::chown(fw.Dir("drv").c_str(), 0, g->gr_gid), 0);
    // With 0750, anyone who is neither the owner nor in the group cannot even enter the folder, so
    // the client has to tell a closed folder from an absent daemon.
    ASSERT_EQ(::chmod(fw.Dir("drv").c_str(), 0750), 0);
    // The empty name is the fixture's top folder. Both must be open to other users, or the
    // programs could not be started at all and the test would fail for the wrong reason.
    for (const char* d : {"", "inst"})
        ASSERT_EQ(::chmod(fw.Dir(d).c_str(), 0755), 0);
    std::string out;
    // User and group 4343 need no account, as setpriv takes numbers. Clearing the supplementary
    // groups matters because the child would otherwise keep those of root.
    EXPECT_EQ(CvRun({"/bin/true"}, out,
                    {"/usr/bin/setpriv", "--reuid=4343", "--regid=4343", "--clear-groups"}),
              125);
    EXPECT_NE(out.find("no permission to use the firewall daemon in " + fw.Dir("drv") +
                       ": it serves root and the members of the group \"daemon\"; join it"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("not running"), std::string::npos) << out;
    test::PipedChild status({"/usr/bin/setpriv", "--reuid=4343", "--regid=4343", "--clear-groups",
                             fw.Dir("inst/cvctl"), "status"},
                            test::OwnEnvironment(Env()));
    // The status tells three situations apart: 0 for a usable daemon, 1 for none running, and 3
    // for one that runs but refuses this user.
    EXPECT_EQ(status.Wait(), 3);
    out = status.output().TextAtEnd();
    EXPECT_NE(out.find("daemon: running, not usable\nwhy: no permission"), std::string::npos)
        << out;
    // A session of that user: told the same, and not that something is missing.
    ASSERT_EQ(::mkdir(fw.Dir("ses4343").c_str(), 0700), 0);
    // The user owns this session folder, so the daemon's folder is the only one left to deny
    // access.
    ASSERT_EQ(::chown(fw.Dir("ses4343").c_str(), 4343, 4343), 0);
    std::vector<std::string> env = Env();
    env[1] = "CV_SESSION_DIR=" + fw.Dir("ses4343");
    test::PipedChild session({"/usr/bin/setpriv", "--reuid=4343", "--regid=4343", "--clear-groups",
                              fw.Dir("inst/cvctl"), "session"},
                             test::OwnEnvironment(env));
    EXPECT_EQ(session.Wait(), 1);
    out = session.output().TextAtEnd();
    EXPECT_NE(out.find("cvctl: no permission to use the firewall daemon"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("missing"), std::string::npos) << out;
}

}  // namespace
}  // namespace cv
