/*
 * Sends commands to the driver's two devices through DeviceOpen, DeviceControl and DeviceClose and
 * checks status, byte count and the effect on driver state. A table covers one command at a time;
 * the tests after it follow sequences: open and close, draining the event queue, held permission
 * requests and enumerations. Every test builds its own Core, whose RecordingHost counts or answers
 * the calls made to the host. The completion of held requests and the TCP table are replaced by
 * fakes assigned into the driver state, so there only the dispatch is under test.
 */
#include "driver/dispatch/control_device.h"

#include <gtest/gtest.h>

#include "common/sid.h"
#include "tests/driver/core_support.h"

namespace cv::drv {
namespace {

using namespace test;

std::vector<uint8_t> Zeros(size_t n) {
    return std::vector<uint8_t>(n, 0);
}

std::vector<uint8_t> U32(uint32_t v) {
    return Bytes(v);
}

std::vector<uint8_t> RuleIn(uint32_t chain) {
    flt_rule r = Rule(kActionAllow, -1, -1, "r");
    r.chain = chain;
    return Bytes(r);
}

struct DispatchCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique.
    const char* name;
    DeviceKind device;
    uint32_t code;
    std::vector<uint8_t> input;
    size_t capacity;
    NTSTATUS status;
    uint32_t written;
};

constexpr DeviceKind kCtl = DeviceKind::Control;
constexpr DeviceKind kNfo = DeviceKind::Info;

class DispatchTest : public ::testing::TestWithParam<DispatchCase> {};

// The core is fresh for each row and no device is opened first: these commands are answered
// without a client.
TEST_P(DispatchTest, Answers) {
    const DispatchCase& c = GetParam();
    Core core;
    std::vector<uint8_t> out(c.capacity);
    DeviceAnswer a = DeviceControl(core.state, c.device, c.code, c.input, out);
    EXPECT_EQ(+a.status, c.status) << std::hex << a.status;
    EXPECT_EQ(a.information, c.written);
}

// Numbers in the row names are mostly byte lengths or chain numbers next to a limit. A rule must
// fit exactly, so 91 and 93 bytes are refused around its 92. Output needs room for one record, 135
// bytes for an event and 395 for a request, and may be larger: counters with room for 100 write
// 32. A chain name needs at least 5 bytes, the index and a terminator. Six zero bytes fail as a
// user list because one 4-byte entry leaves two over. A command the device does not serve is not
// supported; counters are served by both.
INSTANTIATE_TEST_SUITE_P(
    Rows, DispatchTest,
    ::testing::Values(
        DispatchCase{
            "events_134", kCtl, IOCTL_CMD_GET_EVENTS, {}, 134, STATUS_INFO_LENGTH_MISMATCH, 0},
        DispatchCase{"events_135_empty", kCtl, IOCTL_CMD_GET_EVENTS, {}, 135, STATUS_SUCCESS, 0},
        DispatchCase{"clear_3", kCtl, IOCTL_CMD_CLEAR_CHAIN, Zeros(3), 0,
                     STATUS_INFO_LENGTH_MISMATCH, 0},
        DispatchCase{"clear_5", kCtl, IOCTL_CMD_CLEAR_CHAIN, Zeros(5), 0,
                     STATUS_INFO_LENGTH_MISMATCH, 0},
        DispatchCase{"clear_128", kCtl, IOCTL_CMD_CLEAR_CHAIN, U32(128), 0,
                     STATUS_INVALID_PARAMETER_1, 0},
        DispatchCase{"clear_127", kCtl, IOCTL_CMD_CLEAR_CHAIN, U32(127), 0, STATUS_SUCCESS, 0},
        DispatchCase{"append_91", kCtl, IOCTL_CMD_APPEND_RULE, Zeros(91), 0,
                     STATUS_INFO_LENGTH_MISMATCH, 0},
        DispatchCase{"append_93", kCtl, IOCTL_CMD_APPEND_RULE, Zeros(93), 0,
                     STATUS_INFO_LENGTH_MISMATCH, 0},
        DispatchCase{"append_chain_128", kCtl, IOCTL_CMD_APPEND_RULE, RuleIn(128), 0,
                     STATUS_INVALID_PARAMETER_1, 0},
        DispatchCase{"append", kCtl, IOCTL_CMD_APPEND_RULE, RuleIn(3), 0, STATUS_SUCCESS, 0},
        DispatchCase{"name_4", kCtl, IOCTL_CMD_SET_CHAIN_NAME, Zeros(4), 0,
                     STATUS_INFO_LENGTH_MISMATCH, 0},
        DispatchCase{"name_empty_5", kCtl, IOCTL_CMD_SET_CHAIN_NAME, Zeros(5), 0, STATUS_SUCCESS,
                     0},
        DispatchCase{"name_unterminated",
                     kCtl,
                     IOCTL_CMD_SET_CHAIN_NAME,
                     {1, 0, 0, 0, 'a', 'b'},
                     0,
                     STATUS_INVALID_PARAMETER,
                     0},
        DispatchCase{"name_chain_128", kCtl, IOCTL_CMD_SET_CHAIN_NAME, IndexAndText(128, "x"), 0,
                     STATUS_INVALID_PARAMETER_1, 0},
        DispatchCase{"process_4", kCtl, IOCTL_CMD_SET_PROCESS_NAME, Zeros(4), 0,
                     STATUS_INFO_LENGTH_MISMATCH, 0},
        DispatchCase{"process_unterminated",
                     kCtl,
                     IOCTL_CMD_SET_PROCESS_NAME,
                     {1, 0, 0, 0, '/', 'x'},
                     0,
                     STATUS_INVALID_PARAMETER,
                     0},
        DispatchCase{"process", kCtl, IOCTL_CMD_SET_PROCESS_NAME, IndexAndText(9, "/bin/x"), 0,
                     STATUS_SUCCESS, 0},
        DispatchCase{"activate_8", kCtl, IOCTL_CMD_ACTIVATE_CHAIN, Zeros(8), 0,
                     STATUS_INFO_LENGTH_MISMATCH, 0},
        DispatchCase{"activate_128", kCtl, IOCTL_CMD_ACTIVATE_CHAIN, U32(128), 0,
                     STATUS_INVALID_PARAMETER_1, 0},
        DispatchCase{"activate", kCtl, IOCTL_CMD_ACTIVATE_CHAIN, U32(4), 0, STATUS_SUCCESS, 0},
        DispatchCase{"users_3", kCtl, IOCTL_CMD_SET_USERS, Zeros(3), 0, STATUS_INFO_LENGTH_MISMATCH,
                     0},
        DispatchCase{"users_catch_all", kCtl, IOCTL_CMD_SET_USERS, Zeros(4), 0, STATUS_SUCCESS, 0},
        DispatchCase{"users_not_filling", kCtl, IOCTL_CMD_SET_USERS, Zeros(6), 0,
                     STATUS_INVALID_PARAMETER, 0},
        DispatchCase{
            "request_394", kCtl, IOCTL_CMD_GET_REQUEST, {}, 394, STATUS_INFO_LENGTH_MISMATCH, 0},
        DispatchCase{"request_none", kCtl, IOCTL_CMD_GET_REQUEST, {}, 395, STATUS_SUCCESS, 0},
        DispatchCase{"answer_7", kCtl, IOCTL_CMD_SET_ANSWER, Zeros(7), 0,
                     STATUS_INFO_LENGTH_MISMATCH, 0},
        DispatchCase{"answer_unknown_id", kCtl, IOCTL_CMD_SET_ANSWER, Zeros(8), 0, STATUS_SUCCESS,
                     0},
        DispatchCase{
            "counters_31", kCtl, IOCTL_CMD_GET_COUNTERS, {}, 31, STATUS_INFO_LENGTH_MISMATCH, 0},
        DispatchCase{"counters_control", kCtl, IOCTL_CMD_GET_COUNTERS, {}, 100, STATUS_SUCCESS, 32},
        DispatchCase{"counters_info", kNfo, IOCTL_CMD_GET_COUNTERS, {}, 32, STATUS_SUCCESS, 32},
        DispatchCase{
            "listen_13", kNfo, IOCTL_CMD_ENUM_LISTEN, {}, 13, STATUS_INFO_LENGTH_MISMATCH, 0},
        DispatchCase{"listen_empty", kNfo, IOCTL_CMD_ENUM_LISTEN, {}, 14, STATUS_SUCCESS, 0},
        DispatchCase{"tcp_27", kNfo, IOCTL_CMD_ENUM_TCP, {}, 27, STATUS_INFO_LENGTH_MISMATCH, 0},
        DispatchCase{"tcp_empty", kNfo, IOCTL_CMD_ENUM_TCP, {}, 28, STATUS_SUCCESS, 0},
        DispatchCase{
            "listen_on_control", kCtl, IOCTL_CMD_ENUM_LISTEN, {}, 1000, STATUS_NOT_SUPPORTED, 0},
        DispatchCase{
            "events_on_info", kNfo, IOCTL_CMD_GET_EVENTS, {}, 1000, STATUS_NOT_SUPPORTED, 0},
        DispatchCase{"rules_on_info", kNfo, IOCTL_CMD_APPEND_RULE, RuleIn(0), 0,
                     STATUS_NOT_SUPPORTED, 0},
        DispatchCase{"unknown_function", kCtl, 0x8E862028, {}, 0, STATUS_NOT_SUPPORTED, 0},
        DispatchCase{"zero_code", kNfo, 0, {}, 0, STATUS_NOT_SUPPORTED, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The inputs are valid ones, so that the call gets as far as its allocation and fails there.
struct OutOfMemoryCase {
    const char* name;
    uint32_t code;
    std::vector<uint8_t> input;
};

class OutOfMemoryTest : public ::testing::TestWithParam<OutOfMemoryCase> {};

TEST_P(OutOfMemoryTest, FailsWithInsufficientResourcesAndLeaksNothing) {
    Core core;
    // Taken after the core is built, so that only blocks from the failing call can make a
    // difference.
    const size_t before = kern::PoolBlockCount();
    {
        kern::ScopedPoolFailure failure;
        failure.FailAll();
        EXPECT_EQ(core.Control(GetParam().code, GetParam().input, 0).status,
                  STATUS_INSUFFICIENT_RESOURCES);
    }
    EXPECT_EQ(kern::PoolBlockCount(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, OutOfMemoryTest,
    ::testing::Values(
        OutOfMemoryCase{"append", IOCTL_CMD_APPEND_RULE, RuleIn(1)},
        OutOfMemoryCase{"chain_name", IOCTL_CMD_SET_CHAIN_NAME, IndexAndText(1, "/bin/a")},
        OutOfMemoryCase{"users", IOCTL_CMD_SET_USERS, Zeros(4)},
        OutOfMemoryCase{"process_name", IOCTL_CMD_SET_PROCESS_NAME, IndexAndText(1, "/bin/a")}),
    [](const auto& info) { return std::string(info.param.name); });

// One client may hold the control device: a second open is refused and creates no events. The info
// device opens beside it, twice here, without creating events or changing the client state.
TEST(ControlDevice, OpenCreatesEventsInstallsTheHookAndIsExclusive) {
    Core core;
    EXPECT_EQ(core.state.control.client_state.load(), kClientNeverOpened);
    ASSERT_EQ(DeviceOpen(core.state, kCtl), STATUS_SUCCESS);
    EXPECT_EQ(core.host.created, (std::array<int, 2>{1, 1}));
    EXPECT_EQ(core.host.hooks_installed, 1);
    EXPECT_EQ(core.state.control.client_state.load(), kClientOpen);
    EXPECT_TRUE(core.state.queue.client_attached());
    EXPECT_EQ(DeviceOpen(core.state, kCtl), STATUS_ACCESS_DENIED);
    EXPECT_EQ(DeviceOpen(core.state, kNfo), STATUS_SUCCESS);
    EXPECT_EQ(DeviceOpen(core.state, kNfo), STATUS_SUCCESS);
    DeviceClose(core.state, kNfo);
    EXPECT_EQ(core.state.control.client_state.load(), kClientOpen);  // info closes change nothing
    EXPECT_EQ(core.host.created, (std::array<int, 2>{1, 1}));
}

// Chain 2 and process 50 get the same name, /bin/a, which puts the process in chain 2. Closing
// returns it to chain 0 but keeps its name.
TEST(ControlDevice, CloseUndoesTheOpenAndResetsProcessChains) {
    Core core;
    ASSERT_EQ(DeviceOpen(core.state, kCtl), STATUS_SUCCESS);
    core.Control(IOCTL_CMD_SET_CHAIN_NAME, IndexAndText(2, "/bin/a"), 0);
    core.Control(IOCTL_CMD_SET_PROCESS_NAME, IndexAndText(50, "/bin/a"), 0);
    ASSERT_EQ(core.state.processes.GetProcessChain(50), 2u);
    DeviceClose(core.state, kCtl);
    EXPECT_EQ(core.host.hooks_removed, 1);
    EXPECT_EQ(core.host.closed, (std::array<int, 2>{1, 1}));
    EXPECT_EQ(core.state.processes.GetProcessChain(50), 0u);
    EXPECT_TRUE(core.state.processes.HasName(50));
    EXPECT_EQ(core.state.control.client_state.load(), kClientClosed);
    // With no client to answer, the queue refuses a request event.
    flt_event request{};
    request.type = kEventNameRequest;
    EXPECT_FALSE(core.state.queue.QueueEvent(request));
    EXPECT_FALSE(core.state.events.held(NamedEvent::Dispatcher));

    // Reopening is allowed and creates the events again.
    EXPECT_EQ(DeviceOpen(core.state, kCtl), STATUS_SUCCESS);
    EXPECT_EQ(core.host.created, (std::array<int, 2>{2, 2}));
}

// Opening succeeds even without the named events. The driver then has to remember that it holds
// none: queueing a record sets nothing and closing closes nothing.
TEST(ControlDevice, EventsThatCannotBeCreatedAreNeverSet) {
    Core core;
    core.host.create_succeeds = false;
    ASSERT_EQ(DeviceOpen(core.state, kCtl), STATUS_SUCCESS);
    core.state.queue.QueueEvent(Record(1, 1, 6, Endpoint(1, 1), Endpoint(2, 2)));
    EXPECT_EQ(core.host.Sets(NamedEvent::Dispatcher), 0);
    DeviceClose(core.state, kCtl);
    EXPECT_EQ(core.host.closed, (std::array<int, 2>{0, 0}));
}

TEST(ControlDevice, CountersReturnTheirValues) {
    Core core;
    // The flag decides whether bytes also count in the second pair: 100 received with true appear
    // in bytes_in and counted_in, 7 sent with false in bytes_out alone, and AddCountedSent adds
    // its 3 to counted_out alone.
    core.state.counters.AddReceived(100, true);
    core.state.counters.AddSent(7, false);
    core.state.counters.AddCountedSent(3);
    std::vector<uint8_t> out;
    ASSERT_EQ(core.Control(IOCTL_CMD_GET_COUNTERS, {}, 64, &out).information, 32u);
    flt_counters c;
    std::memcpy(&c, out.data(), 32);
    EXPECT_EQ(+c.bytes_in, 100u);
    EXPECT_EQ(+c.bytes_out, 7u);
    EXPECT_EQ(+c.counted_in, 100u);
    EXPECT_EQ(+c.counted_out, 3u);
}

TEST(ControlDevice, DrainReturnsQueuedRecords) {
    Core core;
    ASSERT_EQ(DeviceOpen(core.state, kCtl), STATUS_SUCCESS);
    for (int i = 0; i < 3; ++i)
        core.state.queue.QueueEvent(Record(1, 1, 6, Endpoint(1, 1), Endpoint(2, 2), -1));
    std::vector<uint8_t> out;
    // Only whole records are returned: 135 * 2 + 60 = 330 bytes have room for two, 270 bytes, and
    // the last 60 stay unused. Draining removes what it returns, so the next call gets the third
    // record and the one after it nothing.
    EXPECT_EQ(core.Control(IOCTL_CMD_GET_EVENTS, {}, 135 * 2 + 60, &out).information, 270u);
    EXPECT_EQ(core.Control(IOCTL_CMD_GET_EVENTS, {}, 65536, &out).information, 135u);
    EXPECT_EQ(core.Control(IOCTL_CMD_GET_EVENTS, {}, 65536, &out).information, 0u);
}

// A fake of the permission-request code: plain entries and a log of answers.
struct Held : HeldRequest {
    // Storage for the event that record points to, so a Held must stay in place while it is
    // linked.
    flt_event event;
};
// A global, as RecordAnswer is a plain function; the fixture clears it because it outlives a test.
std::vector<std::pair<uint32_t, uint32_t>> g_answers;  // (id, answer)

void RecordAnswer(DriverState&, HeldRequest* entry, uint32_t answer) {
    g_answers.emplace_back(entry->id, answer);
}

struct HeldFixture : ::testing::Test {
    HeldFixture() {
        g_answers.clear();
        core.state.control.complete_held = RecordAnswer;
        EXPECT_EQ(DeviceOpen(core.state, kCtl), STATUS_SUCCESS);
    }
    // The id is drawn and the entry linked under one hold of held_lock, so ids are given out in
    // list order, and the tail insert leaves the oldest request at the head.
    void Hold(Held& h, int32_t pid) {
        h.event =
            Record(1, 1, 6, Endpoint(Ip(10, 0, 0, 1), 1000), Endpoint(Ip(10, 0, 0, 2), 80), pid);
        h.record = &h.event;
        kern::SpinLockGuard guard(core.state.control.held_lock);
        h.id = core.state.control.NextIdLocked();
        kern::InsertTailList(&core.state.control.held, &h.link);
    }
    flt_request Get() {
        std::vector<uint8_t> out;
        DeviceAnswer a = core.Control(IOCTL_CMD_GET_REQUEST, {}, 395, &out);
        EXPECT_EQ(a.information, 395u);
        flt_request r{};
        if (out.size() == 395)
            std::memcpy(&r, out.data(), 395);
        return r;
    }
    // Success is expected for ids that are not held, too, so callers must look at g_answers to see
    // whether anything was completed.
    void Answer(uint32_t id, uint32_t answer) {
        flt_answer a{id, answer};
        EXPECT_EQ(core.Control(IOCTL_CMD_SET_ANSWER, Bytes(a), 0).status, STATUS_SUCCESS);
    }
    Core core;
    Held first, second;
};

// Ids start at 0xFFFFFFFF and wrap to 0, so here the larger id is the older one; age goes by list
// position, not by id. Reading a request does not release it: the same one returns until its id is
// answered. Answers match by id, so the second can go first, and an answer for an id already
// released is ignored.
TEST_F(HeldFixture, OldestRequestIsReturnedUntilAnswered) {
    core.Control(IOCTL_CMD_SET_PROCESS_NAME, IndexAndText(31, "/usr/bin/fetch"), 0);
    Hold(first, 31);
    Hold(second, 32);
    EXPECT_EQ(first.id, 0xFFFFFFFFu);
    EXPECT_EQ(second.id, 0u);
    flt_request r = Get();
    EXPECT_EQ(r.id, 0xFFFFFFFFu);
    EXPECT_STREQ(r.name, "/usr/bin/fetch");
    EXPECT_EQ(+r.event.dst.port, Port(80));
    EXPECT_EQ(Get().id, 0xFFFFFFFFu);  // same again

    Answer(0, kAnswerDeny);  // the second first
    EXPECT_EQ(g_answers, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 2}}));
    EXPECT_EQ(Get().id, 0xFFFFFFFFu);
    Answer(0, kAnswerDeny);  // no longer held: nothing happens
    EXPECT_EQ(g_answers.size(), 1u);
    Answer(0xFFFFFFFFu, 1);
    EXPECT_EQ(g_answers.back(), (std::pair<uint32_t, uint32_t>{0xFFFFFFFFu, 1}));
    std::vector<uint8_t> out;
    EXPECT_EQ(core.Control(IOCTL_CMD_GET_REQUEST, {}, 395, &out).information, 0u);
}

// A request from a process with no recorded name is still delivered.
TEST_F(HeldFixture, UnknownProcessGivesAnEmptyName) {
    Hold(first, 999);
    EXPECT_STREQ(Get().name, "");
}

// Closing answers each held request with 1, oldest first, so none waits for a client that has
// gone. The fake only logs, so the change of decision to allowed comes from the close itself; it
// is set to none beforehand to show that change.
TEST_F(HeldFixture, CloseReleasesEveryHeldRequestAsAllowedAndReopenRestartsIds) {
    Hold(first, 1);
    Hold(second, 2);
    first.event.decision = kDecisionNone;
    DeviceClose(core.state, kCtl);
    EXPECT_EQ(g_answers, (std::vector<std::pair<uint32_t, uint32_t>>{{0xFFFFFFFFu, 1}, {0, 1}}));
    EXPECT_EQ(+first.event.decision, kDecisionAllowed);
    EXPECT_TRUE(kern::IsListEmpty(&core.state.control.held));
    ASSERT_EQ(DeviceOpen(core.state, kCtl), STATUS_SUCCESS);
    Held third;
    Hold(third, 3);
    EXPECT_EQ(third.id, 0xFFFFFFFFu);
    // Empties the held list before third, a local, goes out of scope.
    DeviceClose(core.state, kCtl);
}

// Enumerations go to the tables; their status and bytes pass through.
NTSTATUS FakeTcp(DriverState&, std::span<uint8_t> out, uint32_t* written) {
    tcp_nfo one{};
    one.state = 4;
    std::memcpy(out.data(), &one, sizeof one);
    *written = sizeof one;
    // One 28-byte entry is written in both cases; the status says whether a second would still
    // fit: 28 - 28 = 0 gives too small, 56 - 28 = 28 gives success. The subtraction is unsigned
    // and relies on out holding at least one entry, which the dispatch checks first, as the row
    // tcp_27 shows.
    return out.size() - sizeof one < sizeof one ? STATUS_BUFFER_TOO_SMALL : STATUS_SUCCESS;
}

TEST(InfoDevice, EnumerationsReachTheTables) {
    Core core;
    core.state.tables.enum_tcp = FakeTcp;
    std::vector<uint8_t> out(28);
    DeviceAnswer a = DeviceControl(core.state, kNfo, IOCTL_CMD_ENUM_TCP, {}, out);
    EXPECT_EQ(+a.status, STATUS_BUFFER_TOO_SMALL);
    // A failing status reports no bytes, although the fake wrote 28.
    EXPECT_EQ(a.information, 0u);
    out.resize(56);
    a = DeviceControl(core.state, kNfo, IOCTL_CMD_ENUM_TCP, {}, out);
    EXPECT_EQ(+a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.information, 28u);
}

// The recording host would give a path for any pid, so the refusal of 4343 comes from the driver's
// own record of processes. A failure of the host comes back as the command's status. With an empty
// input there is no pid to read: the info device calls that a bad parameter, while the control
// device does not serve the command at all.
TEST(InfoDevice, ProcessPathOnlyOfProcessesTheDriverKnows) {
    Core core;
    const uint32_t known = 4242, unknown = 4343;
    ASSERT_EQ(+core.state.processes.ProcessCreated(known), STATUS_SUCCESS);
    auto ask = [&](uint32_t pid, size_t capacity) {
        uint8_t in[4];
        std::memcpy(in, &pid, 4);
        std::vector<uint8_t> out(capacity);
        DeviceAnswer a = DeviceControl(core.state, kNfo, IOCTL_CMD_GET_PROCESS_PATH, in, out);
        std::string text = a.information > 0
                               ? std::string(reinterpret_cast<char*>(out.data()), a.information - 1)
                               : "";
        return std::pair(+a.status, text);
    };
    EXPECT_EQ(ask(known, 256), std::pair(STATUS_SUCCESS, std::string("/usr/bin/tool")));
    EXPECT_EQ(ask(unknown, 256).first, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ask(known, 5).first, STATUS_BUFFER_TOO_SMALL);
    core.host.image_status = STATUS_ACCESS_DENIED;
    EXPECT_EQ(ask(known, 256), std::pair(STATUS_ACCESS_DENIED, std::string()));
    std::vector<uint8_t> out(256);
    EXPECT_EQ(+DeviceControl(core.state, kNfo, IOCTL_CMD_GET_PROCESS_PATH, {}, out).status,
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(+DeviceControl(core.state, kCtl, IOCTL_CMD_GET_PROCESS_PATH, {}, out).status,
              STATUS_NOT_SUPPORTED)
        << "an info command only";
}

}  // namespace
}  // namespace cv::drv
