// The system log writer: the fields it builds, then the real writers (traffic
// log, security log, the logging service) in a mount namespace of the test's
// own, against a journal socket of the test that reads the native protocol,
// and against a real rsyslogd on /dev/log (RFC 5424, structured data).
#include "outside/cv_utils/system_log.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "common/object_names.h"
#include "core/driver_interface/traffic_log.h"
#include "outside/cv_ips/security_log.h"
#include "platform/atomic_file.h"
#include "platform/lock_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace cv {
namespace {

// Six tab-separated columns: action, protocol, direction, source, destination, program. The pid is
// not part of the line; callers pass it separately as 4242. The field test, the journal test and
// the rsyslog test all expect values taken from this text, so a change here has to be followed in
// each of them.
constexpr const char* kTrafficText =
    "DENY\tTCP\tOUT\t10.0.0.2:40000\t93.184.216.34:443\t/usr/bin/curl";

TEST(SystemLog, FieldsOfATrafficLine) {
    SystemLogEntry e = TrafficEntry(kTrafficText, 4242);
    // The priority depends on the action: DENY gives 5 here and ALLOW gives 6 below.
    EXPECT_EQ(e.priority, 5);
    // The vectors are compared whole, so the order of the fields counts too. MESSAGE is the same
    // line with its tabs turned into spaces.
    EXPECT_EQ(JournalFields(e, "cvctl"),
              (std::vector<std::string>{
                  "MESSAGE=DENY TCP OUT 10.0.0.2:40000 93.184.216.34:443 /usr/bin/curl",
                  "PRIORITY=5", "SYSLOG_IDENTIFIER=cvctl", "CORVANE_KIND=traffic",
                  "CORVANE_ACTION=DENY", "CORVANE_PROTOCOL=TCP", "CORVANE_DIRECTION=OUT",
                  "CORVANE_SOURCE=10.0.0.2:40000", "CORVANE_DESTINATION=93.184.216.34:443",
                  "CORVANE_PROGRAM=/usr/bin/curl", "CORVANE_PID=4242"}));
    EXPECT_EQ(TrafficEntry("ALLOW\tUDP\tIN\ta\tb\tc", 0).priority, 6);
    // A pid of 0 means unknown and adds no field: the six columns give six fields, where a real
    // pid would add CORVANE_PID as the seventh.
    EXPECT_EQ(TrafficEntry("ALLOW\tUDP\tIN\ta\tb\tc", 0).fields.size(), 6u) << "no pid field";
}

TEST(SystemLog, Rfc5424MessageWithStructuredData) {
    SystemLogEntry e = TrafficEntry("ALLOW\tTCP\tOUT\t1.2.3.4\t5.6.7.8:80\t/opt/a \"b\"]", 7);
    // The leading number is facility times 8 plus priority: 3 * 8 + 6 = 30 for an ALLOW line.
    // Inside the structured data a quote and a closing bracket in a value get a backslash, or they
    // would end the value or the element early; the free text after it keeps them as they are.
    EXPECT_EQ(SyslogMessage(e, "cvctl", "2027-01-05T04:55:12.000001+00:00", "host", 99),
              "<30>1 2027-01-05T04:55:12.000001+00:00 host cvctl 99 traffic [corvane@32473 "
              "CORVANE_ACTION=\"ALLOW\" CORVANE_PROTOCOL=\"TCP\" CORVANE_DIRECTION=\"OUT\" "
              "CORVANE_SOURCE=\"1.2.3.4\" CORVANE_DESTINATION=\"5.6.7.8:80\" "
              "CORVANE_PROGRAM=\"/opt/a \\\"b\\\"\\]\" CORVANE_PID=\"7\"] ALLOW TCP OUT 1.2.3.4 "
              "5.6.7.8:80 /opt/a \"b\"]");
    // An entry with only a message falls back to kind "event" and priority 6. The empty host and
    // the absent fields each become "-", so the positions of the header stay fixed.
    SystemLogEntry event;
    event.message = "Firewall Started.";
    EXPECT_EQ(SyslogMessage(event, "corvane", "T", "", 1),
              "<30>1 T - corvane 1 event - Firewall Started.");
}

TEST(SystemLog, TheSwitch) {
    test::TempDir dir;
    // With no corvane.conf in the folder the log counts as switched on.
    EXPECT_TRUE(SystemLogSwitchedOn(dir.path()));
    for (const char* off : {"off", "OFF", "no", "0", "false"}) {
        dir.Write("corvane.conf", std::string("[logging]\nsystem_log=") + off + "\n");
        EXPECT_FALSE(SystemLogSwitchedOn(dir.path())) << off;
    }
    // Written after the "off" values, so the result has to come from the file as it is now and not
    // from an earlier call.
    dir.Write("corvane.conf", "[logging]\nsystem_log=on\n");
    EXPECT_TRUE(SystemLogSwitchedOn(dir.path()));
}

// Runs body in a child in mount (and network) namespaces of its own, with
// /run and /dev as fresh tmpfs (the device nodes a program needs bound back);
// what the child writes to the fd it is given comes back. "" and a failure
// message when the namespaces cannot be made.
std::string InOwnMounts(const std::function<int(int out)>& body, std::string* failure) {
    int pipe_fds[2];
    // The comma expression stores "pipe" in failure and returns "". Without the "SETUP" prefix the
    // callers report a failure instead of a skip.
    if (::pipe(pipe_fds) != 0)
        return *failure = "pipe", "";
    // The namespaces are changed in the child only, so the test process keeps its own mounts and
    // network for the tests that follow.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        // The step and the errno text travel through the pipe and end up in failure. Callers look
        // for the "SETUP" prefix to tell a machine that cannot make the namespaces (skip) from a
        // body that went wrong (fail).
        auto fail = [&](const char* step) {
            dprintf(pipe_fds[1], "SETUP %s: %s", step, std::strerror(errno));
            _exit(3);
        };
        if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
            fail("unshare");
        // A new mount namespace inherits the propagation of its parent. Where / is shared, the
        // tmpfs mounts below would spread to the host's /dev and /run unless everything is made
        // private first.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            fail("private mounts");
        // The real /dev is bound to a second place before the tmpfs covers it; afterwards its
        // nodes could no longer be reached by path. mkdtemp writes the final name into the array,
        // so it cannot be a literal.
        char keep[] = "/tmp/cvdev.XXXXXX";
        if (!::mkdtemp(keep) || ::mount("/dev", keep, nullptr, MS_BIND, nullptr) != 0)
            fail("keep /dev");
        // From here /dev/log and the journal socket do not exist for the child until the body
        // makes them, so what the writers send by those paths can only reach the test's listener.
        if (::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0 ||
            ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
            fail("tmpfs");
        for (const char* node : {"null", "zero", "urandom", "random"}) {
            std::string from = std::string(keep) + "/" + node, to = std::string("/dev/") + node;
            // A bind mount needs an existing target, so an empty file is made for each node to be
            // mounted over.
            int fd = ::open(to.c_str(), O_CREAT | O_WRONLY, 0666);
            if (fd < 0 || ::close(fd) != 0 ||
                ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
                fail("device nodes");
        }
        ::umount2(keep, MNT_DETACH);
        ::rmdir(keep);
        // The return value of the body becomes the exit status. _exit keeps the child from
        // returning into the test program and running the remaining tests a second time.
        _exit(body(pipe_fds[1]));
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // The pipe is drained before waitpid: a child with more output than the pipe holds would block
    // in write and never end. The loop ends once all copies of the write end are closed, so a
    // process the body leaves running with that fd would hold it up.
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Output of a failed child takes precedence; otherwise the raw wait status is reported, so a
    // body that returns 4 reads "child ended 1024" (4 * 256). On success failure is left
    // untouched, so callers must pass it in empty.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        *failure = out.empty() ? "child ended " + std::to_string(status) : out;
    return out;
}

// One of each kind through the real writers, from a folder of the test's.
void WriteOneOfEachKind(const std::string& dir) {
    ::mkdir((dir + "/log").c_str(), 0755);
    // The named locks are made in the same folder that the two log writers are given, before the
    // first write.
    LockFile::Create(kTrafficLockName, dir);
    LockFile::Create(kSecurityLockName, dir);
    TrafficLog(dir, dir).WriteLine(kTrafficText, 4242);
    ips::Alert alert;
    alert.attempt = "Port scan";
    alert.type = "Attempted Information Leak";
    alert.priority = 2;
    alert.packet.proto = ips::Proto::kTcp;
    alert.packet.src = 0x0a000009;
    alert.packet.sport = 5555;
    alert.packet.dst = 0x0a000002;
    alert.packet.dport = 22;
    std::string error;
    ips::SecurityLog(dir + "/log/security.log", dir).Append({alert}, error);
    // The logging service, from a copy in the folder: its files go there.
    std::filesystem::copy_file(std::string(CV_TEST_DIST_DIR) + "/libCv_Utils.so",
                               dir + "/libCv_Utils.so");
    // The loader tells libraries apart by file, so each folder's copy is loaded as an instance
    // with state of its own, even when one process calls this for two folders. copy_file throws
    // when its target exists, so a folder can be used only once.
    void* utils = ::dlopen((dir + "/libCv_Utils.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    // A missing library or symbol is passed over here and shows later, as an event entry the tests
    // do not find.
    if (utils) {
        auto log_event = reinterpret_cast<void (*)(const char*)>(::dlsym(utils, "LogEvent"));
        if (log_event)
            log_event("Firewall Started.\n");
    }
}

// The native protocol: "NAME=value\n", or "NAME\n" + le64 size + value + "\n".
std::map<std::string, std::string> ParseNative(const std::string& d) {
    std::map<std::string, std::string> fields;
    for (size_t at = 0; at < d.size();) {
        size_t nl = d.find('\n', at);
        // A rest without a line feed cannot be a field and ends the parsing.
        if (nl == std::string::npos)
            break;
        std::string head = d.substr(at, nl - at);
        // The split is at the first "=", so a value may contain further ones.
        size_t eq = head.find('=');
        if (eq != std::string::npos) {
            fields[head.substr(0, eq)] = head.substr(eq + 1);
            at = nl + 1;
            continue;
        }
        uint64_t size = 0;
        std::memcpy(&size, d.data() + nl + 1, sizeof size);
        // Past the line feed come 8 size bytes, so the value starts at nl + 9. For "MESSAGE\n"
        // with a value of 5 bytes, nl is 7, the value starts at 16, and the next field at 7 + 9 +
        // 5 + 1 = 22, past the closing line feed.
        fields[head] = d.substr(nl + 9, size);
        at = nl + 9 + size + 1;
    }
    return fields;
}

TEST(SystemLog, JournalGetsEachKindWithItsFields) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a mount namespace with its own /run)";
    test::TempDir dir;
    std::string failure;
    std::string out = InOwnMounts(
        [&](int to_parent) {
            ::mkdir("/run/systemd", 0755);
            ::mkdir("/run/systemd/journal", 0755);
            // With a datagram socket each recv gives one whole entry, so no entry has to be cut
            // out of a stream.
            int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strcpy(addr.sun_path, "/run/systemd/journal/socket");
            if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
                return 4;
            // The socket is bound by now, so the entries wait in its queue until the loop below
            // reads them.
            WriteOneOfEachKind(dir.path());
            char buf[65536];
            ssize_t n;
            // MSG_DONTWAIT ends the loop at an empty queue instead of blocking. This relies on
            // each entry having been sent before WriteOneOfEachKind returns.
            while ((n = ::recv(s, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
                // The pipe does not keep datagram boundaries, so each entry goes to the parent
                // behind its length in 4 bytes.
                uint32_t len = static_cast<uint32_t>(n);
                if (::write(to_parent, &len, sizeof len) < 0 || ::write(to_parent, buf, len) < 0)
                    return 5;
            }
            return 0;
        },
        &failure);
    if (failure.rfind("SETUP", 0) == 0)
        GTEST_SKIP() << failure;
    ASSERT_EQ(failure, "");
    std::map<std::string, std::map<std::string, std::string>> by_kind;
    // Undoes the framing: an entry of 300 bytes moves the position on by 304.
    for (size_t at = 0; at + 4 <= out.size();) {
        uint32_t len;
        std::memcpy(&len, out.data() + at, sizeof len);
        auto fields = ParseNative(out.substr(at + 4, len));
        // A later entry of the same kind replaces the earlier one, so the size check below counts
        // kinds, not datagrams. An entry without a kind would land under "" and make it a fourth.
        by_kind[fields["CORVANE_KIND"]] = fields;
        at += 4 + len;
    }
    ASSERT_EQ(by_kind.size(), 3u) << out;
    auto& traffic = by_kind["traffic"];
    EXPECT_EQ(traffic["CORVANE_ACTION"], "DENY");
    EXPECT_EQ(traffic["CORVANE_PROTOCOL"], "TCP");
    EXPECT_EQ(traffic["CORVANE_DIRECTION"], "OUT");
    EXPECT_EQ(traffic["CORVANE_SOURCE"], "10.0.0.2:40000");
    EXPECT_EQ(traffic["CORVANE_DESTINATION"], "93.184.216.34:443");
    EXPECT_EQ(traffic["CORVANE_PROGRAM"], "/usr/bin/curl");
    EXPECT_EQ(traffic["CORVANE_PID"], "4242");
    EXPECT_EQ(traffic["PRIORITY"], "5");
    auto& security = by_kind["security"];
    EXPECT_EQ(security["CORVANE_ACTION"], "Port scan");
    EXPECT_EQ(security["CORVANE_SOURCE"], "10.0.0.9:5555");
    EXPECT_EQ(security["CORVANE_DESTINATION"], "10.0.0.2:22");
    // The alert's own priority of 2 is not the log's: it arrives as 4.
    EXPECT_EQ(security["PRIORITY"], "4");
    EXPECT_NE(security["MESSAGE"].find("[**] Port scan [**]"), std::string::npos);
    EXPECT_EQ(by_kind["event"]["MESSAGE"], "Firewall Started.");
    EXPECT_EQ(by_kind["event"]["PRIORITY"], "6");
    // The files stay as they are.
    EXPECT_NE(dir.Read("log/event.log").find("\tFirewall Started.\n"), std::string::npos);
    // Only /dev and /run were covered in the child, so the files it wrote in the folder can be
    // read here.
    EXPECT_NE(dir.Read("log/security.log").find("Port scan"), std::string::npos);
}

// cv_fltdvr -d: detached, its pid file written and removed at its end, its
// messages in the journal.
TEST(SystemLog, ABackgroundDaemonTellsTheJournal) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a mount namespace with its own /run)";
    test::TempDir dir;
    const std::string objects = dir.File("drv");
    std::string failure;
    std::string out = InOwnMounts(
        [&](int to_parent) {
            ::mkdir("/run/systemd", 0755);
            ::mkdir("/run/systemd/journal", 0755);
            int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strcpy(addr.sun_path, "/run/systemd/journal/socket");
            if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
                return 4;
            // The shell opens /dev/null in the child's new /dev, which works because InOwnMounts
            // bound that node back.
            std::string command = "CV_DRIVER_DIR=" + objects + " " + CV_TEST_DIST_DIR +
                                  "/cv_fltdvr --background </dev/null";
            // Returns when the launching process ends, while the daemon runs on. The pid file is
            // read straight afterwards, so it must be complete by then.
            if (std::system(command.c_str()) != 0)
                return 5;
            std::string pid_text = ReadWholeFile(objects + ".pid").value_or("");
            // A missing or unreadable pid file gives 0, which the checks below treat as no daemon.
            pid_t daemon = static_cast<pid_t>(std::atol(pid_text.c_str()));
            std::string serving;
            // Each poll takes at most one datagram and drops those without "serving". If none
            // comes in time, serving stays empty and the comparison at the end fails, with the
            // other two results still visible.
            test::WaitUntil([&] {
                char buf[65536];
                ssize_t n = ::recv(s, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) {
                    auto fields = ParseNative(std::string(buf, static_cast<size_t>(n)));
                    if (fields["MESSAGE"].find("serving") != std::string::npos)
                        serving = fields["CORVANE_KIND"] + "|" + fields["SYSLOG_IDENTIFIER"];
                }
                return !serving.empty();
            });
            // Signal 0 only asks whether the process exists, and must be sent before SIGTERM. The
            // check for daemon > 0 matters: kill with pid 0 would signal the whole process group,
            // this child and the test program included.
            bool alive = daemon > 0 && ::kill(daemon, 0) == 0;
            if (daemon > 0)
                ::kill(daemon, SIGTERM);
            // The daemon ends in its own time after the signal, so the removal is polled for.
            bool removed =
                test::WaitUntil([&] { return ::access((objects + ".pid").c_str(), F_OK) != 0; });
            dprintf(to_parent, "%s|%d|%d", serving.c_str(), alive, removed);
            return 0;
        },
        &failure);
    if (failure.rfind("SETUP", 0) == 0)
        GTEST_SKIP() << failure;
    ASSERT_EQ(failure, "");
    EXPECT_EQ(out, "daemon|cv_fltdvr|1|1");
}

TEST(SystemLog, RsyslogGetsStructuredDataAndTheSwitchStopsIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a mount namespace with its own /dev)";
    if (::access("/usr/sbin/rsyslogd", X_OK) != 0)
        GTEST_SKIP() << "rsyslogd is missing";
    // dir has no corvane.conf and so logs, off is switched off, and work keeps rsyslogd's own
    // files away from both.
    test::TempDir dir, off, work;
    off.Write("corvane.conf", "[logging]\nsystem_log=off\n");
    // The template writes one line per message, so line feeds in out.log count messages. The
    // filter keeps out messages without a msgid, which would upset that count; the entries under
    // test carry their kind there.
    std::string conf = work.Write(
        "rsyslog.conf",
        "global(workDirectory=\"" + work.path() +
            "\")\n"
            "module(load=\"imuxsock\" SysSock.Name=\"/dev/log\" SysSock.UseSpecialParser=\"off\" "
            "SysSock.ParseHostname=\"on\")\n"
            "template(name=\"t\" type=\"string\" string=\"%msgid%|%structured-data%|%msg%\\n\")\n"
            "if $msgid != \"-\" then action(type=\"omfile\" file=\"" +
            work.File("out.log") + "\" template=\"t\")\n");
    std::string failure;
    InOwnMounts(
        [&](int) {
            // With -n rsyslogd stays in the foreground, so this pid is the daemon itself and can
            // be stopped and reaped below.
            pid_t rsyslog = ::fork();
            if (rsyslog == 0) {
                ::execl("/usr/sbin/rsyslogd", "rsyslogd", "-n", "-f", conf.c_str(), "-i",
                        work.File("rsyslogd.pid").c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            struct stat st;
            // Entries sent before rsyslogd has made its socket would be lost. If the exec failed,
            // the socket never appears and the body returns 6.
            if (!test::WaitUntil([&] { return ::stat("/dev/log", &st) == 0; }))
                return 6;
            WriteOneOfEachKind(off.path());  // switched off: nothing
            WriteOneOfEachKind(dir.path());
            // Waits for at least three lines, not exactly three, so that surplus lines from the
            // switched-off folder do not look like a timeout but reach the exact count at the end.
            bool all = test::WaitUntil([&] {
                std::string text = ReadWholeFile(work.File("out.log")).value_or("");
                return std::count(text.begin(), text.end(), '\n') >= 3;
            });
            ::kill(rsyslog, SIGTERM);
            ::waitpid(rsyslog, nullptr, 0);
            return all ? 0 : 7;
        },
        &failure);
    if (failure.rfind("SETUP", 0) == 0)
        GTEST_SKIP() << failure;
    // Read before the assertion so that a failure can show what did arrive.
    std::string got = work.Read("out.log");
    ASSERT_EQ(failure, "") << got;
    EXPECT_NE(got.find("traffic|[corvane@32473 CORVANE_ACTION=\"DENY\" CORVANE_PROTOCOL=\"TCP\" "
                       "CORVANE_DIRECTION=\"OUT\" CORVANE_SOURCE=\"10.0.0.2:40000\" "
                       "CORVANE_DESTINATION=\"93.184.216.34:443\" "
                       "CORVANE_PROGRAM=\"/usr/bin/curl\" CORVANE_PID=\"4242\"]|"),
              std::string::npos)
        << got;
    EXPECT_NE(got.find("security|[corvane@32473 CORVANE_ACTION=\"Port scan\""), std::string::npos)
        << got;
    // An event has no fields, so its structured data is "-".
    EXPECT_NE(got.find("event|-|"), std::string::npos) << got;
    EXPECT_NE(got.find("Firewall Started."), std::string::npos) << got;
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 3)
        << "the switched-off folder sent nothing\n"
        << got;
}

}  // namespace
}  // namespace cv
