// The intrusion detector: looks at each decoded packet and raises alerts by
// the level (1 minimal, 2 medium, 3 maximum), each level adding to the one
// below it:
//   1  repeated connection attempts from one source to a login service
//      (ssh, telnet, rlogin, remote desktop, VNC); inbound attempts on
//      well-known backdoor ports
//   2  probes of file-sharing and management services; passwords leaving the
//      machine in clear text (FTP, POP3, IMAP, SMTP, HTTP basic)
//   3  port scans and host sweeps from one source, and the FIN, NULL and Xmas
//      probes; ICMP events (echo, unreachable, redirect, timestamp, mask)
// Time is the packets' own capture time, so a recorded capture gives the
// same alerts as the traffic did. Each kind of alert is limited to
// kAlertsPerMinute a minute; repeats from one source are held back for a
// minute; the state kept per source is bounded.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "outside/cv_ips/packet.h"

namespace cv::ips {

enum class AlertKind : uint8_t {
    kLoginAttempts,
    kBackdoor,
    kServiceProbe,
    kCleartextPassword,
    kPortScan,
    kHostSweep,
    kFinScan,
    kNullScan,
    kXmasScan,
    kIcmp,
    kCount
};

struct Alert {
    AlertKind kind{};
    std::string attempt;    // what was attempted
    const char* type = "";  // its class
    int priority = 3;       // 1 high, 2 medium, 3 low
    Packet packet;          // the packet that raised it (payload not kept)
};

inline constexpr int kAlertsPerMinute = 20;
inline constexpr int kLoginAttemptsThreshold = 5;  // in kLoginWindowSec
inline constexpr int kLoginWindowSec = 60;
inline constexpr int kScanPortsThreshold = 20;   // distinct ports in kScanWindowSec
inline constexpr int kSweepHostsThreshold = 10;  // distinct hosts in kScanWindowSec
inline constexpr int kScanWindowSec = 10;

class Detector {
  public:
    // local: this machine's IPv4 addresses (host order). Traffic from them
    // is never taken for an attack; passwords count only when they leave.
    Detector(int level, std::vector<uint32_t> local);

    // Appends the alerts the packet raises.
    void Inspect(const Packet& packet, std::vector<Alert>& out);

    int level() const { return level_; }
    uint64_t inspected() const { return inspected_; }
    uint64_t held_back() const { return held_back_; }  // over a kind's limit

  private:
    struct Counter {
        int64_t start = 0;
        int count = 0;
    };
    // The distinct ports and hosts one source tried in its window, up to
    // the thresholds (no allocation per source).
    struct ScanState {
        int64_t start = 0;
        std::array<uint16_t, kScanPortsThreshold> ports{};
        std::array<uint32_t, kSweepHostsThreshold> hosts{};
        uint8_t port_count = 0, host_count = 0;
        bool port_alerted = false, sweep_alerted = false;
    };

    // A machine has a few addresses: a scan beats a hash.
    bool IsLocal(uint32_t address) const {
        return std::find(local_.begin(), local_.end(), address) != local_.end();
    }
    void Raise(AlertKind kind, std::string attempt, const Packet& p, std::vector<Alert>& out);
    // True once a minute per key: repeats of one alert from one source.
    bool FirstInMinute(AlertKind kind, uint64_t key, int64_t sec);
    void InspectInbound(const Packet& p, std::vector<Alert>& out);
    void InspectOutbound(const Packet& p, std::vector<Alert>& out);
    void InspectScan(const Packet& p, std::vector<Alert>& out);
    void Prune(int64_t sec);

    int level_;
    std::vector<uint32_t> local_;
    Counter per_kind_[static_cast<int>(AlertKind::kCount)];
    std::unordered_map<uint64_t, Counter> login_;    // source, port
    std::unordered_map<uint64_t, int64_t> repeats_;  // kind, source, detail
    std::unordered_map<uint32_t, ScanState> scans_;  // source
    int64_t last_prune_ = 0;
    uint64_t inspected_ = 0, held_back_ = 0;
};

}  // namespace cv::ips
