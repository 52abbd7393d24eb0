// The capture helper's refusals: arguments outside its two requests, a
// caller outside its group, a device libpcap does not list, an output
// that is not a pipe.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "capture/helper_protocol.h"
#include "tests/support/piped_child.h"
#include "tests/support/temp_dir.h"

namespace cv::capture {
namespace {

// The built program itself, so the CaptureHelperTest cases run it as a child process and see only
// its exit status and error text.
const std::string kHelper = std::string(CV_TEST_DIST_DIR) + "/" + kHelperName;
// Serves as user id and as group id.
constexpr uid_t kNobody = 65534;

// The table pins the edges of each word: a length of 65536 is taken while 65537, 0 and 64x are
// not, the address may be left out but not cut short, and a filter must be one of the known names.
TEST(HelperArgumentsTest, OnlyTheTwoRequestsAreTaken) {
    struct Case {
        std::vector<std::string> args;
        bool taken;
    } cases[] = {
        {{"counts", "eth0"}, true},
        {{"counts", "eth0", "192.168.1.5"}, true},
        {{"counts", "eth0", "192.168.1"}, false},
        {{"counts", "eth0", "1.2.3.4", "extra"}, false},
        {{"packets", "eth0", "65536", "ip"}, true},
        {{"packets", "eth0", "96", "all"}, true},
        {{"packets", "eth0", "65537", "ip"}, false},
        {{"packets", "eth0", "0", "ip"}, false},
        {{"packets", "eth0", "64x", "ip"}, false},
        {{"packets", "eth0", "64", "tcp port 22"}, false},
        {{"packets", "eth0", "64"}, false},
        {{"dump", "eth0"}, false},
        {{"counts", ""}, false},
        {{"counts"}, false},
    };
    for (const Case& c : cases) {
        std::string why;
        auto r = ParseHelperArguments(c.args, &why);
        // The failure text reads args[0], so each case needs at least one word.
        EXPECT_EQ(r.has_value(), c.taken) << c.args.size() << " " << c.args[0] << ": " << why;
        if (r) {
            // An accepted request turned back into words must give the same list, so nothing is
            // dropped, added or rewritten on the way.
            EXPECT_EQ(HelperArguments(*r), c.args);
        }
    }
}

TEST(HelperArgumentsTest, EveryNamedFilterCompilesForEveryLinkItMeets) {
    for (const char* name : {"all", "ip", "intrusion"}) {
        auto expression = FilterExpression(name);
        ASSERT_TRUE(expression) << name;
        for (int link : {DLT_EN10MB, DLT_LINUX_SLL, DLT_LINUX_SLL2}) {
            // A dead handle compiles filters for a link type without a device or any privilege.
            // Each link type is tried because header offsets differ between Ethernet and the two
            // Linux cooked formats.
            pcap_t* dead = pcap_open_dead(link, 2048);
            bpf_program program{};
            // With the netmask unknown, libpcap refuses an expression that tests for IPv4
            // broadcast, so a named filter that used one would fail here.
            EXPECT_EQ(pcap_compile(dead, &program, expression->c_str(), 1, PCAP_NETMASK_UNKNOWN), 0)
                << name << " " << link << ": " << pcap_geterr(dead);
            // Runs after a failed compile as well, as EXPECT_EQ does not stop the test; the zeroed
            // program leaves nothing to free then.
            pcap_freecode(&program);
            pcap_close(dead);
        }
    }
    // Valid pcap syntax, but not a known name: the lookup must not pass free text through.
    EXPECT_FALSE(FilterExpression("tcp"));
}

TEST(HelperArgumentsTest, RootAndTheGroupMayCapture) {
    const gid_t none[] = {5};
    const gid_t member[] = {5, 1234};
    // Arguments are the caller's user, its group, its other groups and the group allowed to
    // capture. With 1234 allowed, user 1000 gets in by its own group or through {5, 1234}, but not
    // through {5}.
    EXPECT_TRUE(CallerMayCapture(0, 0, {}, 1234));
    EXPECT_TRUE(CallerMayCapture(1000, 1234, {}, 1234));
    EXPECT_TRUE(CallerMayCapture(1000, 1000, member, 1234));
    EXPECT_FALSE(CallerMayCapture(1000, 1000, none, 1234));
    EXPECT_FALSE(CallerMayCapture(1000, 0, {}, 0));  // group root: root alone
}

// What a run of the helper leaves for the tests to compare; the message is its whole error output,
// newline included.
struct Outcome {
    int status = -1;
    std::string message;
};

// Runs the helper as `uid`/`gid` (no other groups) with its output on a
// pipe (or on a file when `pipe_output` is false).
Outcome RunHelper(const std::string& helper, std::vector<std::string> args, uid_t uid, gid_t gid,
                  bool pipe_output = true) {
    test::ChildOptions options;
    options.error = test::ChildOptions::Error::kOwnPipe;
    options.before_exec = [=] {
        // /dev/null is a character device, so the helper finds an output that is not a pipe.
        if (!pipe_output)
            dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
        // The user id changes last: once it is no longer root, the child could not set its groups.
        // When `uid` is already the current user the whole step is skipped, which lets tests
        // without root call this with their own ids.
        if (getuid() != uid && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            return 99;
        return 0;
    };
    args.insert(args.begin(), helper);
    test::CommandResult r = test::RunCommand(args, std::move(options));
    return {r.status, r.error};
}

TEST(CaptureHelperTest, RefusesACallerOutsideItsGroup) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the helper as another user";
    Outcome o = RunHelper(kHelper, {"counts", "lo"}, kNobody, kNobody);
    EXPECT_EQ(o.status, kHelperRefused);
    // The text names the group root, so the built helper has to belong to that group for this to
    // match.
    EXPECT_EQ(o.message,
              "cv_capture: not allowed: only root and the members of the group root may capture\n");
}

TEST(CaptureHelperTest, ServesAMemberOfItsGroup) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the helper as another user";
    // A copy of the helper whose group is the caller's: the group check
    // passes, and without the capability the open fails.
    test::TempDir dir;
    std::string copy = dir.File(kHelperName);
    // Copies contents and permissions but no file capabilities, which is why the copy lacks the
    // one the helper needs.
    std::filesystem::copy_file(kHelper, copy);
    ASSERT_EQ(chown(copy.c_str(), 0, kNobody), 0);
    // Run as kNobody, the copy is reached through the group bits; others get nothing.
    ASSERT_EQ(chmod(copy.c_str(), 0750), 0);
    // The child runs as another user and needs search permission on the directory to reach the
    // copy.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    Outcome o = RunHelper(copy, {"counts", "lo"}, kNobody, kNobody);
    // This status, rather than kHelperRefused, shows that the run got past the group check and
    // stopped at the device.
    EXPECT_EQ(o.status, kHelperNoDevice) << o.message;
    EXPECT_EQ(o.message.find("not allowed"), std::string::npos) << o.message;
}

// The three kHelperUsage cases also run without root, so the helper has to check its arguments and
// its output before it checks the caller's group.
TEST(CaptureHelperTest, RefusesWhatItIsNotAskedToDo) {
    struct Case {
        std::vector<std::string> args;
        bool pipe_output;
        int status;
        std::string message;
    } cases[] = {
        {{"packets", "lo", "64", "host 10.0.0.1"},
         true,
         kHelperUsage,
         "cv_capture: no such filter (known: all, ip, intrusion)\n"},
        {{"counts", "lo", "not-an-address"},
         true,
         kHelperUsage,
         "cv_capture: the address is not a dotted IPv4 address\n"},
        {{"counts", "lo"}, false, kHelperUsage, "cv_capture: the output must be a pipe\n"},
        {{"counts", "cvnosuch9"},
         true,
         kHelperNoDevice,
         "cv_capture: no capture device cvnosuch9\n"},
    };
    for (const Case& c : cases) {
        if (c.status == kHelperNoDevice && geteuid() != 0)
            continue;  // a caller outside the group is refused before
        // Passing the current ids leaves the child's identity as it is.
        Outcome o = RunHelper(kHelper, c.args, getuid(), getgid(), c.pipe_output);
        EXPECT_EQ(o.status, c.status) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(o.message, c.message);
    }
}

TEST(CaptureHelperTest, TheCallersEnvironmentChoosesNothing) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: a caller outside the group is refused before";
    // A bus address that runs a program of the caller's, with the
    // capability the helper holds before it opens the device.
    test::TempDir dir;
    std::string marker = dir.File("ran");
    std::string program = dir.Write("bus.sh", "#!/bin/sh\ntouch " + marker + "\n");
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    // libpcap's own names for capturing D-Bus traffic; opening one connects to the bus whose
    // address the environment gives.
    for (const char* device : {"dbus-session", "dbus-system"}) {
        test::ChildOptions options;
        options.error = test::ChildOptions::Error::kOwnPipe;
        // Sets the variables in the child, just before the helper starts, so the test's own
        // environment stays unchanged.
        options.before_exec = [&] {
            setenv("DBUS_SESSION_BUS_ADDRESS", ("unixexec:path=" + program).c_str(), 1);
            setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unixexec:path=" + program).c_str(), 1);
            return 0;
        };
        test::CommandResult r = test::RunCommand({kHelper, "counts", device}, std::move(options));
        EXPECT_EQ(r.status, kHelperNoDevice) << device << ": " << r.error;
        // The same answer as for a device that does not exist: the name is turned down before
        // libpcap opens it.
        EXPECT_EQ(r.error, std::string("cv_capture: no capture device ") + device + "\n");
        // The marker is shared by both rounds and not removed between them, so a script run in the
        // first would fail the second check too.
        EXPECT_FALSE(std::filesystem::exists(marker)) << device;
    }
}

}  // namespace
}  // namespace cv::capture
