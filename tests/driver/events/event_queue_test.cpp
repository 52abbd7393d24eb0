#include "driver/events/event_queue.h"

#include <gtest/gtest.h>

#include "common/sid.h"
#include "driver/kernel/clock.h"
#include "tests/driver/core_support.h"

namespace cv::drv {
namespace {

using namespace test;

flt_event Numbered(uint32_t n, int32_t pid = -1) {
    flt_event e = Record(kEventConnect, kDirOut, 6, Endpoint(Ip(10, 0, 0, 1), 1),
                         Endpoint(Ip(10, 0, 0, 2), 2), pid);
    e.status = n;  // marks the record
    return e;
}

flt_event At(const std::vector<uint8_t>& out, size_t offset) {
    flt_event e;
    // Records lie back to back without padding, so the second one starts at byte 135; memcpy reads
    // it there whatever alignment the struct's fields would want.
    std::memcpy(&e, out.data() + offset, sizeof e);
    return e;
}

struct QueueFixture : ::testing::Test {
    QueueFixture() { core.state.queue.SetClientAttached(true); }
    std::vector<uint8_t> Drain(size_t capacity) {
        std::vector<uint8_t> out(capacity);
        // DrainEvents returns the bytes it wrote, so the buffer shrinks to exactly the drained
        // records and comes back empty when nothing fitted or nothing was queued.
        out.resize(core.state.queue.DrainEvents(out));
        return out;
    }
    EventQueue& queue() { return core.state.queue; }
    Core core;
};

TEST_F(QueueFixture, RecordsComeOutInOrderWithTheirSize) {
    ASSERT_EQ(+core.status, STATUS_SUCCESS);
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(queue().QueueEvent(Numbered(i)));
    EXPECT_EQ(core.host.Sets(NamedEvent::Dispatcher), 0);  // no events held
    auto out = Drain(65536);
    ASSERT_EQ(out.size(), 3 * 135u);
    for (uint32_t i = 0; i < 3; ++i) {
        flt_event e = At(out, i * 135);
        EXPECT_EQ(+e.size, 135u);
        EXPECT_EQ(+e.status, i);
        EXPECT_EQ(+e.lost, 0u);
        EXPECT_EQ(+e.name_present, 0u);
        EXPECT_EQ(+e.sid_present, 0u);
    }
    EXPECT_EQ(Drain(65536).size(), 0u);
}

TEST_F(QueueFixture, FullRingDropsTheOldestAndCountsTheLoss) {
    kern::ManualClock clock;
    kern::ScopedClock use(clock);
    for (uint32_t i = 0; i < 1023; ++i)
        ASSERT_TRUE(queue().QueueEvent(Numbered(i)));
    EXPECT_EQ(queue().size(), 1023u);
    ASSERT_TRUE(queue().QueueEvent(Numbered(1023)));  // evicts 0
    clock.Advance(30 * 10'000'000ull);
    ASSERT_TRUE(queue().QueueEvent(Numbered(1024)));  // evicts 1
    clock.Advance(12 * 10'000'000ull);
    EXPECT_EQ(queue().size(), 1023u);
    auto out = Drain(1024 * 135);
    ASSERT_EQ(out.size(), 1024 * 135u);
    // The drain opens with the driver's count of what it dropped, and since when.
    flt_event report = At(out, 0);
    EXPECT_EQ(+report.type, kEventRecordsLost);
    EXPECT_EQ(+report.pid, -1);
    EXPECT_EQ(+report.lost, 2u);
    EXPECT_EQ(+report.status, 42u) << "seconds since the first drop";
    EXPECT_EQ(+At(out, 135).status, 2u);
    EXPECT_EQ(+At(out, 1022 * 135).status, 1023u);
    EXPECT_EQ(+At(out, 1022 * 135).lost, 1u);
    EXPECT_EQ(+At(out, 1023 * 135).lost, 1u);

    // An evicted record that had lost some passes its count on, plus one.
    for (uint32_t i = 0; i < 3 * 1023; ++i)
        queue().QueueEvent(Numbered(i));
    out = Drain(1024 * 135);
    EXPECT_EQ(+At(out, 0).lost, 2 * 1023u);
    EXPECT_EQ(+At(out, 1023 * 135).lost, 2u);
    EXPECT_EQ(Drain(65536).size(), 0u) << "reported once";
}

TEST_F(QueueFixture, NameRequestsAreNeverDroppedAndComeFirst) {
    flt_event request{};
    request.type = kEventNameRequest;
    request.pid = 5;
    ASSERT_TRUE(queue().QueueEvent(Numbered(0)));
    ASSERT_TRUE(queue().QueueEvent(request));
    for (uint32_t i = 1; i < 3000; ++i)
        ASSERT_TRUE(queue().QueueEvent(Numbered(i)));
    auto out = Drain(65536);
    EXPECT_EQ(+At(out, 0).type, kEventRecordsLost);
    EXPECT_EQ(+At(out, 0).lost, 3000u - 1023u);
    EXPECT_EQ(+At(out, 135).type, kEventNameRequest) << "kept through the overflow";
    EXPECT_EQ(+At(out, 135).pid, 5);

    // A full request ring refuses; it never overwrites a waiting request.
    for (uint32_t i = 0; i < EventQueue::kSlots - 1; ++i)
        ASSERT_TRUE(queue().QueueEvent(request));
    EXPECT_FALSE(queue().QueueEvent(request));
    EXPECT_EQ(queue().requests_waiting(), EventQueue::kSlots - 1);
}

TEST_F(QueueFixture, TailCarriesTheNameAndTheTokenWithTheSidOffset) {
    core.state.processes.SetProcessName(77, "/usr/bin/app", 0);
    const Sid alice = Sid::Make(22, {1, 1000});
    auto blob = MakeTokenUser(alice, 0xCAFEF00D, 0);
    kern::PoolBuffer token = kern::PoolBuffer::Copy(blob);
    flt_event e = Numbered(5, 77);
    e.sid_len = 999;  // the copy's own length wins
    ASSERT_TRUE(queue().QueueEvent(e, &token));
    EXPECT_TRUE(token.empty());  // taken over by the queue

    auto out = Drain(65536);
    const size_t name_len = sizeof("/usr/bin/app");
    // The name takes 13 bytes with its NUL, and the token follows it directly.
    ASSERT_EQ(out.size(), 135 + name_len + blob.size());
    flt_event got = At(out, 0);
    EXPECT_EQ(+got.size, out.size());
    EXPECT_NE(+got.name_present, 0u);
    EXPECT_NE(+got.sid_present, 0u);
    EXPECT_EQ(+got.sid_len, blob.size());
    EXPECT_STREQ(reinterpret_cast<const char*>(out.data() + 135), "/usr/bin/app");
    std::vector<uint8_t> tail(out.begin() + 135 + name_len, out.end());
    uint32_t reference;
    std::memcpy(&reference, tail.data(), 4);
    EXPECT_EQ(reference, kTokenUserHeader);
    EXPECT_EQ(TokenUserSid(tail), alice);
}

TEST_F(QueueFixture, SmallDrainTakesWholeRecordsOnly) {
    core.state.processes.SetProcessName(9, std::string(70, 'p'), 0);
    ASSERT_TRUE(queue().QueueEvent(Numbered(1)));
    ASSERT_TRUE(queue().QueueEvent(Numbered(2, 9)));  // 135 + 71 bytes
    auto out = Drain(200);
    // After the first record 65 bytes of room are left, too few for the second, which stays queued
    // whole instead of being cut.
    ASSERT_EQ(out.size(), 135u);
    EXPECT_EQ(+At(out, 0).status, 1u);
    EXPECT_EQ(Drain(200).size(), 0u);  // the next one needs 206
    EXPECT_EQ(queue().size(), 1u);
    out = Drain(206);
    ASSERT_EQ(out.size(), 206u);
    EXPECT_EQ(+At(out, 0).status, 2u);
}

TEST_F(QueueFixture, PidMinusOneNeverCarriesAName) {
    // As 32 bits this is the same value as pid -1, so a plain lookup would find the name; the
    // queue has to exempt that pid.
    core.state.processes.SetProcessName(0xFFFFFFFF, "/weird", 0);
    ASSERT_TRUE(queue().QueueEvent(Numbered(1, -1)));
    EXPECT_EQ(Drain(65536).size(), 135u);
}

TEST_F(QueueFixture, NameRequestsNeedAnAttachedClient) {
    flt_event request{};
    request.type = kEventNameRequest;
    request.pid = 5;
    queue().SetClientAttached(false);
    EXPECT_FALSE(queue().QueueEvent(request));
    EXPECT_TRUE(queue().QueueEvent(Numbered(1)));  // other types still queue
    queue().SetClientAttached(true);
    EXPECT_TRUE(queue().QueueEvent(request));
    EXPECT_EQ(queue().size(), 1u);
    EXPECT_EQ(queue().requests_waiting(), 1u);
}

TEST_F(QueueFixture, QueueingSetsTheDispatcherEventWhenHeld) {
    core.state.events.CreateAll();
    queue().QueueEvent(Numbered(1));
    queue().QueueEvent(Numbered(2));
    // One set for each record, even though the queue was not empty when the second came.
    EXPECT_EQ(core.host.Sets(NamedEvent::Dispatcher), 2);
    EXPECT_EQ(core.host.Sets(NamedEvent::Requester), 0);
}

TEST_F(QueueFixture, NameCopyFailureQueuesWithoutName) {
    core.state.processes.SetProcessName(3, "/bin/three", 0);
    kern::ScopedPoolFailure failure;
    // Armed after the name is stored, so the allocation that fails is the queue's own copy of it.
    failure.FailNth(1);
    ASSERT_TRUE(queue().QueueEvent(Numbered(1, 3)));
    auto out = Drain(65536);
    ASSERT_EQ(out.size(), 135u);
    EXPECT_EQ(+At(out, 0).name_present, 0u);
}

TEST_F(QueueFixture, EveryCopyIsFreedByDrainEvictionAndRelease) {
    const size_t before = kern::PoolBlockCount();
    core.state.processes.SetProcessName(4, "/bin/four", 0);
    const size_t with_name = kern::PoolBlockCount();
    auto blob = MakeTokenUser(SidLocalSystem());
    for (int i = 0; i < 1030; ++i) {
        kern::PoolBuffer token = kern::PoolBuffer::Copy(blob);
        queue().QueueEvent(Numbered(i, 4), &token);
    }
    EXPECT_EQ(kern::PoolBlockCount(), with_name + 2 * 1023);
    Drain(10 * 500);
    EXPECT_LT(kern::PoolBlockCount(), with_name + 2 * 1023);
    queue().Release();
    EXPECT_EQ(kern::PoolBlockCount(), with_name - 2);  // the rings went too
    EXPECT_FALSE(queue().QueueEvent(Numbered(1)));
    EXPECT_EQ(Drain(65536).size(), 0u);
    core.state.processes.Clear();
    EXPECT_EQ(kern::PoolBlockCount(), before - 2);  // the rings
}

TEST(EventQueue, RingAllocationFailureFailsTheStart) {
    const size_t before = kern::PoolBlockCount();
    RecordingHost host;
    DriverState state;
    state.host = &host;
    kern::ScopedPoolFailure failure;
    failure.FailNth(2);  // the start-up rule, then the ring
    EXPECT_EQ(state.InitializeCore(), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(state.queue.QueueEvent(Numbered(1)));
    EXPECT_FALSE(state.chains.IsActive(0));
    EXPECT_EQ(kern::PoolBlockCount(), before);  // the start-up rule went with the failure
}

}  // namespace
}  // namespace cv::drv
