/*
 * Formats a batch of alerts into lines and appends them to the log with one write under the lock.
 * When the system log is switched on for the install folder, each alert is also sent there while
 * the text is built. That happens before the lock is taken, so a lock or file that fails does not
 * hold those entries back.
 */
#include "outside/cv_ips/security_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/object_names.h"
#include "outside/cv_utils/system_log.h"
#include "platform/append_file.h"
#include "platform/full_io.h"
#include "platform/lock_file.h"
#include "platform/unique_fd.h"

namespace cv::ips {
namespace {

const char* ProtocolName(Proto p) {
    switch (p) {
        case Proto::kTcp:
            return "TCP";
        case Proto::kUdp:
            return "UDP";
        case Proto::kIcmp:
            return "ICMP";
    }
    return "IP";
}

std::string Endpoint(uint32_t address, uint16_t port, bool with_port) {
    char text[32];
    int n = std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xff,
                          (address >> 8) & 0xff, address & 0xff);
    if (with_port)
        std::snprintf(text + n, sizeof text - n, ":%u", port);
    return text;
}

// The install folder of a log file INSTALL/log/security.log.
std::string InstallFolderOf(const std::string& log_path) {
    // Drops the last two path components: /opt/app/log/security.log gives /opt/app, and
    // log/security.log gives ".". The test for slash 0 keeps slash - 1 from wrapping round.
    size_t slash = log_path.rfind('/');
    size_t up = slash == std::string::npos || slash == 0 ? std::string::npos
                                                         : log_path.rfind('/', slash - 1);
    return up == std::string::npos ? "." : log_path.substr(0, up);
}

SystemLogEntry SecurityEntry(const Alert& a, const std::string& line) {
    const Packet& p = a.packet;
    // ICMP has no ports and the decoder leaves them 0; without this test its endpoints would end
    // in ":0".
    bool ports = p.proto != Proto::kIcmp;
    SystemLogEntry entry;
    entry.kind = SystemLogKind::kSecurity;
    entry.priority = 4;
    // The entry carries the log line's own text, less the line feed.
    entry.message = line.substr(0, line.find('\n'));
    entry.fields = {{"CORVANE_ACTION", a.attempt},
                    {"CORVANE_TYPE", a.type},
                    {"CORVANE_SEVERITY", std::to_string(a.priority)},
                    {"CORVANE_PROTOCOL", ProtocolName(p.proto)},
                    {"CORVANE_SOURCE", Endpoint(p.src, p.sport, ports)},
                    {"CORVANE_DESTINATION", Endpoint(p.dst, p.dport, ports)}};
    return entry;
}

}  // namespace

std::string FormatSecurityLine(const Alert& a) {
    const Packet& p = a.packet;
    time_t t = static_cast<time_t>(p.sec);
    struct tm tm {};
    localtime_r(&t, &tm);
    char stamp[40];
    // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 print as 25/01. The six-digit
    // padding keeps the fraction true: 42 microseconds print as .000042.
    std::snprintf(stamp, sizeof stamp, "%02d/%02d/%02d-%02d:%02d:%02d.%06d", tm.tm_year % 100,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, p.usec);
    bool ports = p.proto != Proto::kIcmp;
    std::string line = stamp;
    line += " [**] " + a.attempt + " [**] " + a.type +
            " [**] Priority: " + std::to_string(a.priority) + " [**] " + ProtocolName(p.proto) +
            " [**] " + Endpoint(p.src, p.sport, ports) + " [**] " + Endpoint(p.dst, p.dport, ports);
    // Cut before the line feed is added, so even an overlong line ends in one and takes at most
    // 1023 bytes. AlertFeed finds its lines by that line feed.
    if (line.size() > 1022)
        line.resize(1022);
    line += '\n';
    return line;
}

bool SecurityLog::Append(const std::vector<Alert>& alerts, std::string& error) const {
    if (alerts.empty())
        return true;
    std::string text;
    // Asked once per batch, so all its alerts are treated alike.
    bool system_log = SystemLogSwitchedOn(InstallFolderOf(path_));
    for (const Alert& a : alerts) {
        std::string line = FormatSecurityLine(a);
        if (system_log)
            SendToSystemLog(SecurityEntry(a, line));
        text += line;
    }
    // Declared before fd and so destroyed after it: the file is closed before the lock object
    // goes.
    auto lock = LockFile::Take(kSecurityLockName, lock_dir_);
    if (!lock) {
        error = "cannot open the lock " + std::string(kSecurityLockName);
        return false;
    }
    UniqueFd fd = OpenForAppend(path_, 0644, &error);
    if (!fd.valid())
        return false;
    if (!WriteAll(fd.get(), text.data(), text.size())) {
        error = path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace cv::ips
