// The real daemon as a child process, commanded over its sockets.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "common/device_frame.h"
#include "common/flt_records.h"
#include "common/ioctl_codes.h"
#include "common/nt_status.h"
#include "common/object_names.h"
#include "common/sid.h"
#include "platform/driver_device.h"
#include "platform/fifo_event.h"
#include "platform/local_event.h"
#include "tests/driver/host/daemon_process.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace cv {
namespace {

// Starts a daemon process on a temporary folder and checks, through its sockets, log lines and
// files, how it answers commands, admits clients and shuts down. Most tests share a fixture that
// owns folder and daemon and, at the end, expects exit code 0 and a log without sanitizer reports;
// the tests of folder checks and start-up build their own daemons. Since the daemon notices a
// closed connection in its own time, tests wait for its "closed" log line before they open the
// control device again or look for removed files.
std::vector<uint8_t> U32(uint32_t v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

// Takes `a` by value, so callers can pass temporaries and their own vectors stay unchanged.
// Cat(U32(1), {0}) gives the five bytes 1 0 0 0 0: a chain number followed by an empty,
// NUL-terminated name.
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Uses lstat, so a socket, a FIFO or even a dangling link counts as present; nothing is opened or
// followed.
bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Gives each test a fresh folder and daemon, so a control device left open or rules loaded by one
// test can't reach the next.
class FltdvrDaemon : public ::testing::Test {
  protected:
    // A fatal failure here skips the test body, but TearDown still runs.
    void SetUp() override { ASSERT_TRUE(daemon_.ready()) << daemon_.Log(); }
    void TearDown() override {
        // SigtermLeavesNoSocketOrFifoBehind stops the daemon in its own body, so the exit code is
        // checked here only while there is still a pid.
        if (daemon_.pid() > 0) {
            EXPECT_EQ(daemon_.Stop(SIGTERM), 0) << daemon_.Log();
        }
        // Sanitizer builds of the daemon report on its standard error.
        EXPECT_EQ(daemon_.Log().find("Sanitizer"), std::string::npos) << daemon_.Log();
    }

    // Returns null when the open is refused. The result owns the connection: an unnamed one, as in
    // EXPECT_TRUE(Open(...)), is given up at the end of that statement, so a test that needs the
    // device held must keep the pointer.
    std::unique_ptr<DriverDevice> Open(const char* name, DeviceOpenError* error = nullptr) {
        return DriverDevice::Open(name, error, dir_.path());
    }

    test::TempDir dir_;
    // Initialised from dir_.path(), so it must stay declared after dir_. Members are destroyed in
    // reverse order, which also means the daemon object goes before its folder does.
    test::DaemonProcess daemon_{dir_.path()};
};

// One command and its expected reply. `capacity` is the output room offered to the daemon,
// `output_length` the bytes that must come back; they differ where the room is larger than the
// answer, as in "counters on control" with 64 and 32.
struct CommandCase {
    const char* what;
    const char* device;
    uint32_t code;
    std::vector<uint8_t> input;
    uint32_t capacity;
    uint32_t status;
    uint32_t output_length;
};

// All rows run in order against one daemon over the same two connections. A rejected command must
// therefore leave its connection usable for the next row, and the row that expects no events comes
// first, before other commands have run.
TEST_F(FltdvrDaemon, EveryCommandAnswersWithItsStatus) {
    flt_rule rule{};
    std::vector<uint8_t> rule_bytes(sizeof rule);
    std::memcpy(rule_bytes.data(), &rule, sizeof rule);
    // Overwrites the first four bytes of a zeroed rule, which relies on the chain number being the
    // first field of flt_rule. A copy is changed, so rule_bytes can serve several rows.
    auto rule_in_chain = [&](uint32_t chain) {
        auto b = rule_bytes;
        std::memcpy(b.data(), &chain, 4);
        return b;
    };
    // One byte under and one byte over 92, to show that the length must match exactly and that a
    // longer input is not simply cut.
    const std::vector<uint8_t> short_rule(91), long_rule(93);
    // Many rows come in pairs around a limit: chain 1 is accepted and 128 refused, a capacity of
    // 395 is enough for a request and 394 is not. A wrong length and a wrong value have different
    // statuses: "name, 4 bytes" has no room for a name and is a length mismatch, while "name, no
    // NUL" is long enough but an invalid parameter.
    const std::vector<CommandCase> cases = {
        {"events, nothing queued",
         kControlDeviceName,
         IOCTL_CMD_GET_EVENTS,
         {},
         65536,
         STATUS_SUCCESS,
         0},
        {"events, 134 bytes",
         kControlDeviceName,
         IOCTL_CMD_GET_EVENTS,
         {},
         134,
         STATUS_INFO_LENGTH_MISMATCH,
         0},
        {"clear chain 1", kControlDeviceName, IOCTL_CMD_CLEAR_CHAIN, U32(1), 0, STATUS_SUCCESS, 0},
        {"clear chain 128", kControlDeviceName, IOCTL_CMD_CLEAR_CHAIN, U32(128), 0,
         STATUS_INVALID_PARAMETER_1, 0},
        {"clear, 5 bytes",
         kControlDeviceName,
         IOCTL_CMD_CLEAR_CHAIN,
         {1, 0, 0, 0, 0},
         0,
         STATUS_INFO_LENGTH_MISMATCH,
         0},
        {"append", kControlDeviceName, IOCTL_CMD_APPEND_RULE, rule_in_chain(1), 0, STATUS_SUCCESS,
         0},
        {"append, 91 bytes", kControlDeviceName, IOCTL_CMD_APPEND_RULE, short_rule, 0,
         STATUS_INFO_LENGTH_MISMATCH, 0},
        {"append, 93 bytes", kControlDeviceName, IOCTL_CMD_APPEND_RULE, long_rule, 0,
         STATUS_INFO_LENGTH_MISMATCH, 0},
        {"append to chain 128", kControlDeviceName, IOCTL_CMD_APPEND_RULE, rule_in_chain(128), 0,
         STATUS_INVALID_PARAMETER_1, 0},
        {"name, empty", kControlDeviceName, IOCTL_CMD_SET_CHAIN_NAME, Cat(U32(1), {0}), 0,
         STATUS_SUCCESS, 0},
        {"name, no NUL", kControlDeviceName, IOCTL_CMD_SET_CHAIN_NAME, Cat(U32(1), {'a', 'b'}), 0,
         STATUS_INVALID_PARAMETER, 0},
        {"name, 4 bytes", kControlDeviceName, IOCTL_CMD_SET_CHAIN_NAME, U32(1), 0,
         STATUS_INFO_LENGTH_MISMATCH, 0},
        {"process name", kControlDeviceName, IOCTL_CMD_SET_PROCESS_NAME,
         Cat(U32(static_cast<uint32_t>(::getpid())), {'/', 'x', 0}), 0, STATUS_SUCCESS, 0},
        {"process name, no NUL", kControlDeviceName, IOCTL_CMD_SET_PROCESS_NAME, Cat(U32(1), {'x'}),
         0, STATUS_INVALID_PARAMETER, 0},
        {"activate 1", kControlDeviceName, IOCTL_CMD_ACTIVATE_CHAIN, U32(1), 0, STATUS_SUCCESS, 0},
        {"activate 128", kControlDeviceName, IOCTL_CMD_ACTIVATE_CHAIN, U32(128), 0,
         STATUS_INVALID_PARAMETER_1, 0},
        {"users, catch-all only", kControlDeviceName, IOCTL_CMD_SET_USERS, U32(0), 0,
         STATUS_SUCCESS, 0},
        {"users, ragged",
         kControlDeviceName,
         IOCTL_CMD_SET_USERS,
         {0, 0, 0, 0, 9},
         0,
         STATUS_INVALID_PARAMETER,
         0},
        {"users, 3 bytes",
         kControlDeviceName,
         IOCTL_CMD_SET_USERS,
         {0, 0, 0},
         0,
         STATUS_INFO_LENGTH_MISMATCH,
         0},
        {"request, none held",
         kControlDeviceName,
         IOCTL_CMD_GET_REQUEST,
         {},
         395,
         STATUS_SUCCESS,
         0},
        {"request, 394 bytes",
         kControlDeviceName,
         IOCTL_CMD_GET_REQUEST,
         {},
         394,
         STATUS_INFO_LENGTH_MISMATCH,
         0},
        {"answer, not pending", kControlDeviceName, IOCTL_CMD_SET_ANSWER, Cat(U32(7), U32(1)), 0,
         STATUS_SUCCESS, 0},
        {"answer, 7 bytes",
         kControlDeviceName,
         IOCTL_CMD_SET_ANSWER,
         {7, 0, 0, 0, 1, 0, 0},
         0,
         STATUS_INFO_LENGTH_MISMATCH,
         0},
        {"counters on control",
         kControlDeviceName,
         IOCTL_CMD_GET_COUNTERS,
         {},
         64,
         STATUS_SUCCESS,
         32},
        {"enumeration on control",
         kControlDeviceName,
         IOCTL_CMD_ENUM_TCP,
         {},
         56,
         STATUS_NOT_SUPPORTED,
         0},
        {"unknown on control", kControlDeviceName, 0x8E862028, {}, 0, STATUS_NOT_SUPPORTED, 0},
        {"counters on info", kInfoDeviceName, IOCTL_CMD_GET_COUNTERS, {}, 32, STATUS_SUCCESS, 32},
        {"counters, 31 bytes",
         kInfoDeviceName,
         IOCTL_CMD_GET_COUNTERS,
         {},
         31,
         STATUS_INFO_LENGTH_MISMATCH,
         0},
        {"listeners, none", kInfoDeviceName, IOCTL_CMD_ENUM_LISTEN, {}, 28, STATUS_SUCCESS, 0},
        {"listeners, 13 bytes",
         kInfoDeviceName,
         IOCTL_CMD_ENUM_LISTEN,
         {},
         13,
         STATUS_INFO_LENGTH_MISMATCH,
         0},
        {"connections, none", kInfoDeviceName, IOCTL_CMD_ENUM_TCP, {}, 56, STATUS_SUCCESS, 0},
        {"connections, 27 bytes",
         kInfoDeviceName,
         IOCTL_CMD_ENUM_TCP,
         {},
         27,
         STATUS_INFO_LENGTH_MISMATCH,
         0},
        {"control command on info",
         kInfoDeviceName,
         IOCTL_CMD_GET_EVENTS,
         {},
         65536,
         STATUS_NOT_SUPPORTED,
         0},
    };
    auto control = Open(kControlDeviceName);
    auto info = Open(kInfoDeviceName);
    ASSERT_TRUE(control && info);
    for (const auto& c : cases) {
        // The names are compared as strings because comparing two const char pointers would
        // compare addresses. The reference avoids moving a unique_ptr out of `control` or `info`.
        auto& dev = std::string(c.device) == kControlDeviceName ? control : info;
        auto reply = dev->Control(c.code, c.input, c.capacity);
        // No reply at all means the exchange itself failed, so later rows would tell nothing; a
        // wrong status or length is only noted and the loop goes on.
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->status, c.status) << c.what;
        EXPECT_EQ(reply->output.size(), c.output_length) << c.what;
    }
}

// Holds the control device in `first` while a second open is tried, then shows that the info
// device takes two clients at once and that closing `first` frees the control device.
TEST_F(FltdvrDaemon, TheControlDeviceIsExclusiveAndTheInfoDeviceIsNot) {
    auto first = Open(kControlDeviceName);
    ASSERT_TRUE(first);
    DeviceOpenError error;
    EXPECT_FALSE(Open(kControlDeviceName, &error));
    EXPECT_EQ(error, DeviceOpenError::kAccessDenied);
    EXPECT_TRUE(daemon_.WaitForLine("refused pid"));
    auto info1 = Open(kInfoDeviceName);
    auto info2 = Open(kInfoDeviceName);
    EXPECT_TRUE(info1 && info2);
    first->Close();
    // Close acts on the client's end, and the daemon frees the device when it notices. Without
    // this wait the next open could still be refused.
    ASSERT_TRUE(daemon_.WaitForLine("cv_flt_dvc closed"));
    EXPECT_TRUE(Open(kControlDeviceName, &error)) << daemon_.Log();
}

// Follows the two event files through one session: absent before the open, usable during it, and
// gone after the close, with a blocked waiter woken rather than left hanging.
TEST_F(FltdvrDaemon, EventsExistWhileTheControlDeviceIsOpenAndWakeWaitersWhenRemoved) {
    const std::string dispatcher = dir_.File(kDispatcherEventName);
    const std::string requester = dir_.File(kRequesterEventName);
    EXPECT_FALSE(Exists(dispatcher));
    auto control = Open(kControlDeviceName);
    ASSERT_TRUE(control);
    // The open's answer comes after the events exist.
    auto d = control->OpenEvent(kDispatcherEventName);
    auto r = control->OpenEvent(kRequesterEventName);
    ASSERT_TRUE(d && r);
    // Nothing sets this event. It takes index 0 in the waits below, so a wake with index 1 or more
    // must come from one of the daemon's events.
    auto exit_event = LocalEvent::Create(true, false);
    ASSERT_TRUE(exit_event);
    // A timeout of 0 makes this a poll: none of the three is signaled yet, so the later wake is
    // caused by the close.
    EXPECT_TRUE(WaitAny({&*exit_event, &*d, &*r}, 0).timed_out());
    // The close runs on a second thread because the wait below blocks this one. Either may get
    // there first; the wait has to end in both orders.
    std::thread closer([&] { control->Close(); });
    WaitResult woken = WaitAny({&*exit_event, &*d, &*r}, kWaitInfinite);
    closer.join();
    // A removed event ends the wait as failed, not as signaled, so a waiter can tell the end of
    // the session from work to fetch.
    EXPECT_TRUE(woken.failed());
    EXPECT_GE(woken.index, 1u);
    // The files are looked for only after the daemon has logged the close, as the waiter may wake
    // before the clean-up is finished.
    ASSERT_TRUE(daemon_.WaitForLine("cv_flt_dvc closed"));
    EXPECT_FALSE(Exists(dispatcher));
    EXPECT_FALSE(Exists(requester));
}

// Sends four kinds of bad frame, each on a new control connection, and after each one uses an info
// connection opened beforehand to show that other clients are still served.
TEST_F(FltdvrDaemon, AMalformedFrameClosesOnlyThatConnection) {
    auto info = Open(kInfoDeviceName);
    ASSERT_TRUE(info);
    struct Bad {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> oversized = EncodeRequest(IOCTL_CMD_GET_COUNTERS, 32, {});
    // Bytes 8 to 11 of the header hold the input length. Only the number is raised, with no input
    // behind it, so the daemon has to refuse on the header alone.
    uint32_t huge = kMaxFrameInput + 1;
    std::memcpy(oversized.data() + 8, &huge, 4);
    // One above the largest output capacity; the frame is otherwise complete.
    std::vector<uint8_t> greedy = EncodeRequest(IOCTL_CMD_GET_COUNTERS, kMaxFrameOutput + 1, {});
    const std::vector<uint8_t> full =
        EncodeRequest(IOCTL_CMD_SET_USERS, 0, std::vector<uint8_t>(8));
    // The header is 12 bytes and the input 8, so the full frame has 20 and the first 17 leave the
    // input 3 short.
    const std::vector<uint8_t> cut(full.begin(), full.begin() + 17);  // 3 input bytes short
    // The labels matter to the code: those containing "cut short" make the loop shut down its
    // sending side.
    const Bad bad[] = {{"input beyond the limit", oversized},
                       {"capacity beyond the limit", greedy},
                       {"input cut short", cut},
                       {"header cut short", {1, 2, 3, 4, 5}}};
    // The daemon's log keeps growing across the loop, so the expected line counts grow with it: 1
    // after the first frame, 4 after the last.
    size_t logged = 0;
    for (const auto& b : bad) {
        // A plain socket is used here so that arbitrary bytes can be sent instead of a frame built
        // by DriverDevice.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, dir_.File(kControlDeviceName).c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << b.what;
        // The daemon greets a connection with a four-byte status. Starting from 1, which is not
        // STATUS_SUCCESS, keeps an unwritten value from passing the check below.
        uint32_t status = 1;
        ASSERT_EQ(::read(fd, &status, 4), 4) << b.what;
        EXPECT_EQ(status, STATUS_SUCCESS) << b.what;
        ASSERT_EQ(::write(fd, b.bytes.data(), b.bytes.size()),
                  static_cast<ssize_t>(b.bytes.size()));
        // A short frame looks like one still on its way until the stream ends, so the sending side
        // is shut down for these. The two frames beyond a limit get no such hint and must be
        // refused while the client could still send.
        if (std::string(b.what).find("cut short") != std::string::npos)
            ::shutdown(fd, SHUT_WR);
        char c;
        // A read of 0 bytes is the end of the stream, which means the daemon closed its side.
        EXPECT_EQ(::read(fd, &c, 1), 0) << b.what << ": the connection stayed open";
        ::close(fd);
        ++logged;
        // The control device takes one client at a time, so the next round may connect only after
        // this close has been handled.
        ASSERT_TRUE(daemon_.WaitForLines("cv_flt_dvc closed", logged)) << b.what;
        // An exact count also catches a frame that is reported twice.
        EXPECT_EQ(daemon_.CountLines("malformed frame"), logged) << daemon_.Log();
        EXPECT_EQ(daemon_.CountLines("cv_flt_dvc closed"), logged);
        // The other client goes on.
        auto reply = info->Control(IOCTL_CMD_GET_COUNTERS, {}, 32);
        ASSERT_TRUE(reply) << b.what;
        EXPECT_EQ(reply->status, STATUS_SUCCESS);
    }
}

// A killed process runs no destructors and sends no farewell, so all the daemon can go by is the
// kernel closing the socket.
TEST_F(FltdvrDaemon, AKilledClientReleasesTheControlDeviceAndItsEvents) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    auto client = test::ChildProcess::Fork([&] {
        auto dev = DriverDevice::Open(kControlDeviceName, nullptr, dir_.path());
        // The result of the open is sent through the pipe, as a failed expectation in the forked
        // child would not reach the parent's test result.
        char b = dev ? 1 : 0;
        if (::write(ready[1], &b, 1) != 1)
            return 1;
        ::pause();
        return 0;
    });
    char b = 0;
    // Blocks until the child has tried its open, so the checks below can't run ahead of it.
    ASSERT_EQ(::read(ready[0], &b, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(b, 1);
    EXPECT_TRUE(Exists(dir_.File(kDispatcherEventName)));
    // Shows that the child really holds the device; otherwise the successful open at the end would
    // prove nothing.
    EXPECT_FALSE(Open(kControlDeviceName));
    client.Kill(SIGKILL);
    client.Wait();
    ASSERT_TRUE(daemon_.WaitForLine("cv_flt_dvc closed"));
    EXPECT_FALSE(Exists(dir_.File(kDispatcherEventName)));
    EXPECT_FALSE(Exists(dir_.File(kRequesterEventName)));
    EXPECT_TRUE(Open(kControlDeviceName));
}

// Tries twice: first with the sockets as the daemon made them, then with the control socket opened
// to everyone, so that the connection is made and the daemon has to refuse it by the peer's uid.
TEST_F(FltdvrDaemon, AClientOfAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to another uid in a child";
    // The directory must be reachable for the refusal to come from the daemon.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    for (const char* device : {kControlDeviceName, kInfoDeviceName}) {
        auto child = test::ChildProcess::Fork([&] {
            // Groups go before the uid, because after setuid the process may no longer change
            // them. The exit code tells the parent what happened: 10 could not drop privileges, 1
            // the device opened, 2 refused with another error, 0 refused as expected.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                return 10;
            DeviceOpenError error = DeviceOpenError::kNone;
            auto dev = DriverDevice::Open(device, &error, dir_.path());
            if (dev)
                return 1;
            return error == DeviceOpenError::kAccessDenied ? 0 : 2;
        });
        EXPECT_EQ(child.Wait(), 0) << device;
    }
    // Mode 0660 keeps others from connecting at all; open the socket files
    // to the test user to show the daemon's own check.
    ASSERT_EQ(::chmod(dir_.File(kControlDeviceName).c_str(), 0666), 0);
    auto child = test::ChildProcess::Fork([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 10;
        DeviceOpenError error = DeviceOpenError::kNone;
        auto dev = DriverDevice::Open(kControlDeviceName, &error, dir_.path());
        if (dev)
            return 1;
        return error == DeviceOpenError::kAccessDenied ? 0 : 2;
    });
    EXPECT_EQ(child.Wait(), 0);
    // Waits for the log line first, so the search for its full text below doesn't run before it is
    // written.
    EXPECT_TRUE(daemon_.WaitForLine("refused pid")) << daemon_.Log();
    EXPECT_NE(daemon_.Log().find("uid 65534 on cv_flt_dvc: not root"), std::string::npos)
        << daemon_.Log();
    EXPECT_TRUE(Open(kControlDeviceName)) << "a refused client left the device taken";
}

// A folder someone else made first (or may write) could be served by them.
TEST(FltdvrDaemonFolder, AFolderOfAnotherUserOrThatOthersMayWriteIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    test::TempDir top;
    // Lets other users pass through the parent folder, so the result depends on the inner folder
    // alone.
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    // Each case breaks one rule only: "open" belongs to root but anyone may write to it, "theirs"
    // has a sound mode but another owner.
    struct Case {
        const char* name;
        unsigned mode;
        uid_t owner;
    } cases[] = {{"open", 0777, 0}, {"theirs", 0755, 65534}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = top.File(c.name);
        ASSERT_EQ(::mkdir(dir.c_str(), c.mode), 0);
        // mkdir applies the umask, so 0777 may become 0755; chmod sets the exact mode the case
        // needs.
        ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(dir.c_str(), c.owner, 0), 0);
        test::DaemonProcess daemon(dir);
        EXPECT_FALSE(daemon.ready());
        EXPECT_NE(daemon.Log().find("refusing the object directory"), std::string::npos)
            << daemon.Log();
        // The refusal has to come before the daemon puts its attach socket into the folder.
        EXPECT_NE(0, ::access((dir + "/" + kAttachSocketName).c_str(), F_OK));
    }
}

// Stops the daemon while both devices are still open, so the clean-up can't depend on clients
// leaving first.
TEST_F(FltdvrDaemon, SigtermLeavesNoSocketOrFifoBehind) {
    auto control = Open(kControlDeviceName);
    auto info = Open(kInfoDeviceName);
    ASSERT_TRUE(control && info);
    ASSERT_TRUE(Exists(dir_.File(kDispatcherEventName)));
    EXPECT_EQ(daemon_.Stop(SIGTERM), 0) << daemon_.Log();
    for (const char* name :
         {kControlDeviceName, kInfoDeviceName, kDispatcherEventName, kRequesterEventName}) {
        EXPECT_FALSE(Exists(dir_.File(name))) << name;
    }
    // The client object outlives the daemon; its next command returns no reply instead of a
    // status.
    EXPECT_FALSE(control->Control(IOCTL_CMD_GET_EVENTS, {}, 65536));
    EXPECT_NE(daemon_.Log().find("SIGTERM: shutting down"), std::string::npos);
}

TEST(FltdvrDaemonStart, SigintEndsItAndASecondDaemonOnTheSameFolderIsRefused) {
    test::TempDir dir;
    test::DaemonProcess first(dir.path());
    ASSERT_TRUE(first.ready()) << first.Log();
    test::DaemonProcess second(dir.path());
    EXPECT_FALSE(second.ready());
    // The second daemon ended by itself: 1 is its own exit code, while a daemon stopped by SIGTERM
    // gives 0.
    EXPECT_EQ(second.Stop(SIGTERM), 1) << second.Log();
    EXPECT_NE(second.Log().find("another cv_fltdvr serves"), std::string::npos) << second.Log();
    // The failed start must not have removed or replaced the sockets of the daemon that was there
    // first.
    EXPECT_TRUE(DriverDevice::Open(kInfoDeviceName, nullptr, dir.path()));
    EXPECT_EQ(first.Stop(SIGINT), 0);
    EXPECT_FALSE(Exists(dir.File(kInfoDeviceName)));
}

TEST(FltdvrDaemonStart, UnprivilegedItServesWithoutThePacketHook) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start the daemon as another uid";
    test::TempDir dir;
    // The daemon runs as uid 65534 and refuses a folder owned by someone else, so the folder is
    // handed over before the start.
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    test::DaemonProcess daemon(dir.path(), false, 65534);
    ASSERT_TRUE(daemon.ready()) << daemon.Log();
    EXPECT_NE(daemon.Log().find("process feed: pidfds, packet hook: none"), std::string::npos)
        << daemon.Log();
    // Root is served by any daemon.
    auto control = DriverDevice::Open(kControlDeviceName, nullptr, dir.path());
    ASSERT_TRUE(control);
    auto reply = control->Control(IOCTL_CMD_GET_EVENTS, {}, 65536);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, STATUS_SUCCESS);
    // The session's events exist without a packet hook too.
    EXPECT_TRUE(Exists(dir.File(kDispatcherEventName)));
    control->Close();
    ASSERT_TRUE(daemon.WaitForLine("cv_flt_dvc closed"));
    EXPECT_EQ(daemon.Stop(SIGTERM), 0) << daemon.Log();
    EXPECT_EQ(daemon.CountLines("packet hook"), 1u) << daemon.Log();  // only the start line
}

}  // namespace
}  // namespace cv
