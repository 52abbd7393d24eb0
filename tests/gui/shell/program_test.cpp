// The program corvane as a process: a copy of the install folder, its own
// settings, lock and driver folders, offscreen, with every switch off so no
// daemon is needed.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/object_names.h"
#include "core/shell/reload_request.h"
#include "options/program_profile.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace cv::test {
namespace {

namespace fs = std::filesystem;

// Builds a private install tree, starts the program on it through environment variables and
// watches it from outside, by its lock files, stored settings and error output.
class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The runtime folder is passed as XDG_RUNTIME_DIR, which has to be accessible to its owner
        // alone, hence the mode 0700.
        for (const char* d : {"install", "session", "driver", "registry", "runtime"})
            fs::create_directories(dir_.File(d));
        ::chmod(dir_.File("runtime").c_str(), 0700);
        // Copies the program, its filters and the shared libraries only. hosts.dat is not among
        // them, so finding it later proves that the program wrote it.
        for (const auto& entry : fs::directory_iterator(CV_TEST_DIST_DIR)) {
            std::string name = entry.path().filename();
            if (name == "corvane" || name == "filters.dat" || entry.path().extension() == ".so")
                fs::copy_file(entry.path(), dir_.File("install/" + name));
        }
        ProgramProfile profile(RegistryStore(kCurrentUserRoot, dir_.File("registry/Corvane.reg")));
        for (Setting s : {Setting::kFirewall, Setting::kIntrusion, Setting::kPopup})
            profile.Write(s, 0);
        // The start has to bring this back to 0, so ChildFlag() == 0 is a sign of progress and not
        // merely the initial state.
        profile.Write(Setting::kChilds, 1);  // left by an earlier run
    }

    // exec replaces the shell by the program, so signals and the exit status belong to the program
    // itself. The two paths arrive as $0 and $1 and need no quoting inside the command.
    ChildProcess Start(const std::string& err_file) {
        return ChildProcess::Spawn(
            {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\" >/dev/null", dir_.File("install/corvane"),
             err_file},
            {"QT_QPA_PLATFORM=offscreen", "CV_SESSION_DIR=" + dir_.File("session"),
             "CV_DRIVER_DIR=" + dir_.File("driver"), "CV_REGISTRY_DIR=" + dir_.File("registry"),
             "XDG_RUNTIME_DIR=" + dir_.File("runtime")});
    }

    // Waits for a condition the program brings about.
    static bool WaitFor(const std::function<bool()>& done) {
        return test::WaitUntil(done, std::chrono::seconds(60));
    }

    // Not the opposite of AnyLockPresent: with one of the locks there, this is false and the other
    // is true. A finished start needs them all, a finished end needs none.
    bool LocksPresent() const {
        for (const char* name :
             {kFiltersLockName, kPopupsLockName, kSecurityLockName, kTrafficLockName}) {
            if (!fs::exists(dir_.File(std::string("session/") + name)))
                return false;
        }
        return true;
    }
    bool AnyLockPresent() const {
        for (const char* name :
             {kFiltersLockName, kPopupsLockName, kSecurityLockName, kTrafficLockName}) {
            if (fs::exists(dir_.File(std::string("session/") + name)))
                return true;
        }
        return false;
    }
    // Builds a new profile for each call, so that a value the running program has stored meanwhile
    // can be seen.
    int ChildFlag() const {
        ProgramProfile profile(RegistryStore(kCurrentUserRoot, dir_.File("registry/Corvane.reg")));
        return profile.Read(Setting::kChilds);
    }
    // A file that cannot be opened reads as an empty string.
    std::string Read(const std::string& name) const {
        std::ifstream in(dir_.File(name));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TempDir dir_;
};

TEST_F(ProgramTest, ASecondStartEndsSilentlyAndSigtermEndsTheFirstInOrder) {
    // The wait comes before the second start, since otherwise it would be open which of the two
    // processes is the first.
    ChildProcess first = Start(dir_.File("first.err"));
    // Running: the lock files exist and the child-window flag is cleared.
    ASSERT_TRUE(WaitFor([&] { return LocksPresent() && ChildFlag() == 0; }));

    ChildProcess second = Start(dir_.File("second.err"));
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_EQ(Read("second.err"), "");
    // The locks belong to the first process; the second must not remove them as it leaves.
    EXPECT_TRUE(LocksPresent());

    first.Kill(SIGTERM);
    // A status of 0 means that the signal led to an orderly end.
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_FALSE(AnyLockPresent());
    // No notification area offscreen: told once.
    std::string err = Read("first.err");
    const std::string kTold =
        "corvane: no notification area: the window is shown instead of parked in the tray";
    size_t at = err.find(kTold);
    EXPECT_NE(at, std::string::npos) << err;
    // Searching again from at + 1 finds a repetition, which must not be there.
    EXPECT_EQ(err.find(kTold, at + 1), std::string::npos) << err;
    // hosts.dat was written for this start.
    EXPECT_NE(Read("install/hosts.dat").find("[_hosts_]"), std::string::npos);
}

TEST_F(ProgramTest, SigintEndsItAsSigtermDoes) {
    ChildProcess program = Start(dir_.File("err"));
    ASSERT_TRUE(WaitFor([&] { return LocksPresent() && ChildFlag() == 0; }));
    program.Kill(SIGINT);
    EXPECT_EQ(program.Wait(), 0);
    EXPECT_FALSE(AnyLockPresent());
}

TEST_F(ProgramTest, ListensForReloadRequestsWhileItRuns) {
    ChildProcess program = Start(dir_.File("err"));
    ASSERT_TRUE(WaitFor([&] { return LocksPresent() && ChildFlag() == 0; }));
    // Repeated until it is accepted, because the lock files and the cleared flag do not prove that
    // the program is listening yet.
    ASSERT_TRUE(WaitFor([&] { return RequestReload(dir_.File("session")); }));
    program.Kill(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
    // The session folder still exists here, so the refusal comes from the missing listener.
    EXPECT_FALSE(RequestReload(dir_.File("session")));
}

}  // namespace
}  // namespace cv::test
