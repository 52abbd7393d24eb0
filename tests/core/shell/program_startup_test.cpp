/*
 * Exercises program start from the first step to its undoing: the session folder is judged, the
 * instance guard and four lock files are made in it, then the install folder gets its hosts file
 * and log folder. Destroying the ProgramStartup object releases the guard and the locks, so
 * several tests use inner scopes to decide when that happens. Failures of the session folder,
 * guard or locks stop the start and must leave nothing behind, whereas an install folder that
 * cannot be written does not stop it.
 */
#include "core/shell/program_startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/support/temp_dir.h"

namespace cv {
namespace {

// True for folders as well as files; since stat follows links, a link whose target is missing
// counts as absent.
bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

class ProgramStartupTest : public ::testing::Test {
  protected:
    std::unique_ptr<ProgramStartup> Make(std::string install = {}) {
        StartupOptions o;
        // An empty argument selects the fixture's own install folder; a test passes another path
        // to make writing there fail.
        o.install_folder = install.empty() ? install_.path() : install;
        o.session_dir = session_.path();
        o.local_address = [] { return std::string("192.168.1.5"); };
        o.profile = profile_;
        return std::make_unique<ProgramStartup>(std::move(o));
    }
    // Adds one for each lock name found in the session folder, so a complete start gives 4 and a
    // clean end gives 0.
    int LocksPresent() const {
        int n = 0;
        for (const char* name : kProgramLockNames)
            n += Exists(session_.File(name));
        return n;
    }

    // Three separate folders keep the session's locks, the installed files and the registry file
    // apart. They come before profile_, whose initializer needs registry_.
    test::TempDir install_, session_, registry_;
    ProgramProfile profile_{RegistryStore(kCurrentUserRoot, registry_.File("Corvane.reg"))};
};

TEST_F(ProgramStartupTest, StartMakesEverythingAndItsEndRemovesTheLocks) {
    install_.Write("hosts.dat", "[_hosts_]\nold=1.1.1.1\n");
    profile_.Write(Setting::kChilds, 1);  // left by a crash
    {
        auto startup = Make();
        ASSERT_EQ(startup->Start(), ProgramStartup::Outcome::kStarted);
        EXPECT_EQ(LocksPresent(), 4);
        EXPECT_TRUE(Exists(session_.File(kInstanceGuardName)));
        EXPECT_EQ(install_.Read("hosts.dat"),
                  "[_hosts_]\nANY=0.0.0.0/0\nSELF=192.168.1.5/0\nLOCALNET=192.168.1.0/24\n"
                  "localhost=127.0.0.1");
        EXPECT_TRUE(startup->log_folder_ready());
        EXPECT_TRUE(Exists(install_.File("log")));
        // The 1 left behind would claim that a child window is still open, so a start has to reset
        // it.
        EXPECT_EQ(profile_.Read(Setting::kChilds), 0);
        startup->ChildWindowFlagWriter()(1);
        EXPECT_EQ(profile_.Read(Setting::kChilds), 1);
    }
    EXPECT_EQ(LocksPresent(), 0);
    // The guard went with it: the next start succeeds.
    EXPECT_EQ(Make()->Start(), ProgramStartup::Outcome::kStarted);
}

TEST_F(ProgramStartupTest, ASecondInstanceIsRefusedAndTouchesNothing) {
    auto first = Make();
    ASSERT_EQ(first->Start(), ProgramStartup::Outcome::kStarted);
    profile_.Write(Setting::kChilds, 1);  // a prompt of the first instance is open
    // A text that no start would write, so any rewrite of the hosts file by the second instance
    // shows up.
    install_.Write("hosts.dat", "first's");
    {
        // The scope ends the second object before the checks: its destructor must not remove locks
        // that belong to the first instance.
        auto second = Make();
        EXPECT_EQ(second->Start(), ProgramStartup::Outcome::kAlreadyRunning);
    }
    EXPECT_EQ(LocksPresent(), 4);
    EXPECT_EQ(install_.Read("hosts.dat"), "first's");
    EXPECT_EQ(profile_.Read(Setting::kChilds), 1);
}

TEST_F(ProgramStartupTest, AFailedStepLeavesNothingBehind) {
    const struct {
        const char* name;
        // Both cases put a folder where a file has to be created, which makes that one step fail
        // whatever rights the test runs with.
        std::function<void(const test::TempDir& session)> spoil;
        ProgramStartup::Outcome outcome;
        const char* failed_lock;
    } cases[] = {
        {"a lock file that cannot be created",
         [](const test::TempDir& s) { ::mkdir(s.File("cv_security_event").c_str(), 0700); },
         ProgramStartup::Outcome::kLockFailed, "cv_security_event"},
        {"a guard that cannot be made",
         [](const test::TempDir& s) { ::mkdir(s.File(kInstanceGuardName).c_str(), 0700); },
         ProgramStartup::Outcome::kGuardFailed, nullptr},
    };
    for (const auto& c : cases) {
        // A fresh session folder per case, since the obstacle made by spoil would otherwise spoil
        // the next case too.
        test::TempDir session;
        c.spoil(session);
        StartupOptions o;
        o.install_folder = install_.path();
        o.session_dir = session.path();
        o.profile = profile_;
        ProgramStartup startup(std::move(o));
        EXPECT_EQ(startup.Start(), c.outcome) << c.name;
        if (c.failed_lock) {
            EXPECT_STREQ(startup.failed_lock(), c.failed_lock) << c.name;
        }
        for (const char* lock : {"cv_filters_event", "cv_popups_event", "cv_traffic_event"})
            EXPECT_FALSE(Exists(session.File(lock))) << c.name << ": " << lock;
        // The guard is free again for the next attempt.
        InstanceGuard guard;
        // In the guard case the obstacle is still in place, so a new attempt to take the guard
        // could not succeed and is not tried.
        if (c.outcome != ProgramStartup::Outcome::kGuardFailed) {
            EXPECT_EQ(InstanceGuard::Acquire(kInstanceGuardName, guard, session.path()),
                      InstanceGuard::Result::kAcquired)
                << c.name;
        }
        // The install folder is shared by the cases, so this also shows that the log folder is not
        // made before the guard and the locks are held.
        EXPECT_FALSE(Exists(install_.File("log"))) << c.name;
    }
}

TEST_F(ProgramStartupTest, ASessionFolderOthersMayTakeIsRefusedAndLeftAlone) {
    // Another user who made the folder first could hold the guard or plant
    // the lock files; a link could lead anywhere.
    const struct {
        const char* name;
        // Returns an empty path when the folder could not be prepared, which the loop reports as a
        // failure and not as a skipped case.
        std::function<std::string(const test::TempDir& parent)> make;  // the session folder
        const char* reason;
    } cases[] = {
        {"writable by others",
         [](const test::TempDir& p) {
             // The mode given to mkdir is cut down by the umask, so the chmod that follows is what
             // really opens the folder to others.
             std::string d = p.File("s");
             ::mkdir(d.c_str(), 0700);
             ::chmod(d.c_str(), 0777);
             return d;
         },
         "may be written by other users"},
        {"another user's",
         [](const test::TempDir& p) {
             std::string d = p.File("s");
             ::mkdir(d.c_str(), 0700);
             if (::chown(d.c_str(), ::geteuid() + 1, ::getegid()) != 0)
                 return std::string();
             return d;
         },
         "belongs to another user"},
        {"a link to a private folder",
         [](const test::TempDir& p) {
             ::mkdir(p.File("real").c_str(), 0700);
             // The target is private and owned by the caller, so the refusal can come only from
             // the link itself; a check that followed links would accept it.
             return ::symlink(p.File("real").c_str(), p.File("s").c_str()) == 0 ? p.File("s")
                                                                                : std::string();
         },
         "is not a folder"},
    };
    for (const auto& c : cases) {
        test::TempDir parent;
        std::string dir = c.make(parent);
        if (dir.empty()) {
            ADD_FAILURE() << c.name << ": cannot make the folder (giving it away needs root)";
            continue;
        }
        StartupOptions o;
        o.install_folder = install_.path();
        o.session_dir = dir;
        o.profile = profile_;
        ProgramStartup startup(std::move(o));
        EXPECT_EQ(startup.Start(), ProgramStartup::Outcome::kUnsafeSessionDir) << c.name;
        EXPECT_NE(startup.unsafe_reason().find(c.reason), std::string::npos)
            << c.name << ": " << startup.unsafe_reason();
        // For the link case this path leads into the real folder, so it also proves that nothing
        // was created through the link.
        EXPECT_FALSE(Exists(dir + "/" + kInstanceGuardName)) << c.name;
        EXPECT_FALSE(Exists(dir + "/cv_filters_event")) << c.name;
    }
    // A folder that is missing is made private.
    test::TempDir parent;
    StartupOptions o;
    o.install_folder = install_.path();
    o.session_dir = parent.File("new");
    o.profile = profile_;
    ProgramStartup startup(std::move(o));
    EXPECT_EQ(startup.Start(), ProgramStartup::Outcome::kStarted);
    struct stat st;
    // lstat does not follow links, so the mode compared next belongs to the entry itself.
    ASSERT_EQ(::lstat(parent.File("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ProgramStartupTest, AnInstallFolderThatCannotBeWrittenStillStarts) {
    // hosts.dat cannot be written and the log folder cannot be made: the
    // start goes on, and says that no traffic line can be written.
    auto startup = Make(install_.Write("a-file", "not a folder"));
    EXPECT_EQ(startup->Start(), ProgramStartup::Outcome::kStarted);
    // The locks live in the session folder and so do not depend on the install path, which is a
    // plain file here.
    EXPECT_EQ(LocksPresent(), 4);
    EXPECT_FALSE(startup->log_folder_ready());
}

}  // namespace
}  // namespace cv
