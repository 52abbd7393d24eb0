// The daily traffic file: one file per local day in the install folder's log
// folder, one line per allowed, denied or closed connection, appended under
// the traffic lock. The writer keeps no file open between lines.
#pragma once

#include <mutex>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/flt_records.h"
#include "outside/cv_utils/system_log.h"

namespace cv {

// Local time of day; injectable so day boundaries are tested without waiting.
using LocalTimeFn = std::function<std::tm()>;
std::tm CurrentLocalTime();

// Local address (network order) toward an address; 0 when none is found.
using RouteAddressFn = std::function<uint32_t(uint32_t toward)>;

// The buffer size of the record text and of the line: both are cut at 1023.
inline constexpr size_t kTrafficTextSize = 1024;

// "verdict\tprotocol\tdirection\tsource\tdestination\tprocess" for an event
// record; nullopt for records that make no line (process-name requests,
// listen records, decisions other than allowed, denied and closed). A zero
// source address is the local address toward the destination, then a zero
// destination the local address toward the source.
std::optional<std::string> FormatTrafficRecord(const flt_event& ev, std::string_view process,
                                               const RouteAddressFn& local_address);

// Dotted quad of a network-order address, with ":port" when the port is not 0.
std::string FormatEndpoint(uint32_t addr, uint16_t port_net);

// The same line for an IPv6 record: its addresses in their usual text form,
// in brackets before a port ("[2001:db8::1]:443"); a zero address stays "::".
std::optional<std::string> FormatTrafficRecord(const flt_event6& ev, std::string_view process);
std::string FormatEndpoint6(const uint8_t (&addr)[16], uint16_t port_net);

class TrafficLog {
  public:
    // lock_dir: where the traffic lock lives (empty: the session object directory).
    explicit TrafficLog(std::string install_folder, std::string lock_dir = {},
                        LocalTimeFn clock = CurrentLocalTime);
    ~TrafficLog();  // takes back its note of a file it could not write

    // Appends "HH:MM:SS\ttext\r\n" to the file of the day the call reads from
    // the clock. False when the line is dropped: the lock cannot be opened,
    // the file cannot be opened (the log folder is not created) or written.
    // The line also goes to the system log (with its process, when pid > 0),
    // unless corvane.conf switched that off when the log was made.
    bool WriteLine(std::string_view text, int32_t pid = 0) const;

    // While lines cannot be written to the file: what is wrong, since when,
    // and how many lines went unwritten ("" while the file takes them).
    std::string trouble() const;
    // Lines that could not be written, since the log was made.
    uint64_t unwritten() const;

    // The local time of the log's clock.
    std::tm Now() const { return clock_(); }

    // install folder + "/log/YYYYMMDD.log" for that day.
    std::string DailyFilePath(const std::tm& day) const;

  private:
    std::string install_folder_;
    std::string lock_dir_;
    LocalTimeFn clock_;
    mutable std::string refused_path_;  // the day's file last told as refused
    // A failed write is told once, at its start and at its end.
    void Failed(const std::string& path, int error, const std::tm& now) const;
    void Recovered(const std::tm& now) const;
    mutable std::mutex health_mutex_;
    mutable uint64_t unwritten_ = 0;
    mutable uint64_t unwritten_now_ = 0;           // since the failure began
    mutable std::string trouble_;                  // empty while writes succeed
    std::unique_ptr<SystemLogWriter> system_log_;  // null: switched off
};

}  // namespace cv
