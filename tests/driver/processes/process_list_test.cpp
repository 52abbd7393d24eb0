/*
 * Checks a list of records keyed by pid, each with a name that is set once, a chain number that
 * can change, and an optional waiter for opens that need the name before it is known. A record
 * starts through ProcessCreated, SetProcessName or JoinWaiter, whichever comes first, and goes
 * with ProcessExited or Clear. Setting the name signals the waiter's event, and every JoinWaiter
 * that returns a waiter is paired with a LeaveWaiter. Several tests compare the pool block count
 * before and after to show that records, names and waiters are all freed.
 */
#include "driver/processes/process_list.h"

#include <gtest/gtest.h>

#include "tests/driver/core_support.h"

namespace cv::drv {
namespace {

std::string NameOf(const ProcessList& list, uint32_t pid, size_t size = 256) {
    char buffer[256];
    if (!list.GetProcessNameOf(pid, buffer, size))
        return "<none>";
    return buffer;
}

TEST(ProcessList, NameIsSetOnceAndTheChainEveryTime) {
    ProcessList list;
    EXPECT_EQ(list.SetProcessName(10, "/bin/first", 4), STATUS_SUCCESS);
    // The second call still reports success: it keeps the first name but replaces chain 4 with 6.
    EXPECT_EQ(list.SetProcessName(10, "/bin/second", 6), STATUS_SUCCESS);
    EXPECT_EQ(NameOf(list, 10), "/bin/first");
    EXPECT_EQ(list.GetProcessChain(10), 6u);
    EXPECT_EQ(list.GetProcessChain(11), 0u);
    EXPECT_EQ(NameOf(list, 11), "<none>");
    EXPECT_EQ(list.size(), 1u);
}

TEST(ProcessList, NameCopyIsCutToTheBuffer) {
    ProcessList list;
    list.SetProcessName(1, "/usr/bin/long", 0);
    // The size includes the terminator: 5 leaves room for the four characters of "/usr", and 1
    // gives an empty string while the look-up still succeeds.
    EXPECT_EQ(NameOf(list, 1, 5), "/usr");
    EXPECT_EQ(NameOf(list, 1, 1), "");
}

TEST(ProcessList, CreationExitAndRecordsInCreationOrder) {
    const size_t before = kern::PoolBlockCount();
    ProcessList list;
    list.ProcessCreated(1);
    list.ProcessCreated(2);
    list.ProcessCreated(2);  // known already: one record
    EXPECT_EQ(list.size(), 2u);
    EXPECT_FALSE(list.HasName(1));
    list.SetProcessName(2, "/bin/two", 3);
    EXPECT_TRUE(list.HasName(2));
    // An exit takes the name and chain along with the record, so the pid then reads like one never
    // seen. Pid 99 below has no record, and its exit changes nothing.
    list.ProcessExited(2);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(NameOf(list, 2), "<none>");
    EXPECT_EQ(list.GetProcessChain(2), 0u);
    list.ProcessExited(1);
    list.ProcessExited(99);
    EXPECT_EQ(list.size(), 0u);
    list.ProcessCreated(3);  // the last record went: appending still works
    EXPECT_EQ(list.size(), 1u);
    list.Clear();
    // The list is still alive here, so it is Clear and not the destructor that must have returned
    // the blocks.
    EXPECT_EQ(kern::PoolBlockCount(), before);
}

TEST(ProcessList, OpensWaitingForTheNameShareOneWaiter) {
    ProcessList list;
    size_t before = kern::PoolBlockCount();
    ProcessList::NameWaiter* first = list.JoinWaiter(5);  // creates the record
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(list.size(), 1u);
    ProcessList::NameWaiter* second = list.JoinWaiter(5);
    EXPECT_EQ(second, first);
    EXPECT_FALSE(first->event.IsSet());
    list.SetProcessName(5, "/bin/five", 0);
    EXPECT_TRUE(first->event.IsSet());  // every waiting open goes on
    // Each join needs its own leave, even though both returned the same pointer.
    list.LeaveWaiter(5, first);
    list.LeaveWaiter(5, second);  // the last one frees it
    list.ProcessExited(5);
    EXPECT_EQ(kern::PoolBlockCount(), before);
}

TEST(ProcessList, AWaiterOfANamedProcessIsSetAtOnce) {
    // The name may land between an open's look and its wait: that wait must not run out.
    ProcessList list;
    list.SetProcessName(5, "/bin/five", 0);
    ProcessList::NameWaiter* named = list.JoinWaiter(5);
    ASSERT_NE(named, nullptr);
    EXPECT_TRUE(named->event.IsSet());
    ProcessList::NameWaiter* unnamed = list.JoinWaiter(6);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_FALSE(unnamed->event.IsSet());
    list.LeaveWaiter(5, named);
    list.LeaveWaiter(6, unnamed);
}

TEST(ProcessList, AWaiterOutlivesTheRecordOfAnExitedProcess) {
    ProcessList list;
    size_t before = kern::PoolBlockCount();
    ProcessList::NameWaiter* w = list.JoinWaiter(7);
    ASSERT_NE(w, nullptr);
    list.ProcessExited(7);  // while its open still waits
    EXPECT_EQ(list.size(), 0u);
    ProcessList::NameWaiter* again = list.JoinWaiter(7);  // a new process of that pid
    ASSERT_NE(again, nullptr);
    // The first waiter has not been left yet, so its block is still allocated and the new one
    // cannot reuse its address.
    EXPECT_NE(again, w);
    list.LeaveWaiter(7, w);  // must not clear the new record's waiter
    list.SetProcessName(7, "/bin/seven", 0);
    // This would fail if leaving went by pid alone: the old waiter's leave would detach the new
    // one, and the name would signal nobody.
    EXPECT_TRUE(again->event.IsSet());
    list.LeaveWaiter(7, again);
    list.Clear();
    EXPECT_EQ(kern::PoolBlockCount(), before);
}

TEST(ProcessList, ResetProcessChainsKeepsNames) {
    ProcessList list;
    list.SetProcessName(1, "/a", 3);
    list.SetProcessName(2, "/b", 4);
    list.ResetProcessChains();
    EXPECT_EQ(list.GetProcessChain(1), 0u);
    EXPECT_EQ(list.GetProcessChain(2), 0u);
    EXPECT_EQ(NameOf(list, 2), "/b");
}

TEST(ProcessList, AllocationFailures) {
    ProcessList list;
    kern::ScopedPoolFailure failure;
    failure.FailNth(1);  // the record
    EXPECT_EQ(list.SetProcessName(1, "/a", 3), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(list.size(), 0u);
    list.ProcessCreated(1);
    // Joined before the next failure is armed, so that failure falls on the name copy and not on
    // the waiter.
    ProcessList::NameWaiter* waiter = list.JoinWaiter(1);
    ASSERT_NE(waiter, nullptr);
    failure.FailNth(1);  // the name copy: the record stays, without name, with its chain
    EXPECT_EQ(list.SetProcessName(1, "/a", 3), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(list.HasName(1));
    EXPECT_EQ(list.GetProcessChain(1), 3u);
    // There is no name to read yet, so the opens must go on waiting although the chain was stored.
    EXPECT_FALSE(waiter->event.IsSet());
    failure.FailNth(1);
    EXPECT_EQ(list.ProcessCreated(2), STATUS_INSUFFICIENT_RESOURCES);
    failure.FailNth(1);
    EXPECT_EQ(list.JoinWaiter(3), nullptr);  // the record
    failure.FailNth(2);
    EXPECT_EQ(list.JoinWaiter(4), nullptr);  // the waiter; the record stays
    // The two records are pids 1 and 4. Pids 2 and 3 failed on the record itself, while pid 4 got
    // its record from the first allocation and lost only the waiter.
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list.SetProcessName(1, "/a", 3), STATUS_SUCCESS);  // a later name still lands
    EXPECT_TRUE(waiter->event.IsSet());
    list.LeaveWaiter(1, waiter);
}

TEST(ProcessList, ManyProcessesSharingBucketsExitInAnyOrder) {
    // Pids 4096 apart share a bucket of the index.
    ProcessList list;
    std::vector<uint32_t> pids;
    // The pids run 7, 4103, 8199, then 8, 4104, 8200 and so on: 1000 groups of three, each group
    // sharing a bucket.
    for (uint32_t i = 0; i < 3000; ++i)
        pids.push_back(7 + (i % 3) * 4096 + (i / 3));
    for (uint32_t pid : pids)
        ASSERT_EQ(+list.SetProcessName(pid, "/bin/p" + std::to_string(pid), pid % 5),
                  STATUS_SUCCESS);
    // Even indexes exit. The first group loses 7 and 8199 and keeps 4103; the next loses only its
    // middle pid 4104. Removal is thus tried at different places within a bucket.
    for (size_t i = 0; i < pids.size(); i += 2)
        list.ProcessExited(pids[i]);
    EXPECT_EQ(list.size(), pids.size() / 2);
    for (size_t i = 0; i < pids.size(); ++i) {
        EXPECT_EQ(list.HasRecord(pids[i]), i % 2 == 1) << pids[i];
        char name[32] = {};
        if (i % 2 == 1) {
            ASSERT_TRUE(list.GetProcessNameOf(pids[i], name, sizeof name));
            EXPECT_EQ(std::string(name), "/bin/p" + std::to_string(pids[i]));
            EXPECT_EQ(list.GetProcessChain(pids[i]), pids[i] % 5);
        }
    }
    list.ResetProcessChains();
    for (size_t i = 1; i < pids.size(); i += 2)
        EXPECT_EQ(list.GetProcessChain(pids[i]), 0u);
    // Pid 7 exited above with a name, and its new record must not inherit it.
    ASSERT_EQ(+list.ProcessCreated(pids[0]), STATUS_SUCCESS) << "an exited pid is new again";
    EXPECT_FALSE(list.HasName(pids[0]));
    list.Clear();
    EXPECT_EQ(list.size(), 0u);
    // Pid 4103 survived until Clear, so this shows that the index was emptied along with the list.
    EXPECT_FALSE(list.HasRecord(pids[1]));
}

}  // namespace
}  // namespace cv::drv
