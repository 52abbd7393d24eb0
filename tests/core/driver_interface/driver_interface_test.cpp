/*
 * Runs the driver session against a recording connector, which keeps each call the session makes
 * and lets a test fail some of them. A test writes filters.dat, opens the session and compares the
 * calls with short text lines such as "RULE 1 http". Loading sends users, chains, rules and
 * process names before it activates anything, and closing puts the start-up rule back. Messages
 * and calls pile up until they are taken or cleared, so tests empty them before the step they want
 * to look at.
 */
#include "core/driver_interface/driver_interface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "tests/core/driver_interface/session_fixture.h"

namespace cv {
namespace {

using test::SessionFixture;
using Lines = std::vector<std::string>;

// Holds the odd cases on purpose: comments, a program with an empty value, an environment variable
// in a path and a line that is no rule. Expected rule names count lines within a section, so
// adding a line changes them.
constexpr const char* kFilters =
    "[_main_]\n"
    "default=allowall\n"
    "/usr/bin/curl=web custom\n"
    "?/usr/bin/wget=ask\n"
    "; a comment\n"
    "/opt/empty/tool=\n"
    "%CV_SESSION_TEST_HOME%/bin/prog=web\n"
    "\n"
    "[_users_]\n"
    "*=*\n"
    "root=web\n"
    "NT AUTHORITY\\NETWORK SERVICE=custom\n"
    "\n"
    "[allowall]\n"
    "ALLOW * * FROM ANY TO ANY\n"
    "[web]\n"
    "; web traffic\n"
    "http: ALLOW TCP OUT FROM SELF TO ANY:80\n"
    "ALLOW TCP OUT FROM SELF TO ANY:443\n"
    "[custom]\n"
    "ALLOW UDP OUT FROM ANY TO ANY:53\n"
    "NOT A RULE\n"
    "DENY * * FROM ANY TO ANY\n";

// What closing sends when no chain beyond the default was loaded.
const Lines kResetCalls{"CLEAR 0", "RULE 0 startup", "ACTIVATE 0"};

TEST(DriverInterface, WholeLoadSendsTheExactSequenceAndCloseResets) {
    SessionFixture f;
    ::setenv("CV_SESSION_TEST_HOME", "/home/tester", 1);
    f.WriteFilters(kFilters);
    f.AddProcess(12, "/usr/bin/curl");
    // Added after process 12 but expected before it, so the names must go out in order of process
    // number.
    f.AddProcess(7, "/opt/empty/tool");
    DriverInterface di(f.connector, f.Options());
    ASSERT_TRUE(di.OpenDriver());
    // Chain 0 is the default, 1 is curl and 3 is prog with its variable filled in. Chain 2 gets no
    // clear, name or rule, yet it is counted and activated. In the names, web:3 counts the comment
    // above it, and custom:3 follows the line that is no rule. Activation comes last, when all
    // chains are complete.
    EXPECT_EQ(f.SessionCalls(),
              (Lines{"USERS 3", "CLEAR 0", "RULE 0 allowall:1", "CLEAR 1", "NAME 1 /usr/bin/curl",
                     "RULE 1 http", "RULE 1 web:3", "RULE 1 custom:1", "RULE 1 custom:3", "CLEAR 3",
                     "NAME 3 /home/tester/bin/prog", "RULE 3 http", "RULE 3 web:3",
                     "PROC 7 /opt/empty/tool", "PROC 12 /usr/bin/curl", "ACTIVATE 0", "ACTIVATE 1",
                     "ACTIVATE 2", "ACTIVATE 3"}));
    EXPECT_EQ(di.chain_count(), 4);

    auto calls = f.connector.Calls();
    // The user list: the catch-all entry, then root and NETWORK SERVICE.
    auto users = f.connector.CallsWithCode(IOCTL_CMD_SET_USERS);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].input,
              EncodeUserList({{}, SidLocalSystem().bytes(), SidNetworkService().bytes()}));
    // Records: chain, users mask, the parsed fields.
    auto rules = f.connector.CallsWithCode(IOCTL_CMD_APPEND_RULE);
    ASSERT_EQ(rules[1].input.size(), sizeof(flt_rule));
    flt_rule http{};
    // The input is a plain byte buffer, so the record is copied out rather than read through a
    // cast pointer.
    std::memcpy(&http, rules[1].input.data(), sizeof http);
    EXPECT_EQ(http.chain, 1u);
    // Bit n of the mask stands for entry n of the user list. The root entry is number 1 and names
    // web, so bits 0 and 1 are set.
    EXPECT_EQ(http.users[0], 0b011) << "entry 0 (*) and root list web";
    EXPECT_EQ(http.protocol, kProtoTcp);
    EXPECT_EQ(http.to_port_lo, htons(80));
    flt_rule udp{};
    // Index 3 follows the order of the RULE lines above: allowall:1, http, web:3, then custom:1.
    std::memcpy(&udp, rules[3].input.data(), sizeof udp);
    EXPECT_EQ(udp.users[0], 0b101) << "entry 0 (*) and NETWORK SERVICE list custom";
    auto names = f.connector.CallsWithCode(IOCTL_CMD_SET_CHAIN_NAME);
    EXPECT_EQ(names[0].input.size(), 264u);
    auto procs = f.connector.CallsWithCode(IOCTL_CMD_SET_PROCESS_NAME);
    EXPECT_EQ(procs[0].input.size(), std::string("/opt/empty/tool").size() + 5);

    f.connector.ClearCalls();
    ASSERT_TRUE(di.CloseDriver());
    // The default chain gets its start-up rule and is activated before the program chains are
    // cleared, so a working default is there while they are emptied.
    EXPECT_EQ(f.SessionCalls(),
              (Lines{"CLEAR 0", "RULE 0 startup", "ACTIVATE 0", "CLEAR 1", "CLEAR 2", "CLEAR 3"}));
    flt_rule startup{};
    std::memcpy(&startup, f.connector.CallsWithCode(IOCTL_CMD_APPEND_RULE)[0].input.data(),
                sizeof startup);
    EXPECT_EQ(startup.action, kActionAllow);
    EXPECT_EQ(startup.protocol, kProtoAny);
    EXPECT_EQ(startup.direction, kDirAny);
    EXPECT_EQ(startup.log, kLogOn);
    // The OR of the four fields is 0 only if each of them is 0, which makes the rule fit any
    // address.
    EXPECT_EQ(startup.from_addr | startup.to_addr | startup.from_mask | startup.to_mask, 0u);
    for (uint8_t b : startup.users)
        EXPECT_EQ(b, 0xFF);
    EXPECT_EQ(f.connector.cancels(), 1);
    EXPECT_FALSE(di.CloseDriver()) << "a closed session closes nothing";
    EXPECT_EQ(f.log().Take(), Lines{}) << "an unknown action word fails silently";
}

TEST(DriverInterface, ChainLimitLoads128AndNamesTheLine) {
    SessionFixture f;
    std::string filters = "[_main_]\n; header\n";
    for (int i = 0; i < 130; ++i)
        filters += "/bin/p" + std::to_string(i) + "=allowall\n";
    filters += "[_users_]\n*=*\n[allowall]\nALLOW * * FROM ANY TO ANY\n";
    f.WriteFilters(filters);
    DriverInterface di(f.connector, f.Options());
    ASSERT_TRUE(di.OpenDriver());
    EXPECT_EQ(di.chain_count(), 128);
    auto activations = f.connector.CallsWithCode(IOCTL_CMD_ACTIVATE_CHAIN);
    ASSERT_EQ(activations.size(), 128u);
    // Chains count from 0, so the last of 128 is number 127.
    EXPECT_EQ(test::U32(activations.back().input), 127u);
    di.CloseDriver();
    auto messages = f.log().Take();
    std::string expected =
        "Corvane: LoadConfig: " + di.filters_path() + ":[_main_]:130: too many rules lines!";
    EXPECT_NE(std::find(messages.begin(), messages.end(), expected), messages.end());
}

// One faulty [_users_] section with the two texts it must produce. The message is used as a printf
// format, so it must hold exactly one %s and no other percent sign.
struct BadUsers {
    const char* name;
    const char* users;
    const char* message;  // %s: the filters path
    const char* fault;    // the session's load fault
};

class DriverInterfaceBadUsers : public ::testing::TestWithParam<BadUsers> {};

// A user that cannot be resolved makes the whole load fail, not just its own line, since rules
// sent without that user would not mean what the file says.
TEST_P(DriverInterfaceBadUsers, StopTheLoadWithoutSendingAnything) {
    SessionFixture f;
    f.WriteFilters(std::string("[_main_]\ndefault=allowall\n[_users_]\n") + GetParam().users +
                   "[allowall]\nALLOW * * FROM ANY TO ANY\n");
    DriverInterface di(f.connector, f.Options());
    EXPECT_FALSE(di.OpenDriver());
    // The failed open must have closed the session again, which explains the reset calls that
    // follow.
    EXPECT_FALSE(di.is_open());
    EXPECT_EQ(f.SessionCalls(), kResetCalls) << "only the close's reset reaches the driver";
    char expected[1024];
    std::snprintf(expected, sizeof expected, GetParam().message, di.filters_path().c_str());
    auto messages = f.log().Take();
    EXPECT_NE(std::find(messages.begin(), messages.end(), expected), messages.end()) << expected;
    EXPECT_EQ(di.load_fault(), GetParam().fault);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverInterfaceBadUsers,
    ::testing::Values(
        BadUsers{"UnknownAccount", "*=*\n; who\nno-such-user-here=allowall\n",
                 "LoadUsers: %s:[_users_]:3: no such user: no-such-user-here",
                 "filters.dat:[_users_]:3: no such user: no-such-user-here"},
        BadUsers{"OtherMachine", "*=*\nfaraway\\root=allowall\n",
                 "LoadUsers: %s:[_users_]:2: no such machine: faraway (users of this machine only)",
                 "filters.dat:[_users_]:2: no such machine: faraway (users of this machine only)"},
        BadUsers{"LocalGroup", "*=*\nnogroup=allowall\n",
                 "LoadUsers: %s:[_users_]:2: nogroup is a group, not a user",
                 "filters.dat:[_users_]:2: nogroup is a group, not a user"}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows a bad reload through all its traces: the return value, the driver calls, the fault text,
// the log and the note file. A good reload must then clear the fault and the note.
TEST(DriverInterface, AReloadThatWouldFailKeepsTheRulesLoadedBefore) {
    SessionFixture f;
    f.WriteFilters(kFilters);
    DriverInterface di(f.connector, f.Options());
    ASSERT_TRUE(di.OpenDriver());
    f.connector.ClearCalls();
    // Empties the log, so the comparison further down sees only what the reload wrote.
    f.log().Take();
    const std::string good = f.Filters();
    f.WriteFilters(
        "[_main_]\ndefault=allowall\n[_users_]\n*=*\nnosuchuser=allowall\n"
        "[allowall]\nALLOW * * FROM ANY TO ANY\n");

    EXPECT_FALSE(di.Reload());
    EXPECT_TRUE(di.is_open());
    // The file is checked before anything is sent. A close followed by an open would have let the
    // reset through even though the load fails.
    EXPECT_EQ(f.SessionCalls(), Lines{}) << "neither the start-up rule nor the bad file reach it";
    EXPECT_EQ(di.load_fault(), "filters.dat:[_users_]:2: no such user: nosuchuser");
    EXPECT_EQ(f.log().Take(), (Lines{"filters.dat is not reloaded: filters.dat:[_users_]:2: no "
                                     "such user: nosuchuser; the rules loaded before stay in "
                                     "force."}));
    EXPECT_EQ(f.session().Read("note-firewall"),
              "on, filters.dat not reloaded (the rules loaded before stay): "
              "filters.dat:[_users_]:2: no such user: nosuchuser");

    f.WriteFilters(good);
    EXPECT_TRUE(di.Reload());
    EXPECT_EQ(di.load_fault(), "");
    // access gives a value other than 0 when the file does not exist, so the note must be gone and
    // not just empty.
    EXPECT_NE(::access(f.session().File("note-firewall").c_str(), F_OK), 0);
}

TEST(DriverInterface, ASectionCutByItsLengthIsToldWithItsPlace) {
    SessionFixture f;
    f.WriteFilters(
        "[_main_]\ndefault=custom\n[_users_]\n*=*\n[custom]\n"
        "ALLOW TCP OUT FROM ANY TO ANY:80\n; " +
        std::string(70000, 'x') + "\nDENY * * FROM ANY TO ANY\n");
    DriverInterface di(f.connector, f.Options());
    ASSERT_TRUE(di.OpenDriver());
    EXPECT_EQ(f.log().Take(),
              (Lines{"[custom] is cut at line 2 (filters.dat line 7): a section reads as 16384 "
                     "bytes at most; the lines from there on are not loaded."}));
}

TEST(DriverInterface, MissingSectionsReportCode45) {
    // The first text has no [_users_] section and the second no [_main_]; either one alone must
    // stop the open.
    for (const char* filters : {"[_main_]\ndefault=allowall\n", "[_users_]\n*=*\n"}) {
        SessionFixture f;
        f.WriteFilters(filters);
        DriverInterface di(f.connector, f.Options());
        EXPECT_FALSE(di.OpenDriver());
        EXPECT_EQ(f.reports().Take(), (std::vector<int>{45})) << filters;
        auto messages = f.log().Take();
        // Which message appears depends on the missing section, so either is accepted for both
        // files.
        EXPECT_TRUE(
            std::find(messages.begin(), messages.end(),
                      "Corvane : LoadUsers : Error in filters.dat file") != messages.end() ||
            std::find(messages.begin(), messages.end(),
                      "Corvane : LoadConfigFile : Error in filters.dat file") != messages.end());
    }
}

TEST(DriverInterface, DeviceOrEventMissingReportCode42) {
    {
        SessionFixture f;
        f.WriteFilters(kFilters);
        f.connector.SetOpenFails(true);
        DriverInterface di(f.connector, f.Options());
        EXPECT_FALSE(di.OpenDriver());
        EXPECT_EQ(f.reports().Take(), (std::vector<int>{42}));
        EXPECT_EQ(f.log().Take(),
                  (Lines{"Corvane: DriverInterface: Error in opening filter driver. \n"}));
        // With no device open there is nothing to reset, so not even the start-up rule is sent.
        EXPECT_TRUE(f.connector.Calls().empty());
    }
    {
        SessionFixture f;
        f.WriteFilters(kFilters);
        f.connector.SetEventMissing(kDispatcherEventName, true);
        DriverInterface di(f.connector, f.Options());
        EXPECT_FALSE(di.OpenDriver());
        EXPECT_EQ(f.reports().Take(), (std::vector<int>{42}));
        EXPECT_EQ(f.log().Take(),
                  (Lines{"Corvane: DriverInterface: Error in opening driver event. \n"}));
        // Here the device did open before the event was found missing, so the session has to undo
        // that: the reset is sent and the pending calls are cancelled once.
        EXPECT_EQ(f.SessionCalls(), kResetCalls);
        EXPECT_EQ(f.connector.cancels(), 1);
    }
}

TEST(DriverInterface, UnlabelledRuleNamesFromSectionAndLine) {
    SessionFixture f;
    std::string section30(30, 's');
    std::string filters = "[_main_]\ndefault=custom " + section30 +
                          "\n[_users_]\n*=*\n[custom]\n; one\n; two\nDENY * * FROM ANY TO ANY\n[" +
                          section30 + "]\n";
    for (int i = 1; i < 12; ++i)
        filters += "; filler\n";
    filters += "ALLOW TCP OUT FROM ANY TO ANY\n";
    f.WriteFilters(filters);
    DriverInterface di(f.connector, f.Options());
    ASSERT_TRUE(di.OpenDriver());
    auto rules = f.connector.CallsWithCode(IOCTL_CMD_APPEND_RULE);
    ASSERT_EQ(rules.size(), 2u);
    flt_rule r{};
    std::memcpy(&r, rules[0].input.data(), sizeof r);
    EXPECT_STREQ(r.name, "custom:3");
    std::memcpy(&r, rules[1].input.data(), sizeof r);
    // The name field takes 32 bytes, but 30 letters and ":12" make 33. The section's name loses a
    // letter and the line number stays whole, so the name still leads to its line.
    std::string expected = std::string(29, 's') + ":12";
    // The name fills the whole field, so the length is given; a search for a NUL would run past
    // the end.
    EXPECT_EQ(std::string(r.name, sizeof r.name), expected) << "no NUL in the field";
}

TEST(DriverInterface, StopAllClearsEveryChainAndResumeAllReloads) {
    SessionFixture f;
    f.WriteFilters(kFilters);
    DriverInterface di(f.connector, f.Options());
    EXPECT_FALSE(di.StopAll()) << "Stop All needs an open session";
    ASSERT_TRUE(di.OpenDriver());
    f.connector.ClearCalls();
    f.log().Take();
    ASSERT_TRUE(di.StopAll());
    EXPECT_TRUE(di.access_stopped());
    // Chains are emptied but not activated again or given the start-up rule, which would allow
    // everything.
    EXPECT_EQ(f.SessionCalls(), (Lines{"CLEAR 0", "CLEAR 1", "CLEAR 2", "CLEAR 3"}));
    EXPECT_EQ(f.log().Take(), (Lines{"LogEvent: Internet Access is disabled."}));

    f.connector.ClearCalls();
    // A reload would fill the emptied chains and so undo Stop All without ResumeAll.
    EXPECT_FALSE(di.Reload()) << "no reload while access is stopped";
    EXPECT_TRUE(f.SessionCalls().empty());

    ASSERT_TRUE(di.ResumeAll());
    EXPECT_FALSE(di.access_stopped());
    EXPECT_TRUE(di.is_open());
    auto calls = f.SessionCalls();
    ASSERT_GE(calls.size(), 7u);
    // Resuming is a full close and a new open: the first six calls are the close's reset, and
    // USERS 3 begins the new load.
    EXPECT_EQ(Lines(calls.begin(), calls.begin() + 7),
              (Lines{"CLEAR 0", "RULE 0 startup", "ACTIVATE 0", "CLEAR 1", "CLEAR 2", "CLEAR 3",
                     "USERS 3"}));
    EXPECT_EQ(calls.back(), "ACTIVATE 3");
    EXPECT_EQ(f.log().Take(), (Lines{"LogEvent: Internet Access is enabled"}));
    EXPECT_FALSE(di.ResumeAll()) << "nothing to resume";

    // The reload rule picks up a changed file.
    f.WriteFilters(
        "[_main_]\ndefault=allowall\n[_users_]\n*=*\n[allowall]\nALLOW * * FROM ANY TO ANY\n");
    ASSERT_TRUE(di.Reload());
    EXPECT_EQ(di.chain_count(), 1);

    // Switching the firewall off ends Stop All with the session: the next
    // open loads normally and reloads again.
    ASSERT_TRUE(di.StopAll());
    ASSERT_TRUE(di.CloseDriver());
    EXPECT_FALSE(di.access_stopped());
    ASSERT_TRUE(di.OpenDriver());
    f.connector.ClearCalls();
    EXPECT_TRUE(di.Reload());
    EXPECT_EQ(f.SessionCalls().back(), "ACTIVATE 0");
}

TEST(DriverInterface, ShutdownIsNoLostDriver) {
    SessionFixture f;
    f.WriteFilters(kFilters);
    DriverInterface di(f.connector, f.Options());
    ASSERT_TRUE(di.OpenDriver());
    ASSERT_TRUE(di.CloseDriver());
    // The only open is the one made by OpenDriver. A worker that took the close for a lost driver
    // would have opened the device again.
    EXPECT_EQ(f.connector.opens(), 1) << "no restart after an orderly close";
    for (const auto& m : f.log().Take()) {
        EXPECT_EQ(m.find("unexpected"), std::string::npos) << m;
    }
}

TEST(DriverInterface, LostDriverRestartsTheSession) {
    SessionFixture f;
    f.WriteFilters(kFilters);
    // Declared before the session, so it is destroyed after it and is still there for a handler
    // call made while the session shuts down.
    auto reopened = LocalEvent::Create(true, false);
    f.connector.SetHandler(nullptr);
    // The driver fails every event call of the first device; the second open
    // serves normally and says so.
    f.connector.SetHandler([&](const RecordedCall& c) -> std::optional<std::vector<uint8_t>> {
        // Device numbers count the opens from 0. Returning nullopt fails the call, while an empty
        // vector lets it succeed with no output.
        if (c.code == IOCTL_CMD_GET_EVENTS && c.device == 0)
            return std::nullopt;
        if (c.code == IOCTL_CMD_GET_EVENTS && c.device == 1)
            reopened->Set();
        return std::vector<uint8_t>{};
    });
    DriverInterface di(f.connector, f.Options());
    ASSERT_TRUE(di.OpenDriver());
    // The signal comes from an event call on the second device, so by then the session has opened
    // it and started to work with it.
    ASSERT_TRUE(WaitOne(*reopened, 30000).signaled()) << "the session was not reopened";
    EXPECT_EQ(f.connector.opens(), 2);
    EXPECT_TRUE(di.CloseDriver());
    auto messages = f.log().Take();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Corvane: DriverInterface: unexpected exit of firewall. \n"),
              messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "LogEvent: Reconnected to the firewall daemon: filters.dat is loaded "
                        "again."),
              messages.end());
}

TEST(DriverInterface, RestartKeepsStopAllInForce) {
    SessionFixture f;
    f.WriteFilters(kFilters);
    // Atomic because the test thread sets it while the handler may read it on a thread of the
    // session.
    std::atomic<bool> lose{false};
    auto reopened = LocalEvent::Create(true, false);
    // The first device fails its event calls once access is stopped.
    f.connector.SetHandler([&](const RecordedCall& c) -> std::optional<std::vector<uint8_t>> {
        if (c.code == IOCTL_CMD_GET_EVENTS && c.device == 0 && lose)
            return std::nullopt;
        if (c.code == IOCTL_CMD_GET_EVENTS && c.device == 1)
            reopened->Set();
        return std::vector<uint8_t>{};
    });
    DriverInterface di(f.connector, f.Options());
    ASSERT_TRUE(di.OpenDriver());
    ASSERT_TRUE(di.StopAll());
    // Leaves only the calls of the restart and what follows it in the record.
    f.connector.ClearCalls();
    // The flag has to be set before the event wakes the dispatcher. The other way round, the event
    // call it makes could still succeed, and nothing would wake it again to notice the loss.
    lose = true;
    f.connector.dispatcher_event().Set();
    ASSERT_TRUE(WaitOne(*reopened, 30000).signaled()) << "the session was not reopened";
    ASSERT_TRUE(di.is_open());  // waits until the restart has finished
    EXPECT_TRUE(di.access_stopped());
    auto calls = f.SessionCalls();
    ASSERT_GE(calls.size(), 5u);
    // ACTIVATE 3 is the last call of the normal load, and the four clears after it put Stop All
    // back in force. Only the tail is compared, so the load itself is left to the other tests.
    EXPECT_EQ(Lines(calls.end() - 5, calls.end()),
              (Lines{"ACTIVATE 3", "CLEAR 0", "CLEAR 1", "CLEAR 2", "CLEAR 3"}))
        << "the reloaded chains are emptied again";
    ASSERT_TRUE(di.ResumeAll());
    // Resuming must work on the reopened device too, and it ends with the last chain activated, as
    // after a first load.
    EXPECT_EQ(f.SessionCalls().back(), "ACTIVATE 3");
}

}  // namespace
}  // namespace cv
