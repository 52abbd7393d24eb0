/*
 * Checks waits on one or several local events: which index is reported, how time-outs differ from
 * failures, and how manual-reset, auto-reset and named events behave. A time-out of 0 only polls
 * the present state, so these cases need no second thread; one test sets an event from another
 * thread to wake a longer wait.
 */
#include "platform/wait.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/local_event.h"

namespace cv {
namespace {

TEST(Wait, ReturnsTheLowestIndexThatFired) {
    auto a = LocalEvent::Create(false, false);
    auto b = LocalEvent::Create(false, false);
    auto c = LocalEvent::Create(false, false);
    ASSERT_TRUE(a && b && c);
    // Set in reverse, so the result shows list position deciding, not time. Each wait uses up only
    // the event it reports: first 1, then 2, then a time-out.
    c->Set();
    b->Set();
    WaitResult r = WaitAny({&*a, &*b, &*c}, 0);
    ASSERT_TRUE(r.signaled());
    EXPECT_EQ(r.index, 1u);
    r = WaitAny({&*a, &*b, &*c}, 0);
    ASSERT_TRUE(r.signaled());
    EXPECT_EQ(r.index, 2u);
    EXPECT_TRUE(WaitAny({&*a, &*b, &*c}, 0).timed_out());
}

TEST(Wait, TimesOut) {
    auto a = LocalEvent::Create(false, false);
    ASSERT_TRUE(a);
    EXPECT_TRUE(WaitOne(*a, 0).timed_out());
    EXPECT_TRUE(WaitOne(*a, 5).timed_out());
}

TEST(Wait, FailsOnAnEmptyListOrAnInvalidHandle) {
    EXPECT_TRUE(WaitAny(std::span<Waitable* const>(), 0).failed());
    auto a = LocalEvent::Create(false, false);
    ASSERT_TRUE(a);
    LocalEvent moved = std::move(*a);
    WaitResult r = WaitAny({&moved, &*a}, 0);  // a is empty after the move
    EXPECT_TRUE(r.failed());
    // A failed wait still tells which entry was invalid.
    EXPECT_EQ(r.index, 1u);
}

TEST(Wait, WakesFromAnotherThread) {
    auto a = LocalEvent::Create(false, false);
    auto b = LocalEvent::Create(false, false);
    ASSERT_TRUE(a && b);
    std::thread setter([&] { b->Set(); });
    // Passes whether Set comes before or during the wait, because the event stays set until a wait
    // takes it.
    WaitResult r = WaitAny({&*a, &*b}, 30000);
    setter.join();
    ASSERT_TRUE(r.signaled());
    EXPECT_EQ(r.index, 1u);
}

TEST(LocalEvent, ManualResetStaysSetUntilReset) {
    auto ev = LocalEvent::Create(true, true);
    ASSERT_TRUE(ev);
    EXPECT_TRUE(ev->manual_reset());
    EXPECT_TRUE(WaitOne(*ev, 0).signaled());
    EXPECT_TRUE(WaitOne(*ev, 0).signaled());
    EXPECT_TRUE(ev->IsSet());
    ev->Reset();
    EXPECT_FALSE(ev->IsSet());
    EXPECT_TRUE(WaitOne(*ev, 0).timed_out());
}

TEST(LocalEvent, AutoResetWakesOneWait) {
    auto ev = LocalEvent::Create(false, false);
    ASSERT_TRUE(ev);
    ev->Set();
    // Signals are not counted: two Sets release one wait.
    ev->Set();
    EXPECT_TRUE(WaitOne(*ev, 0).signaled());
    EXPECT_TRUE(WaitOne(*ev, 0).timed_out());
}

TEST(LocalEvent, NamedEventsAreSharedWhileAHandleLives) {
    EXPECT_FALSE(LocalEvent::Open("cv_ui_event"));
    {
        auto ui = LocalEvent::Create("cv_ui_event", true, true);
        ASSERT_TRUE(ui);
        // The arguments are ignored because the name exists; it stays manual-reset.
        auto again = LocalEvent::Create("cv_ui_event", false, false);  // existing one
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->manual_reset());
        auto opened = LocalEvent::Open("cv_ui_event");
        ASSERT_TRUE(opened);
        opened->Reset();
        EXPECT_FALSE(ui->IsSet());
        opened->Set();
        EXPECT_TRUE(WaitOne(*ui, 0).signaled());
    }
    // The name disappears with its last handle.
    EXPECT_FALSE(LocalEvent::Open("cv_ui_event"));
}

}  // namespace
}  // namespace cv
