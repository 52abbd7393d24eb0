/*
 * Waits on events of both types and checks the clock that times those waits. The timed tests
 * install a ManualClock before the event is waited on, run the wait on a second thread and move
 * the time by hand, so a timeout of seconds costs no real time. Where time is advanced during a
 * wait, the test first spins until waiter_count() shows the wait, because a relative deadline
 * taken after the advance would never be reached and the join would hang.
 */
#include "driver/kernel/kernel_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "driver/kernel/clock.h"

namespace cv::kern {
namespace {

TEST(KernelEvent, NotificationStaysSetSynchronizationClearsOnWait) {
    KernelEvent note(EventType::Notification);
    KernelEvent sync(EventType::Synchronization);
    EXPECT_EQ(note.Wait(0), STATUS_TIMEOUT);
    // Set returns the state from before the call: false here, true on the next line.
    EXPECT_FALSE(note.Set());
    EXPECT_TRUE(note.Set());
    sync.Set();
    EXPECT_EQ(note.Wait(0), STATUS_SUCCESS);
    EXPECT_EQ(note.Wait(0), STATUS_SUCCESS);
    EXPECT_EQ(sync.Wait(0), STATUS_SUCCESS);
    // The wait above used up the only signal.
    EXPECT_EQ(sync.Wait(0), STATUS_TIMEOUT);
    note.Clear();
    EXPECT_FALSE(note.IsSet());
}

TEST(KernelEvent, SetReleasesAWaiterWithoutTimeOut) {
    KernelEvent event(EventType::Synchronization);
    std::atomic<NTSTATUS> result{STATUS_PENDING};
    std::thread waiter([&] { result = event.Wait(); });
    // This may run before or after the waiter starts to wait. Both orders work, because the event
    // stays set until one wait takes it.
    event.Set();
    waiter.join();
    EXPECT_EQ(result.load(), STATUS_SUCCESS);
    EXPECT_FALSE(event.IsSet());
}

TEST(KernelEvent, TimeOutFollowsTheInjectedClock) {
    // The argument is the tick length. With 100, both advances below are whole ticks (499'999 and
    // 1), so rounding up cannot reach the deadline early.
    ManualClock clock(100);
    ScopedClock use(clock);
    KernelEvent event(EventType::Notification);
    std::atomic<NTSTATUS> result{STATUS_PENDING};
    std::thread waiter([&] { result = event.Wait(50'000'000); });  // 5 s on the injected clock
    while (clock.waiter_count() == 0)
        std::this_thread::yield();
    clock.Advance(49'999'900);  // short of the deadline: still waiting
    EXPECT_EQ(result.load(), STATUS_PENDING);
    clock.Advance(100);
    waiter.join();
    EXPECT_EQ(result.load(), STATUS_TIMEOUT);
}

TEST(KernelEvent, SetBeatsTheInjectedDeadline) {
    ManualClock clock;
    ScopedClock use(clock);
    KernelEvent event(EventType::Synchronization);
    std::atomic<NTSTATUS> result{STATUS_PENDING};
    std::thread waiter([&] { result = event.Wait(200'000'000); });
    // The clock is not moved in this test, so only the signal can end the wait.
    event.Set();
    waiter.join();
    EXPECT_EQ(result.load(), STATUS_SUCCESS);
}

TEST(KernelEvent, AbsoluteDeadlineDoesNotDriftWithALateStart) {
    ManualClock clock(100);
    ScopedClock use(clock);
    KernelEvent event(EventType::Synchronization);
    const uint64_t deadline = clock.Now() + 1000;
    clock.Advance(600);  // time passes before the wait begins
    std::atomic<NTSTATUS> result{STATUS_PENDING};
    std::thread waiter([&] { result = event.WaitUntil(deadline); });
    while (clock.waiter_count() == 0)
        std::this_thread::yield();
    // 600 + 400 reaches the deadline of 1000. A wait that counted 1000 from its own start would
    // need 1600 and never return.
    clock.Advance(400);
    waiter.join();
    EXPECT_EQ(result.load(), STATUS_TIMEOUT);
    EXPECT_EQ(event.WaitUntil(0), STATUS_TIMEOUT);  // already past: only tests
    event.Set();
    EXPECT_EQ(event.WaitUntil(0), STATUS_SUCCESS);
}

TEST(KernelEvent, AbsoluteDeadlineOnTheSystemClock) {
    KernelEvent event(EventType::Notification);
    // A deadline equal to the present time already counts as past.
    EXPECT_EQ(event.WaitUntil(CurrentClock().Now()), STATUS_TIMEOUT);
    event.Set();
    EXPECT_EQ(event.WaitUntil(CurrentClock().Now() + 10'000'000), STATUS_SUCCESS);
}

TEST(Clock, TimeIsTicksTimesTickLength) {
    ManualClock clock(156250, 10);
    ScopedClock use(clock);
    EXPECT_EQ(QueryTickCount(), 10u);
    EXPECT_EQ(QueryTimeIncrement(), 156250u);
    // One unit moves the count from 10 to 11 ticks, since the time can only stand on a multiple of
    // 156250.
    clock.Advance(1);  // rounds up to a whole tick
    EXPECT_EQ(clock.Now(), 11u * 156250u);
    clock.AdvanceTicks(2);
    EXPECT_EQ(CurrentClock().Now(), 13u * 156250u);
}

TEST(Clock, ScopedClockRestoresTheSystemClock) {
    Clock* before = &CurrentClock();
    {
        ManualClock clock;
        ScopedClock use(clock);
        EXPECT_EQ(&CurrentClock(), &clock);
    }
    EXPECT_EQ(&CurrentClock(), before);
    EXPECT_TRUE(CurrentClock().FollowsRealTime());
}

}  // namespace
}  // namespace cv::kern
