/*
 * Builds log entries and sends them to the journal or, where that has no socket, to syslog.
 * SendToSystemLog picks the destination and formats the entry for it: NAME=value iovecs for the
 * journal, one text datagram for syslog. SystemLogWriter puts a bounded queue and a thread of its
 * own in front, so Post waits only for room in the queue, not for the send. Its destructor returns
 * after the queued lines have been handled.
 */
#include "outside/cv_utils/system_log.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/profile_file.h"

namespace cv {

namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";
constexpr const char* kSyslogSocket = "/dev/log";
constexpr int kFacilityDaemon = 3;

bool IsSocket(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

enum class Destination { kNone, kJournal, kSyslog };

// Where entries go, looked at again once a second: a journal or syslog
// daemon that starts later is found.
Destination CurrentDestination() {
    static std::mutex mutex;
    static Destination destination = Destination::kNone;
    static int64_t checked = -1;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    std::lock_guard lock(mutex);
    // The first call looks at once, since checked starts at -1; later calls within the same second
    // reuse the answer without a stat.
    if (checked != now.tv_sec) {
        checked = now.tv_sec;
        destination = IsSocket(kJournalSocket)  ? Destination::kJournal
                      : IsSocket(kSyslogSocket) ? Destination::kSyslog
                                                : Destination::kNone;
    }
    return destination;
}

std::string ProgramName() {
    return program_invocation_short_name ? program_invocation_short_name : "corvane";
}

// RFC 5424 time: 2027-01-05T04:55:12.123456+01:00.
std::string Timestamp() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm tm{};
    ::localtime_r(&now.tv_sec, &tm);
    char date[40], zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    std::strftime(zone, sizeof zone, "%z", &tm);
    char micros[16];
    std::snprintf(micros, sizeof micros, ".%06ld", now.tv_nsec / 1000 % 1000000);
    std::string z = zone;
    // %z gives five characters such as +0100, which become +01:00; a result of another length is
    // written as Z.
    return std::string(date) + micros + (z.size() == 5 ? z.substr(0, 3) + ":" + z.substr(3) : "Z");
}

// One datagram socket to /dev/log for the process, reconnected when sending fails.
class SyslogSocket {
  public:
    bool Send(const std::string& message) {
        std::lock_guard lock(mutex_);
        // Two attempts cover a restarted daemon: the send on the old socket fails, the socket is
        // closed, and the second attempt goes out on a new connection. An fd_ of -1 is what makes
        // an attempt connect first.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd_ < 0 && !Connect())
                return false;
            if (::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) >= 0)
                return true;
            ::close(fd_);
            fd_ = -1;
        }
        return false;
    }

  private:
    bool Connect() {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, kSyslogSocket, sizeof addr.sun_path - 1);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            return true;
        ::close(fd_);
        fd_ = -1;
        return false;
    }

    std::mutex mutex_;
    int fd_ = -1;
};

// Inside a quoted value of syslog's structured data these three characters need a backslash, or
// the value could end early: a]b becomes a\]b.
std::string SdValue(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '"' || c == '\\' || c == ']')
            out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

const char* SystemLogKindName(SystemLogKind kind) {
    switch (kind) {
        case SystemLogKind::kTraffic:
            return "traffic";
        case SystemLogKind::kSecurity:
            return "security";
        case SystemLogKind::kEvent:
            return "event";
        case SystemLogKind::kError:
            return "error";
        case SystemLogKind::kDaemon:
            return "daemon";
    }
    return "event";
}

// Splits a tab-separated line into the named fields, as far as it goes. For ALLOW, a tab and TCP,
// the action is 0 to 5 and the protocol 6 to 9; at is then 10, past the size of 9, and the loop
// ends. A sixth field takes the rest of the line, further tabs included.
SystemLogEntry TrafficEntry(const std::string& line, int pid) {
    static const char* const kNames[] = {"CORVANE_ACTION",      "CORVANE_PROTOCOL",
                                         "CORVANE_DIRECTION",   "CORVANE_SOURCE",
                                         "CORVANE_DESTINATION", "CORVANE_PROGRAM"};
    SystemLogEntry entry;
    entry.kind = SystemLogKind::kTraffic;
    size_t at = 0;
    for (size_t i = 0; i < std::size(kNames) && at <= line.size(); ++i) {
        size_t tab = i + 1 < std::size(kNames) ? line.find('\t', at) : std::string::npos;
        if (tab == std::string::npos)
            tab = line.size();
        entry.fields.emplace_back(kNames[i], line.substr(at, tab - at));
        at = tab + 1;
    }
    if (pid > 0)
        entry.fields.emplace_back("CORVANE_PID", std::to_string(pid));
    // There is at least one field here, as even an empty line gives an empty action. The reference
    // is taken after the last append, which could have moved the fields.
    const std::string& action = entry.fields.front().second;
    entry.priority = action == "ALLOW" ? 6 : 5;
    entry.message = line;
    std::replace(entry.message.begin(), entry.message.end(), '\t', ' ');
    return entry;
}

// The journal's fields of an entry, in order.
template <typename Fn>
void ForEachJournalField(const SystemLogEntry& entry, const std::string& identifier, Fn&& fn) {
    // fn must copy what it keeps: the priority's text is a temporary that is gone once the call
    // returns.
    fn("MESSAGE", entry.message);
    fn("PRIORITY", std::to_string(entry.priority));
    fn("SYSLOG_IDENTIFIER", identifier);
    fn("CORVANE_KIND", SystemLogKindName(entry.kind));
    for (const auto& [name, value] : entry.fields)
        fn(name, value);
}

std::vector<std::string> JournalFields(const SystemLogEntry& entry, const std::string& identifier) {
    std::vector<std::string> fields;
    ForEachJournalField(entry, identifier, [&](std::string_view name, std::string_view value) {
        fields.push_back(std::string(name) + "=" + std::string(value));
    });
    return fields;
}

std::string SyslogMessage(const SystemLogEntry& entry, const std::string& identifier,
                          const std::string& timestamp, const std::string& host, int pid) {
    // The leading number is the facility times 8 plus the priority: 3 * 8 + 6 gives 30.
    std::string text = "<" + std::to_string(kFacilityDaemon * 8 + entry.priority) + ">1 " +
                       timestamp + " " + (host.empty() ? "-" : host) + " " + identifier + " " +
                       std::to_string(pid) + " " + SystemLogKindName(entry.kind) + " ";
    if (entry.fields.empty()) {
        text += "-";
    } else {
        text += "[corvane@32473";
        for (const auto& [name, value] : entry.fields)
            text += " " + name + "=\"" + SdValue(value) + "\"";
        text += "]";
    }
    return text + " " + entry.message;
}

bool SendToSystemLog(const SystemLogEntry& entry, const std::string& identifier) {
    const std::string app = identifier.empty() ? ProgramName() : identifier;
    Destination destination = CurrentDestination();
    if (destination == Destination::kJournal) {
        // Every field in one buffer, each an iovec of its own.
        std::string buffer;
        // Offsets are kept instead of pointers because buffer may move while it grows; the iovecs
        // are made once it is complete. With the message hi, the first span is (0, 10) for
        // MESSAGE=hi.
        std::vector<std::pair<size_t, size_t>> spans;
        auto add = [&](std::string_view name, std::string_view value) {
            size_t at = buffer.size();
            buffer.append(name).append("=").append(value);
            spans.emplace_back(at, buffer.size() - at);
        };
        buffer.reserve(256 + entry.message.size() * 2);
        ForEachJournalField(entry, app, add);
        std::vector<iovec> iov;
        iov.reserve(spans.size());
        for (auto [at, size] : spans)
            iov.push_back({buffer.data() + at, size});
        return sd_journal_sendv(iov.data(), static_cast<int>(iov.size())) == 0;
    }
    if (destination != Destination::kSyslog)
        return false;
    static SyslogSocket syslog;
    char host[256] = "";
    ::gethostname(host, sizeof host - 1);
    return syslog.Send(SyslogMessage(entry, app, Timestamp(), host, ::getpid()));
}

// The thread starts in this list, so the members Loop uses have to be declared ahead of thread_.
// The capacity must be at least 1, or Post would wait for ever.
SystemLogWriter::SystemLogWriter(std::string identifier, size_t capacity)
    : identifier_(std::move(identifier)), capacity_(capacity), thread_([this] { Loop(); }) {}

SystemLogWriter::~SystemLogWriter() {
    {
        // ending_ is set under the mutex so that Loop cannot miss it between testing its condition
        // and going to sleep.
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void SystemLogWriter::Post(std::string_view traffic_line, int pid) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < capacity_; });
    queue_.emplace_back(traffic_line, pid);
    // Loop waits only while the queue is empty, so the step from 0 to 1 is the one that has to
    // wake it. Writers waiting for room share changed_, and notify_one could wake one of them
    // instead.
    if (queue_.size() == 1)
        changed_.notify_all();
}

void SystemLogWriter::Loop() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return !queue_.empty() || ending_; });
        // Empty after the wait means ending_ is set, so lines posted before the destructor are
        // taken before the thread leaves.
        if (queue_.empty())
            return;
        std::deque<std::pair<std::string, int>> taken;
        taken.swap(queue_);
        const bool ending = ending_;
        // The swap has emptied the queue, so writers waiting for room can go on while this batch
        // is sent without the lock.
        changed_.notify_all();
        lock.unlock();
        for (const auto& [line, pid] : taken)
            SendToSystemLog(TrafficEntry(line, pid), identifier_);
        // A short batch: the lines come one by one; a pause lets the next
        // ones gather, so their writer rarely has to wake this thread.
        if (taken.size() < 64 && !ending)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        lock.lock();
    }
}

bool StandardErrorIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat st;
    if (!stream || ::fstat(STDERR_FILENO, &st) != 0)
        return false;
    // systemd sets JOURNAL_STREAM to the device and inode of the stream it handed over, such as
    // 9:4242; once standard error is redirected elsewhere the numbers differ and the answer is
    // false.
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) == stream;
}

bool SystemLogSwitchedOn(const std::string& install_dir) {
    std::string value =
        GetProfileString(install_dir + "/corvane.conf", "logging", "system_log", "", 16);
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Only these four words switch it off, in upper or lower case: Off becomes off and gives
    // false, while 1 leaves it on.
    return value != "off" && value != "no" && value != "false" && value != "0";
}

}  // namespace cv
