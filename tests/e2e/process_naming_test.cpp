// Names of other users' programs: a session that may not read a supervised
// program's image gets its path from a root daemon through the info device;
// when the daemon may not read it either, the program is an unknown one (asked
// about), never "System" (allowed silently).
//
//   test (root) ── cv_fltdvr (root, or an unprivileged user)
//     ├── cv_run bash → sleep    as user A (the daemon's group), after a connect
//     └── the session's lookup   as user B (the daemon's group)
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/driver_interface/device_connector.h"
#include "core/driver_interface/process_naming.h"
#include "platform/full_io.h"
#include "platform/process_list.h"
#include "tests/driver/host/daemon_process.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace cv {
namespace {

constexpr uid_t kProgramUser = 65534;
constexpr uid_t kSessionUser = 65533;
constexpr uid_t kDaemonUser = 65532;

bool BecomeUser(uid_t uid, gid_t daemon_group) {
    gid_t groups[] = {daemon_group};
    return ::setgroups(1, groups) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0;
}

// 0 for a process that is gone (one of the machine's may end meanwhile).
pid_t ParentOf(pid_t pid) {
    std::string text = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
    size_t at = text.rfind(')');
    if (at == std::string::npos)
        return 0;
    char state = 0;
    int ppid = 0;
    return std::sscanf(text.c_str() + at + 1, " %c %d", &state, &ppid) == 2 ? ppid : 0;
}

std::string ImageOf(pid_t pid) {
    char path[PATH_MAX] = {};
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : "";
}

// The program cv_run started for user A, once it runs its image.
pid_t SupervisedChild(pid_t run, const std::string& image) {
    pid_t found = 0;
    test::WaitUntil([&] {
        for (int32_t pid : EnumProcesses(SIZE_MAX).value_or(std::vector<int32_t>{})) {
            if (ParentOf(pid) == run && ImageOf(pid) == image)
                found = pid;
        }
        return found != 0;
    });
    return found;
}

// What the session of user B names pid (through the daemon serving dir).
std::string NameAs(uid_t user, gid_t daemon_group, const std::string& dir, pid_t pid) {
    int p[2];
    if (::pipe(p) != 0)
        return "pipe failed";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(p[0]);
        std::string name = "cannot become the session's user";
        if (BecomeUser(user, daemon_group)) {
            DeviceConnector connector(dir);
            name = NameProcess(pid, 4095, kProcRoot, &connector).value_or("(none)");
        }
        (void)!::write(p[1], name.data(), name.size());
        ::_exit(0);
    }
    ::close(p[1]);
    std::string name;
    char buf[512];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;)
        name.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    ::waitpid(child, nullptr, 0);
    return name;
}

struct NamingCase {
    const char* what;
    uid_t daemon_user;  // 0: root
    bool daemon_reads;
};

class ProcessNaming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(ProcessNaming, AnotherUsersProgram) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the daemon, the program and the session as others";
    const NamingCase& c = GetParam();
    test::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(dir.path().c_str(), c.daemon_user, c.daemon_user), 0);
    test::DaemonProcess daemon(dir.path(), false, c.daemon_user);
    ASSERT_TRUE(daemon.ready()) << daemon.Log();
    const gid_t group = c.daemon_user == 0 ? 0 : c.daemon_user;

    char sleep_image[PATH_MAX];
    ASSERT_TRUE(::realpath("/bin/sleep", sleep_image));
    std::string run = std::string(CV_TEST_DIST_DIR) + "/cv_run";
    std::string env = "CV_DRIVER_DIR=" + dir.path();
    auto program = test::ChildProcess::Fork([&] {
        if (!BecomeUser(kProgramUser, group))
            return 125;
        ::putenv(env.data());
        // A connect makes the driver's record of the process (refused: nothing
        // listens on the discard port of loopback), then it sleeps.
        ::execl(run.c_str(), "cv_run", "/bin/bash", "-c",
                ": 3<>/dev/tcp/127.0.0.1/9; exec /bin/sleep 30", nullptr);
        return 127;
    });
    pid_t supervised = SupervisedChild(program.pid(), sleep_image);
    ASSERT_NE(supervised, 0) << daemon.Log();

    std::string name = NameAs(kSessionUser, group, dir.path(), supervised);
    if (c.daemon_reads) {
        EXPECT_EQ(name, sleep_image) << daemon.Log();
    } else {
        EXPECT_EQ(name, kUnknownProcessText) << daemon.Log();
    }
    EXPECT_EQ(NameAs(kProgramUser, group, dir.path(), supervised), sleep_image)
        << "its own user reads it";
    ::kill(program.pid(), SIGKILL);
    program.Wait();
}

INSTANTIATE_TEST_SUITE_P(Daemons, ProcessNaming,
                         ::testing::Values(NamingCase{"root", 0, true},
                                           NamingCase{"unprivileged", kDaemonUser, false}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace cv
