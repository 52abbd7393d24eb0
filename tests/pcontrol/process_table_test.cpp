/*
 * Lists real processes and ends them through their table entries. The first test looks up the
 * test's own process, once in the full table and once with its own name passed in, which leaves it
 * out. The second keeps an entry, reaps that process and gives its pid to a new one, then shows
 * that the old entry ends nothing while an entry from a fresh table does.
 */
#include "pcontrol/process_table.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/pcontrol/pid_reuse.h"

namespace cv::pcontrol {
namespace {

const ListedProcess* Find(const std::vector<ListedProcess>& table, pid_t pid) {
    auto it = std::find_if(table.begin(), table.end(),
                           [pid](const ListedProcess& p) { return p.pid == pid; });
    // Points into the caller's vector, so the table has to outlive the result.
    return it == table.end() ? nullptr : &*it;
}

TEST(ProcessTable, ListsProcessesWithImageAndMemoryButNotTheProgramItself) {
    auto all = LoadProcessTable("");
    const ListedProcess* me = Find(all, ::getpid());
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(me->name, "pcontrol_process_table_test");
    EXPECT_EQ(me->path.substr(me->path.rfind('/') + 1), me->name);
    EXPECT_GT(me->memory_kb, 0u);
    EXPECT_EQ(std::optional<uint64_t>(me->start_time), ProcessStartTime(::getpid()));
    EXPECT_TRUE(
        std::is_sorted(all.begin(), all.end(), [](auto& a, auto& b) { return a.pid < b.pid; }));

    EXPECT_EQ(Find(LoadProcessTable(me->name), ::getpid()), nullptr);
}

TEST(ProcessTable, TerminatingAListedProcessWhosePidWasReusedKillsNothing) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a freed pid to another process (clone3 set_tid)";
    pid_t first = test::SpawnWaiting();
    ASSERT_GT(first, 0);
    test::ReapOnExit guard_first(first);
    const auto before = LoadProcessTable("");
    const ListedProcess* listed = Find(before, first);
    ASSERT_NE(listed, nullptr);
    // A copy of the entry, kept as it was while the first process still ran.
    const ListedProcess old = *listed;
    test::KillAndReap(first);
    // The pid will be the same for both processes, so the start time has to differ for the old
    // entry to be told from the new process.
    test::PassStartTime(old.start_time);

    pid_t second = test::SpawnWithPid(first);
    test::ReapOnExit guard_second(second);
    ASSERT_EQ(second, first) << "the pid could not be reused";
    EXPECT_FALSE(TerminateListedProcess(old));
    EXPECT_TRUE(test::StillRunning(second)) << "another program with the listed pid was killed";

    const auto after = LoadProcessTable("");
    const ListedProcess* now = Find(after, second);
    ASSERT_NE(now, nullptr);
    EXPECT_TRUE(TerminateListedProcess(*now));
    int status = test::KillAndReap(second);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

}  // namespace
}  // namespace cv::pcontrol
