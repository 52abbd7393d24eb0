/*
 * Turns connection events into tab-separated text and appends stamped lines to a file per day.
 * Both FormatTrafficRecord overloads filter the event, format its endpoints and share TrafficText
 * for the rest. WriteLine opens the file anew for each line while it holds the traffic lock, then
 * reports the outcome of the write to Failed or Recovered. These keep the state of an outage under
 * health_mutex_, where trouble() and unwritten() read it.
 */
#include "core/driver_interface/traffic_log.h"

#include <arpa/inet.h>
#include <fcntl.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/object_names.h"
#include "core/driver_interface/session_notes.h"
#include "platform/append_file.h"
#include "platform/full_io.h"
#include "platform/lock_file.h"
#include "platform/log_service.h"
#include "platform/unique_fd.h"

namespace cv {

namespace {

std::string CutText(std::string s) {
    if (s.size() > kTrafficTextSize - 1)
        s.resize(kTrafficTextSize - 1);
    return s;
}

// A null result makes TrafficText drop the record, whereas an unknown direction still makes a
// line, with "?".
const char* Verdict(uint32_t decision) {
    switch (decision) {
        case kDecisionAllowed:
            return "ALLOW";
        case kDecisionDenied:
            return "DENY";
        case kDecisionSummary:
            return "CLOSED";
        default:
            return nullptr;
    }
}

const char* Direction(int32_t direction) {
    switch (direction) {
        case kDirAny:
            return "*";
        case kDirIn:
            return "IN";
        case kDirOut:
            return "OUT";
        default:
            return "?";
    }
}

std::string Stamp(const std::tm& t) {
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return stamp;
}

const char* Protocol(uint32_t protocol) {
    if (protocol == static_cast<uint32_t>(kProtoTcp))
        return "TCP";
    if (protocol == static_cast<uint32_t>(kProtoUdp))
        return "UDP";
    return "IP";
}

}  // namespace

// localtime_r fills the caller's own struct, so threads do not share the static buffer of
// localtime.
std::tm CurrentLocalTime() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    return tm;
}

// The port comes in network order: the bytes 0x01 0xBB print as 443. The longest result, 15
// characters of address, a colon and 5 digits, fits the buffer.
std::string FormatEndpoint(uint32_t addr, uint16_t port_net) {
    char buf[32];
    in_addr a{addr};
    char dotted[INET_ADDRSTRLEN] = "0.0.0.0";
    ::inet_ntop(AF_INET, &a, dotted, sizeof dotted);
    if (port_net == 0)
        return dotted;
    std::snprintf(buf, sizeof buf, "%s:%d", dotted, ntohs(port_net));
    return buf;
}

std::string FormatEndpoint6(const uint8_t (&addr)[16], uint16_t port_net) {
    char text[INET6_ADDRSTRLEN] = "::";
    ::inet_ntop(AF_INET6, addr, text, sizeof text);
    if (port_net == 0)
        return text;
    return std::string("[") + text + "]:" + std::to_string(ntohs(port_net));
}

namespace {

bool MakesLine(uint32_t type) {
    return type != kEventNameRequest && type != kEventListenStart && type != kEventListenStop;
}

std::optional<std::string> TrafficText(const char* verdict, uint32_t protocol, int32_t direction,
                                       const std::string& src, const std::string& dst,
                                       std::string_view process) {
    if (!verdict)
        return std::nullopt;
    std::string text;
    text.reserve(128 + process.size());
    text += verdict;
    text += '\t';
    text += Protocol(protocol);
    text += '\t';
    text += Direction(direction);
    text += '\t';
    text += src;
    text += '\t';
    text += dst;
    text += '\t';
    text += process;
    return CutText(std::move(text));
}

}  // namespace

std::optional<std::string> FormatTrafficRecord(const flt_event& ev, std::string_view process,
                                               const RouteAddressFn& local_address) {
    if (!MakesLine(ev.type))
        return std::nullopt;
    uint32_t src = ev.src.addr;
    uint32_t dst = ev.dst.addr;
    // The source is settled first because the destination lookup uses it. With both zero, the
    // source is looked up toward 0 and the destination toward that result.
    if (src == 0)
        src = local_address(dst);
    if (dst == 0)
        dst = local_address(src);
    return TrafficText(Verdict(ev.decision), ev.protocol, ev.direction,
                       FormatEndpoint(src, ev.src.port), FormatEndpoint(dst, ev.dst.port), process);
}

std::optional<std::string> FormatTrafficRecord(const flt_event6& ev, std::string_view process) {
    if (!MakesLine(ev.type))
        return std::nullopt;
    return TrafficText(Verdict(ev.decision), ev.protocol, ev.direction,
                       FormatEndpoint6(ev.src.addr, ev.src.port),
                       FormatEndpoint6(ev.dst.addr, ev.dst.port), process);
}

// Members are initialised in the order of their declaration, so install_folder_ is filled before
// system_log_ needs it; the parameter has been moved from by then.
TrafficLog::TrafficLog(std::string install_folder, std::string lock_dir, LocalTimeFn clock)
    : install_folder_(std::move(install_folder)),
      lock_dir_(std::move(lock_dir)),
      clock_(std::move(clock)),
      system_log_(SystemLogSwitchedOn(install_folder_) ? std::make_unique<SystemLogWriter>()
                                                       : nullptr) {}

// The note is removed only when this log has an open failure, so a log that never failed leaves an
// existing note alone.
TrafficLog::~TrafficLog() {
    if (!trouble_.empty())
        SetSessionNote(lock_dir_, "traffic log", "");
}

std::string TrafficLog::DailyFilePath(const std::tm& day) const {
    char name[64];
    std::snprintf(name, sizeof name, "/log/%04d%02d%02d.log", day.tm_year + 1900, day.tm_mon + 1,
                  day.tm_mday);
    return install_folder_ + name;
}

bool TrafficLog::WriteLine(std::string_view text, int32_t pid) const {
    // Posted before the lock and the file, so the system log gets the uncut text even when the
    // file takes nothing.
    if (system_log_)
        system_log_->Post(text, pid);
    // One clock reading serves both the file name and the stamp: a line begun at 23:59:59 stays in
    // that day's file even if midnight passes before the write.
    const std::tm now = clock_();
    std::string path = DailyFilePath(now);
    auto lock = LockFile::Take(kTrafficLockName, lock_dir_);
    if (!lock)
        return false;
    // The umask decides the mode; in the installed data folder its default ACL
    // makes the file writable by every member of the group, who may also
    // leave a link or a FIFO there: both are refused, and told once a file.
    std::string why;
    UniqueFd fd = OpenForAppend(path, 0666, &why, /*readable=*/true);
    if (!fd) {
        // Only a refusal is logged; other open failures just drop the line. Remembering the path
        // keeps each further line from repeating the message, while the next day's file has a new
        // path and can be told again.
        if (why.ends_with("refused") && path != refused_path_) {
            refused_path_ = path;
            LogError(why.c_str());
        }
        return false;
    }
    std::string stamp = Stamp(now) + "\t";
    // A cut line keeps its line end, so the next line stays a line of its own.
    std::string line = stamp;
    // The stamp with its tab takes 9 bytes and the line end 2, leaving 1012 for the text: 9 + 1012
    // + 2 = 1023. A record already cut at 1023 thus loses up to 11 more bytes here.
    size_t room = kTrafficTextSize - 1 - line.size() - 2;
    line.append(text.substr(0, room));
    line += "\r\n";
    const off_t end = ::lseek(fd.get(), 0, SEEK_END);
    // A line an earlier writer left cut is ended first: this one stays whole.
    char last = '\n';
    // Reading back the last byte is why the file is opened readable. The preset '\n' means that an
    // empty file or a failed read adds no extra line end.
    if (end > 0 && ::pread(fd.get(), &last, 1, end - 1) == 1 && last != '\n')
        line.insert(0, "\r\n");
    if (WriteAll(fd.get(), line.data(), line.size())) {
        Recovered(now);
        return true;
    }
    // Saved at once, since ftruncate can overwrite errno before Failed turns it into text.
    const int error = errno;
    // No cut line is left: the file goes back to where it ended (where even
    // that fails, the next line written ends it first).
    if (end >= 0 && ::ftruncate(fd.get(), end) != 0)
        errno = error;
    Failed(path, error, now);
    return false;
}

// Counts each failed write, but logs and sets the note only for the first of an outage; a
// non-empty trouble_ marks the outage as open. Three failures in a row give one message and a
// count of 3.
void TrafficLog::Failed(const std::string& path, int error, const std::tm& now) const {
    std::lock_guard lock(health_mutex_);
    ++unwritten_;
    ++unwritten_now_;
    if (!trouble_.empty())
        return;
    trouble_ = "the traffic log " + path + " cannot be written since " + Stamp(now) + " (" +
               std::strerror(error) + ")";
    LogEvent("Lines are not written: " + trouble_ + ".");
    SetSessionNote(lock_dir_, "traffic log", trouble_);
}

// Runs after every successful write and returns at once unless an outage is open. The message must
// be built before unwritten_now_ is reset, or it would report 0 lines; unwritten_ keeps its total.
void TrafficLog::Recovered(const std::tm& now) const {
    std::lock_guard lock(health_mutex_);
    if (trouble_.empty())
        return;
    LogEvent("The traffic log is written again since " + Stamp(now) + ": " +
             std::to_string(unwritten_now_) + " lines could not be written.");
    trouble_.clear();
    unwritten_now_ = 0;
    SetSessionNote(lock_dir_, "traffic log", "");
}

std::string TrafficLog::trouble() const {
    std::lock_guard lock(health_mutex_);
    if (trouble_.empty())
        return "";
    // The count is added on each call, so it stays current while trouble_ keeps the time and
    // reason of the first failure.
    return trouble_ + ": " + std::to_string(unwritten_now_) + " lines not written";
}

uint64_t TrafficLog::unwritten() const {
    std::lock_guard lock(health_mutex_);
    return unwritten_;
}

}  // namespace cv
