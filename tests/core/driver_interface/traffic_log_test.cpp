#include "core/driver_interface/traffic_log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <string>
#include <vector>

#include "common/object_names.h"
#include "platform/lock_file.h"
#include "platform/log_service.h"
#include "platform/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace cv {
namespace {

uint32_t Ip(const char* dotted) {
    in_addr a{};
    EXPECT_EQ(::inet_pton(AF_INET, dotted, &a), 1);
    return a.s_addr;
}

flt_event Event(uint32_t type, uint32_t decision, int32_t direction, uint32_t protocol,
                const char* src, uint16_t sport, const char* dst, uint16_t dport) {
    flt_event ev{};
    ev.size = sizeof ev;
    ev.type = type;
    ev.decision = decision;
    ev.direction = direction;
    ev.protocol = protocol;
    ev.src = {2, htons(sport), Ip(src), {}};
    ev.dst = {2, htons(dport), Ip(dst), {}};
    return ev;
}

struct FormatCase {
    const char* name;
    flt_event ev;
    const char* process;
    const char* text;  // nullptr: no line
};

// The local address toward 10.0.0.7 is 192.168.0.2, toward anything else 0.
uint32_t FakeLocal(uint32_t toward) {
    return toward == Ip("10.0.0.7") ? Ip("192.168.0.2") : 0;
}

class TrafficFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(TrafficFormat, Text) {
    const FormatCase& c = GetParam();
    auto text = FormatTrafficRecord(c.ev, c.process, FakeLocal);
    if (!c.text) {
        EXPECT_FALSE(text);
        return;
    }
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrafficFormat,
    ::testing::Values(
        FormatCase{"AllowOut", Event(1, 1, 1, 6, "192.168.0.2", 1042, "10.0.0.7", 80),
                   "/usr/bin/curl",
                   "ALLOW\tTCP\tOUT\t192.168.0.2:1042\t10.0.0.7:80\t/usr/bin/curl"},
        FormatCase{"DenyInSystem", Event(1, 2, 0, 6, "10.0.0.7", 3312, "192.168.0.2", 139),
                   "System", "DENY\tTCP\tIN\t10.0.0.7:3312\t192.168.0.2:139\tSystem"},
        FormatCase{"PortZeroIsBareAddress", Event(2, 1, 1, 17, "10.0.0.1", 0, "10.0.0.9", 53),
                   "System Process", "ALLOW\tUDP\tOUT\t10.0.0.1\t10.0.0.9:53\tSystem Process"},
        FormatCase{"EmptyProcess", Event(1, 1, 1, 6, "10.0.0.1", 5, "10.0.0.2", 6), "",
                   "ALLOW\tTCP\tOUT\t10.0.0.1:5\t10.0.0.2:6\t"},
        FormatCase{"SourceFromRouteTable", Event(1, 1, 1, 6, "0.0.0.0", 4000, "10.0.0.7", 80), "p",
                   "ALLOW\tTCP\tOUT\t192.168.0.2:4000\t10.0.0.7:80\tp"},
        FormatCase{"DestinationFromFilledSource", Event(0, 5, -1, 6, "0.0.0.0", 0, "0.0.0.0", 0),
                   "p", "CLOSED\tTCP\t*\t0.0.0.0\t0.0.0.0\tp"},
        FormatCase{"OtherDirectionAndProtocol", Event(0, 2, 7, 1, "1.2.3.4", 0, "5.6.7.8", 0), "",
                   "DENY\tIP\t?\t1.2.3.4\t5.6.7.8\t"},
        FormatCase{"NameRequest", Event(3, 1, 1, 6, "1.1.1.1", 1, "2.2.2.2", 2), "p", nullptr},
        FormatCase{"ListenStart", Event(5, 1, 0, 6, "1.1.1.1", 1, "2.2.2.2", 2), "p", nullptr},
        FormatCase{"ListenStop", Event(6, 1, 0, 6, "1.1.1.1", 1, "2.2.2.2", 2), "p", nullptr},
        FormatCase{"PassedPacket", Event(0, 3, 0, 6, "1.1.1.1", 1, "2.2.2.2", 2), "p", nullptr},
        FormatCase{"TooShortPacket", Event(0, 4, 0, 6, "1.1.1.1", 1, "2.2.2.2", 2), "p", nullptr},
        FormatCase{"NoDecision", Event(1, 0, 1, 6, "1.1.1.1", 1, "2.2.2.2", 2), "p", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrafficFormat, DestinationZeroLooksTowardTheSource) {
    std::vector<uint32_t> asked;
    auto local = [&](uint32_t toward) {
        asked.push_back(toward);
        return Ip("127.0.0.1");
    };
    auto text = FormatTrafficRecord(Event(1, 1, 0, 6, "10.0.0.3", 9, "0.0.0.0", 22), "", local);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "ALLOW\tTCP\tIN\t10.0.0.3:9\t127.0.0.1:22\t");
    EXPECT_EQ(asked, (std::vector<uint32_t>{Ip("10.0.0.3")}));
}

TEST(TrafficFormat, LongTextIsCutAt1023) {
    std::string process(2000, 'x');
    auto text =
        FormatTrafficRecord(Event(1, 1, 1, 6, "1.1.1.1", 1, "2.2.2.2", 2), process, FakeLocal);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 1023u);
}

std::tm At(int year, int mon, int day, int h, int m, int s) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    return tm;
}

struct LogFolder {
    test::TempDir install;
    test::TempDir session;
    std::tm now{};
    LogFolder(bool with_lock = true, bool with_log_dir = true) {
        if (with_log_dir)
            ::mkdir(install.File("log").c_str(), 0755);
        if (with_lock)
            LockFile::Create(kTrafficLockName, session.path());
    }
    TrafficLog Log() {
        return TrafficLog(install.path(), session.path(), [this] { return now; });
    }
};

TEST(TrafficLog, LinesAroundMidnightLandInTwoFiles) {
    LogFolder f;
    TrafficLog log = f.Log();
    f.now = At(2026, 12, 31, 23, 59, 59);
    ASSERT_TRUE(log.WriteLine("ALLOW\tTCP\tOUT\t1.1.1.1:5\t2.2.2.2:80\t/bin/a"));
    f.now = At(2027, 1, 1, 0, 0, 0);
    ASSERT_TRUE(log.WriteLine("DENY\tTCP\tOUT\t1.1.1.1:6\t2.2.2.2:80\t/bin/b"));
    ASSERT_TRUE(log.WriteLine("CLOSED\tTCP\t*\t1.1.1.1:5\t2.2.2.2:80\t"));
    EXPECT_EQ(f.install.Read("log/20261231.log"),
              "23:59:59\tALLOW\tTCP\tOUT\t1.1.1.1:5\t2.2.2.2:80\t/bin/a\r\n");
    EXPECT_EQ(f.install.Read("log/20270101.log"),
              "00:00:00\tDENY\tTCP\tOUT\t1.1.1.1:6\t2.2.2.2:80\t/bin/b\r\n"
              "00:00:00\tCLOSED\tTCP\t*\t1.1.1.1:5\t2.2.2.2:80\t\r\n");
}

TEST(TrafficLog, DropsTheLineWithoutLockOrFolder) {
    {
        LogFolder f(/*with_lock=*/false);
        f.now = At(2026, 3, 7, 14, 2, 9);
        EXPECT_FALSE(f.Log().WriteLine("x"));
        struct stat st;
        EXPECT_NE(::stat(f.install.File("log/20260307.log").c_str(), &st), 0);
    }
    {
        LogFolder f(true, /*with_log_dir=*/false);
        f.now = At(2026, 3, 7, 14, 2, 9);
        EXPECT_FALSE(f.Log().WriteLine("x"));
        struct stat st;
        EXPECT_NE(::stat(f.install.File("log").c_str(), &st), 0) << "the log folder is not created";
    }
}

TEST(TrafficLog, ALinkInTheLogFolderIsRefusedAndToldOnce) {
    // A member of the group may write the log folder; a root session must
    // not append to where its link points.
    LogFolder f;
    std::string target = f.install.Write("root-owned", "kept\n");
    ASSERT_EQ(::symlink(target.c_str(), f.install.File("log/20260307.log").c_str()), 0);
    std::vector<std::string> told;
    ScopedLogObserver observer(
        [&](const std::string& fn, const std::string& msg) { told.push_back(fn + "|" + msg); });
    f.now = At(2026, 3, 7, 1, 2, 3);
    TrafficLog log = f.Log();
    EXPECT_FALSE(log.WriteLine("ALLOW"));
    EXPECT_FALSE(log.WriteLine("DENY"));
    EXPECT_EQ(f.install.Read("root-owned"), "kept\n");
    EXPECT_EQ(told, std::vector<std::string>{"LogError|" + f.install.path() +
                                             "/log/20260307.log: is a link, refused"});
}

TEST(TrafficLog, OverlongLineKeepsItsLineEnd) {
    LogFolder f;
    f.now = At(2026, 3, 7, 1, 2, 3);
    ASSERT_TRUE(f.Log().WriteLine(std::string(1023, 'y')));
    std::string content = f.install.Read("log/20260307.log");
    EXPECT_EQ(content.size(), 1023u);
    EXPECT_EQ(content.substr(0, 9), "01:02:03\t");
    EXPECT_EQ(content.substr(content.size() - 2), "\r\n");
    EXPECT_EQ(f.Log().DailyFilePath(f.now), f.install.path() + "/log/20260307.log");
}

TEST(TrafficLog, ALineLeftCutIsEndedBeforeTheNext) {
    LogFolder f;
    f.install.Write("log/20260307.log", "01:02:02\tALLOW\tTCP\tOU");
    f.now = At(2026, 3, 7, 1, 2, 3);
    ASSERT_TRUE(f.Log().WriteLine("DENY"));
    EXPECT_EQ(f.install.Read("log/20260307.log"), "01:02:02\tALLOW\tTCP\tOU\r\n01:02:03\tDENY\r\n");
}

// Every line of a traffic file whole: "HH:MM:SS\ttext\r\n" with a text given.
void ExpectWholeLines(const std::string& content, const std::string& text, size_t lines) {
    size_t count = 0;
    for (size_t at = 0; at < content.size(); ++count) {
        size_t end = content.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "a cut line at the end";
        EXPECT_EQ(content.substr(at + 9, end - at - 9), text) << "at byte " << at;
        at = end + 2;
    }
    EXPECT_EQ(count, lines);
}

TEST(TrafficLog, AFullFileSystemLeavesNoCutLineCountsTheLinesAndTellsOnce) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a tmpfs of the test's own needs root (a mount namespace)";
    LogFolder f;
    const std::string folder = f.install.File("log");
    // A small file system of the test's own, mounted in a mount namespace of its own.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    UniqueFd filler(::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(filler);
    char block[4096] = {};
    off_t filled = 0;
    while (::write(filler.get(), block, sizeof block) == static_cast<ssize_t>(sizeof block))
        filled += sizeof block;
    // Two pages left for the traffic file: a line runs out of room part-way.
    ASSERT_EQ(::ftruncate(filler.get(), filled - 2 * 4096), 0);

    std::vector<std::string> told;
    ScopedLogObserver observer(
        [&](const std::string& fn, const std::string& msg) { told.push_back(fn + "|" + msg); });
    f.now = At(2026, 3, 7, 1, 2, 3);
    TrafficLog log = f.Log();
    const std::string text = "ALLOW\tTCP\tOUT\t192.168.0.2:40000\t10.0.0.7:443\t/usr/bin/curl";
    size_t written = 0;
    while (written < 1000 && log.WriteLine(text))
        ++written;
    for (int i = 0; i < 99; ++i)
        EXPECT_FALSE(log.WriteLine(text));
    ExpectWholeLines(f.install.Read("log/20260307.log"), text, written);
    EXPECT_EQ(log.unwritten(), 100u);
    const std::string trouble = "the traffic log " + folder +
                                "/20260307.log cannot be written since 01:02:03 (No space left on "
                                "device)";
    EXPECT_EQ(told, std::vector<std::string>{"LogEvent|Lines are not written: " + trouble + "."});
    EXPECT_EQ(log.trouble(), trouble + ": 100 lines not written");
    EXPECT_EQ(f.session.Read("note-traffic log"), trouble);

    // Space again: the next line is whole, and the end of the trouble is told.
    ASSERT_EQ(::ftruncate(filler.get(), 0), 0);
    f.now = At(2026, 3, 7, 1, 2, 4);
    told.clear();
    ASSERT_TRUE(log.WriteLine(text));
    ExpectWholeLines(f.install.Read("log/20260307.log"), text, written + 1);
    EXPECT_EQ(told, std::vector<std::string>{"LogEvent|The traffic log is written again since "
                                             "01:02:04: 100 lines could not be written."});
    EXPECT_EQ(log.trouble(), "");
    EXPECT_NE(::access(f.session.File("note-traffic log").c_str(), F_OK), 0);
    filler.reset();
    ::umount2(folder.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace cv
