/*
 * Runs work items and system threads and checks the caller identity that each thread carries. An
 * item comes from the pool, is queued with a routine and a context, and runs later on another
 * thread at Passive. Tests read what a routine or thread wrote only after FlushWorkQueue or Join,
 * which wait for it to end.
 */
#include "driver/kernel/work_queue.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "driver/kernel/caller_identity.h"
#include "driver/kernel/irql.h"
#include "driver/kernel/pool.h"
#include "driver/kernel/system_thread.h"

namespace cv::kern {
namespace {

// Filled by the routines under the mutex. The test reads it without the lock, but only after the
// flush.
struct Seen {
    std::mutex mutex;
    std::vector<int> order;
    std::vector<Irql> levels;
    std::vector<std::thread::id> threads;
};

// A routine receives a single pointer, so the item travels in the job for the routine to free. The
// job and what it points to must live until the flush.
struct Job {
    Seen* seen;
    int n;
    WorkItem* item;
};

void Record(void* context) {
    auto* job = static_cast<Job*>(context);
    {
        std::lock_guard lock(job->seen->mutex);
        job->seen->order.push_back(job->n);
        job->seen->levels.push_back(CurrentIrql());
        job->seen->threads.push_back(std::this_thread::get_id());
    }
    FreeWorkItem(job->item);  // a routine may free its own item
}

TEST(WorkQueue, QueuedFromDispatchRunsLaterAtPassiveInOrder) {
    const size_t before = PoolBlockCount(kIoTag);
    Seen seen;
    Job jobs[3];
    {
        // Queueing at Dispatch shows that the routine neither runs inside the call nor inherits
        // the level of the thread that queued it.
        ScopedIrql dispatch(Irql::Dispatch);
        for (int i = 0; i < 3; ++i) {
            jobs[i] = {&seen, i, AllocateWorkItem()};
            ASSERT_NE(jobs[i].item, nullptr);
            QueueWorkItem(jobs[i].item, Record, &jobs[i]);
        }
    }
    FlushWorkQueue();
    EXPECT_EQ(seen.order, (std::vector<int>{0, 1, 2}));
    for (Irql l : seen.levels)
        EXPECT_EQ(l, Irql::Passive);
    for (auto id : seen.threads)
        EXPECT_NE(id, std::this_thread::get_id());
    // Each routine freed its own item, so the three blocks are gone.
    EXPECT_EQ(PoolBlockCount(kIoTag), before);
}

TEST(WorkQueue, AllocationFailsWithThePool) {
    ScopedPoolFailure failure;
    failure.FailAll();
    EXPECT_EQ(AllocateWorkItem(), nullptr);
}

TEST(SystemThread, RunsAtPassiveWithoutCallerIdentityAndJoins) {
    ScopedCallerIdentity caller({.pid = 42, .tid = 43, .token_user = {1, 2}});
    SystemThread thread;
    // These start at values the thread must overwrite, so a function that never ran would be
    // noticed.
    Irql level = Irql::Dispatch;
    uint32_t pid = 99;
    ASSERT_EQ(thread.Start([&] {
        level = CurrentIrql();
        pid = CurrentProcessId();
    }),
              STATUS_SUCCESS);
    // A second start is refused until Join, even if the first function has already ended.
    EXPECT_EQ(thread.Start([] {}), STATUS_UNSUCCESSFUL);
    thread.Join();
    EXPECT_FALSE(thread.running());
    EXPECT_EQ(level, Irql::Passive);
    // The identity of the starting thread, pid 42, must not pass to the new one.
    EXPECT_EQ(pid, 0u);
}

TEST(SystemThread, CreationFailsWithThePool) {
    ScopedPoolFailure failure;
    // Starting a thread needs pool memory, so the first allocation is enough to make it fail.
    failure.FailNth(1);
    SystemThread thread;
    EXPECT_EQ(thread.Start([] {}), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(thread.running());
}

TEST(CallerIdentity, IsPerThreadAndRestored) {
    EXPECT_EQ(CurrentProcessId(), 0u);
    EXPECT_TRUE(CurrentTokenUser().empty());
    {
        ScopedCallerIdentity outer({.pid = 7, .tid = 8, .token_user = {9}});
        {
            ScopedCallerIdentity inner({.pid = 70, .tid = 80, .token_user = {}});
            EXPECT_EQ(CurrentProcessId(), 70u);
            // An empty token in the inner identity hides the outer one; there is no fallback to
            // {9}.
            EXPECT_TRUE(CurrentTokenUser().empty());
            // One that outlives its scope is referred to, not copied.
            const CallerIdentity socket{.pid = 42, .tid = 43, .token_user = {1, 2}};
            {
                ScopedCallerIdentity referred(&socket);
                EXPECT_EQ(CurrentProcessId(), 42u);
                EXPECT_EQ(CurrentTokenUser().data(), socket.token_user.data());
            }
            EXPECT_EQ(CurrentProcessId(), 70u);
        }
        EXPECT_EQ(CurrentProcessId(), 7u);
        EXPECT_EQ(CurrentThreadId(), 8u);
        ASSERT_EQ(CurrentTokenUser().size(), 1u);
        uint32_t other = 1;
        std::thread([&] { other = CurrentProcessId(); }).join();
        // A new thread starts without an identity, even while its creator has one.
        EXPECT_EQ(other, 0u);
    }
    EXPECT_EQ(CurrentProcessId(), 0u);
}

}  // namespace
}  // namespace cv::kern
