/*
 * Raises and restores the interrupt level of the thread and checks the spin locks built on it.
 * Acquire raises the level to Dispatch and returns the old one, which the caller must hand back to
 * Release, so nested locks have to be undone innermost first.
 */
#include "driver/kernel/spin_lock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace cv::kern {
namespace {

TEST(Irql, RaiseNeverLowersAndRestoreReturns) {
    EXPECT_EQ(CurrentIrql(), Irql::Passive);
    Irql old = RaiseIrql(Irql::Dispatch);
    EXPECT_EQ(old, Irql::Passive);
    // Asking for a lower level changes nothing and returns the current one.
    EXPECT_EQ(RaiseIrql(Irql::Passive), Irql::Dispatch);
    EXPECT_EQ(CurrentIrql(), Irql::Dispatch);
    LowerIrql(old);
    EXPECT_EQ(CurrentIrql(), Irql::Passive);
    {
        ScopedIrql dispatch(Irql::Dispatch);
        EXPECT_EQ(CurrentIrql(), Irql::Dispatch);
    }
    EXPECT_EQ(CurrentIrql(), Irql::Passive);
}

TEST(SpinLock, HolderRunsAtDispatchAndNestedLocksRestoreInOrder) {
    SpinLock outer, inner;
    Irql old = outer.Acquire();
    EXPECT_EQ(old, Irql::Passive);
    EXPECT_EQ(CurrentIrql(), Irql::Dispatch);
    // This pair leaves the level alone, so the caller must already be at Dispatch.
    inner.AcquireAtDpcLevel();
    inner.ReleaseFromDpcLevel();
    {
        SpinLockGuard g(inner);  // already at Dispatch: stays there
        EXPECT_EQ(CurrentIrql(), Irql::Dispatch);
    }
    EXPECT_EQ(CurrentIrql(), Irql::Dispatch);
    outer.Release(old);
    EXPECT_EQ(CurrentIrql(), Irql::Passive);
}

TEST(SpinLock, ExcludesOtherThreads) {
    SpinLock lock;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                SpinLockGuard g(lock);
                // The counter is a plain long: without mutual exclusion, updates would be lost and
                // the sum fall short of 4 * 10000.
                ++counter;
            }
            // The level belongs to the thread, so each worker checks its own.
            EXPECT_EQ(CurrentIrql(), Irql::Passive);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 40000);
}

}  // namespace
}  // namespace cv::kern
