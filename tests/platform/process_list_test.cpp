/*
 * Tests process enumeration, image paths, memory use and termination, first against live processes
 * and then against a made-up proc tree. Passing that tree as the root lets odd entry names,
 * overlong links and kernel threads be set up as plain files. The image lookup has two levels: one
 * returns a kind along with the path, the other a plain path, with System for a refused read.
 */
#include "platform/process_list.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace cv {
namespace {

TEST(ProcessList, ListsRunningProcessesUpToTheLimit) {
    auto pids = EnumProcesses(100000);
    ASSERT_TRUE(pids);
    EXPECT_TRUE(std::find(pids->begin(), pids->end(), getpid()) != pids->end());
    EXPECT_TRUE(std::is_sorted(pids->begin(), pids->end()));
    auto few = EnumProcesses(1);
    ASSERT_TRUE(few);
    EXPECT_EQ(few->size(), 1u);
    EXPECT_FALSE(EnumProcesses(10, "/no/such/proc"));
}

TEST(ProcessList, ImagePathOfARealChild) {
    auto child = test::ChildProcess::Spawn({"/bin/sleep", "30"});
    char real[PATH_MAX];
    // The process link names the final file, so a symlink on the way to sleep has to be resolved
    // before comparing.
    ASSERT_TRUE(::realpath("/bin/sleep", real));
    // The exec has happened once the link names sleep.
    std::optional<std::string> path;
    test::WaitUntil([&] { return (path = ProcessImagePath(child.pid())) == std::string(real); });
    EXPECT_EQ(path, std::string(real));
    EXPECT_EQ(ImageBaseName(*path), "sleep");
    auto rss = ProcessWorkingSet(child.pid());
    ASSERT_TRUE(rss);
    EXPECT_GT(*rss, 0u);

    EXPECT_TRUE(TerminateProcessById(child.pid()));
    EXPECT_EQ(child.Wait(), 128 + 9);
    EXPECT_FALSE(ProcessImagePath(child.pid())) << "a process that has ended has no path";
    // Pid 0 must be refused: kill would take it as the caller's whole process group.
    EXPECT_FALSE(TerminateProcessById(0));
}

TEST(ProcessList, RefusedReadIsSystem) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to another user";
    pid_t parent = getpid();
    auto child = test::ChildProcess::Fork([parent] {
        // The group goes first, since a process that has given up root can't change its group any
        // more. Each failure has its own exit code.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 3;
        auto path = ProcessImagePath(parent);
        if (!path)
            return 1;
        auto image = ReadProcessImage(parent);
        if (!image || image->kind != ImageKind::kRefused)
            return 4;
        return *path == "System" ? 0 : 2;
    });
    EXPECT_EQ(child.Wait(), 0);
}

TEST(ProcessList, FakeProcRoot) {
    test::TempDir proc;
    for (const char* d : {"12", "7", "abc", "0", "3x"}) {
        ASSERT_EQ(::mkdir(proc.File(d).c_str(), 0700), 0);
    }
    ASSERT_EQ(::symlink("/opt/app/bin/tool", proc.File("12/exe").c_str()), 0);
    // With its 301 characters the target exceeds a room of 255 and fits in 4095.
    std::string long_target = "/" + std::string(300, 'a');
    ASSERT_EQ(::symlink(long_target.c_str(), proc.File("7/exe").c_str()), 0);
    proc.Write("12/status", "Name:\ttool\nVmPeak:\t 9 kB\nVmRSS:\t    1234 kB\n");

    auto pids = EnumProcesses(10, proc.path());
    ASSERT_TRUE(pids);
    // The order is numeric; by name, 12 would come before 7. The entries 0, abc and 3x don't count
    // as processes.
    EXPECT_EQ(*pids, (std::vector<int32_t>{7, 12}));
    EXPECT_EQ(ProcessImagePath(12, 255, proc.path()), "/opt/app/bin/tool");
    EXPECT_FALSE(ProcessImagePath(7, 255, proc.path())) << "a path longer than the room fails";
    EXPECT_EQ(ProcessImagePath(7, 4095, proc.path()), long_target);
    EXPECT_FALSE(ProcessImagePath(-1, 255, proc.path()));
    EXPECT_EQ(ProcessWorkingSet(12, proc.path()), 1234u * 1024);

    // Without an image link: a kernel thread (PF_KTHREAD in the stat flags)
    // has no image; any other process is gone (a zombie, an exit).
    for (const char* d : {"2", "30"})
        ASSERT_EQ(::mkdir(proc.File(d).c_str(), 0700), 0);
    // The flags are the seventh field after the name. 2129984 is 0x208040, which contains the
    // kernel thread bit 0x200000.
    proc.Write("2/stat", "2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 0 1\n");
    // The name is "a) b", so the fields start after the last closing parenthesis. Counting from
    // the first one would take -1 as the flags, which has the kernel thread bit set; the real
    // 4194560 is 0x400100 and hasn't.
    proc.Write("30/stat", "30 (a) b) Z 1 30 30 0 -1 4194560 0 0 0 0 0 1\n");
    auto kernel = ReadProcessImage(2, 255, proc.path());
    ASSERT_TRUE(kernel);
    EXPECT_EQ(kernel->kind, ImageKind::kNone);
    EXPECT_FALSE(ReadProcessImage(30, 255, proc.path()));
    EXPECT_FALSE(ProcessImagePath(2, 255, proc.path()));
    auto tool = ReadProcessImage(12, 255, proc.path());
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->kind, ImageKind::kPath);
    EXPECT_EQ(tool->path, "/opt/app/bin/tool");
    EXPECT_FALSE(ProcessWorkingSet(7, proc.path()));
}

}  // namespace
}  // namespace cv
