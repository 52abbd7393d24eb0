/*
 * Checks a process table in which the party waiting for a name brings its own event. SetWaiter
 * stores the event on the pid's record, creating the record if needed, and SetProcessName sets it
 * once the name is stored. A record has one current waiter, so a later SetWaiter takes the place
 * of the earlier one and ClearWaiter acts only for the event that is current. The remaining tests
 * cover naming, chains, exit and the state left by a failed allocation.
 */
#include "driver/process_list.h"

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

// Naming pid 10 again reports success and updates the chain to 6, yet the name read back is still
// the first.
TEST(ProcessList, NameIsSetOnceAndTheChainEveryTime) {
    ProcessList list;
    EXPECT_EQ(list.SetProcessName(10, "/bin/first", 4), STATUS_SUCCESS);
    EXPECT_EQ(list.SetProcessName(10, "/bin/second", 6), STATUS_SUCCESS);
    EXPECT_EQ(NameOf(list, 10), "/bin/first");
    EXPECT_EQ(list.GetProcessChain(10), 6u);
    EXPECT_EQ(list.GetProcessChain(11), 0u);
    EXPECT_EQ(NameOf(list, 11), "<none>");
    EXPECT_EQ(list.size(), 1u);
}

// One byte of the size goes to the terminator, so 5 yields four characters and 1 yields an empty
// but successful copy.
TEST(ProcessList, NameCopyIsCutToTheBuffer) {
    ProcessList list;
    list.SetProcessName(1, "/usr/bin/long", 0);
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
    list.ProcessExited(2);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(NameOf(list, 2), "<none>");
    EXPECT_EQ(list.GetProcessChain(2), 0u);
    // Removes the only record left, which makes the append further down start from an empty list.
    // The exit of unknown pid 99 has no effect.
    list.ProcessExited(1);
    list.ProcessExited(99);
    EXPECT_EQ(list.size(), 0u);
    list.ProcessCreated(3);  // the last record went: appending still works
    EXPECT_EQ(list.size(), 1u);
    list.Clear();
    EXPECT_EQ(kern::PoolBlockCount(), before);
}

TEST(ProcessList, NamingSetsTheWaiter) {
    ProcessList list;
    // Notification events stay set until they are cleared explicitly, so IsSet can be checked
    // after the fact without losing the signal.
    kern::KernelEvent first(kern::EventType::Notification);
    kern::KernelEvent second(kern::EventType::Notification);
    ASSERT_EQ(list.SetWaiter(5, &first), STATUS_SUCCESS);  // creates the record
    EXPECT_EQ(list.size(), 1u);
    ASSERT_EQ(list.SetWaiter(5, &second), STATUS_SUCCESS);  // replaces the first
    list.SetProcessName(5, "/bin/five", 0);
    EXPECT_FALSE(first.IsSet());
    EXPECT_TRUE(second.IsSet());
    list.ClearWaiter(5, &first);  // not the current one: stays
    // Without this reset the event would still be set from the first naming, and the final check
    // could not tell whether it had been set again.
    second.Clear();
    list.ClearWaiter(5, &second);
    list.SetProcessName(5, "/bin/again", 0);
    EXPECT_FALSE(second.IsSet());
}

TEST(ProcessList, AWaiterOfANamedProcessIsSetAtOnce) {
    // The name may land between an open's look and its wait: that wait must not run out.
    ProcessList list;
    // Naming comes first here, so SetWaiter must look for an existing name and set the event
    // itself. Pid 6 below has no name, and its event stays clear.
    list.SetProcessName(5, "/bin/five", 0);
    kern::KernelEvent waiter(kern::EventType::Notification);
    ASSERT_EQ(list.SetWaiter(5, &waiter), STATUS_SUCCESS);
    EXPECT_TRUE(waiter.IsSet());
    kern::KernelEvent unnamed(kern::EventType::Notification);
    ASSERT_EQ(list.SetWaiter(6, &unnamed), STATUS_SUCCESS);
    EXPECT_FALSE(unnamed.IsSet());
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
    // Armed before the record exists: ProcessCreated makes the first allocation, SetWaiter needs
    // none because the event belongs to the caller, and the name copy is the second.
    failure.FailNth(2);  // the name copy: the record stays, without name, with its chain
    kern::KernelEvent waiter(kern::EventType::Notification);
    list.ProcessCreated(1);
    list.SetWaiter(1, &waiter);
    EXPECT_EQ(list.SetProcessName(1, "/a", 3), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(list.HasName(1));
    EXPECT_EQ(list.GetProcessChain(1), 3u);
    EXPECT_FALSE(waiter.IsSet());
    failure.FailNth(1);
    EXPECT_EQ(list.ProcessCreated(2), STATUS_INSUFFICIENT_RESOURCES);
    failure.FailNth(1);
    // Pid 3 has no record, so SetWaiter has to allocate one, and that failure is returned to the
    // caller.
    EXPECT_EQ(list.SetWaiter(3, &waiter), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(list.SetProcessName(1, "/a", 3), STATUS_SUCCESS);  // a later name still lands
    // The event registered before the failed naming is still attached to pid 1, so the successful
    // retry releases it.
    EXPECT_TRUE(waiter.IsSet());
}

}  // namespace
}  // namespace cv::drv
