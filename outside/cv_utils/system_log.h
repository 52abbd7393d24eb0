// The machine's log beside the files: every traffic line, security line and
// logging-service event (and the daemon's messages) also goes to the system
// journal when one runs (its native protocol through libsystemd, with
// CORVANE_* fields), else to syslog on /dev/log as RFC 5424 with the same
// fields as structured data, else nowhere. corvane.conf's [logging]
// system_log=off switches it off; the files stay as they are.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace cv {

enum class SystemLogKind { kTraffic, kSecurity, kEvent, kError, kDaemon };

struct SystemLogEntry {
    SystemLogKind kind = SystemLogKind::kEvent;
    int priority = 6;  // syslog severity: 3 error, 4 warning, 5 notice, 6 info
    std::string message;
    // Named fields, names as the journal takes them ("CORVANE_ACTION").
    std::vector<std::pair<std::string, std::string>> fields;
};

// "traffic", "security", "event", "error", "daemon": the CORVANE_KIND field
// and the syslog MSGID.
const char* SystemLogKindName(SystemLogKind kind);

// The entry of a traffic line "verdict\tprotocol\tdirection\tsource\t
// destination\tprogram" and its process (0: none): ALLOW at info, the
// others at notice.
SystemLogEntry TrafficEntry(const std::string& line, int pid);

// The journal's fields: MESSAGE, PRIORITY, SYSLOG_IDENTIFIER, CORVANE_KIND,
// then the entry's own, each "NAME=value".
std::vector<std::string> JournalFields(const SystemLogEntry& entry, const std::string& identifier);

// The RFC 5424 message: <PRI>1 TIME HOST APP PID MSGID [corvane@32473
// NAME="value"...] MESSAGE, facility daemon.
std::string SyslogMessage(const SystemLogEntry& entry, const std::string& identifier,
                          const std::string& timestamp, const std::string& host, int pid);

// Sends the entry where the machine takes it; false when nothing took it.
// identifier: "" for this program's name.
bool SendToSystemLog(const SystemLogEntry& entry, const std::string& identifier = {});

// A thread of its own that sends the traffic lines posted to it (their
// entries built there), so the writer of the busy traffic log does not wait
// for the system log. Post waits while the queue is full: nothing is
// dropped. The end sends what is queued.
class SystemLogWriter {
  public:
    explicit SystemLogWriter(std::string identifier = {}, size_t capacity = 65536);
    ~SystemLogWriter();
    SystemLogWriter(const SystemLogWriter&) = delete;
    SystemLogWriter& operator=(const SystemLogWriter&) = delete;

    void Post(std::string_view traffic_line, int pid);

  private:
    void Loop();

    std::string identifier_;
    size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::string, int>> queue_;
    bool ending_ = false;
    std::thread thread_;
};

// Standard error is a stream into the journal (systemd's JOURNAL_STREAM
// names it): its lines are there already.
bool StandardErrorIsJournal();

// The switch in install_dir/corvane.conf: on unless system_log= says off
// (or no, false, 0).
bool SystemLogSwitchedOn(const std::string& install_dir);

}  // namespace cv
