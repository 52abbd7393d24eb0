/*
 * Judges packets one at a time by address, port, flags and payload, and turns suspicious ones into
 * alerts. Inspect sorts each packet by whether its ends are local and by the level, then hands it
 * to the inbound, outbound or scan checks. These keep their memory in maps keyed by address, which
 * Prune trims, and filter repeats before calling Raise, which limits each kind per minute. All
 * timing uses the packets' own timestamps, not the clock, so a recorded file is judged by the
 * times it was captured.
 */
#include "outside/cv_ips/detector.h"

#include <algorithm>
#include <cctype>
#include <span>
#include <utility>

namespace cv::ips {
namespace {

struct Service {
    uint16_t port;
    const char* name;
};

constexpr Service kLoginServices[] = {
    {22, "SSH"}, {23, "Telnet"}, {513, "rlogin"}, {3389, "Remote Desktop"}, {5900, "VNC"}};

// TCP unless marked; Back Orifice listens on UDP.
constexpr Service kBackdoors[] = {{1243, "SubSeven"},
                                  {1999, "BackDoor"},
                                  {3127, "MyDoom"},
                                  {4444, "Blaster"},
                                  {5554, "Sasser"},
                                  {6711, "SubSeven"},
                                  {9996, "Sasser"},
                                  {12345, "NetBus"},
                                  {12346, "NetBus"},
                                  {20034, "NetBus Pro"},
                                  {27374, "SubSeven"},
                                  {31337, "Back Orifice"},
                                  {54320, "Back Orifice 2000"},
                                  {54321, "Back Orifice 2000"}};
// The backdoor table is searched for TCP only, so this port is tested separately for UDP.
constexpr uint16_t kBackOrificeUdp = 31337;

constexpr Service kProbedServices[] = {{111, "RPC portmapper"},
                                       {135, "MS RPC"},
                                       {137, "NetBIOS name service"},
                                       {138, "NetBIOS datagram service"},
                                       {139, "NetBIOS session service"},
                                       {161, "SNMP"},
                                       {445, "SMB"},
                                       {623, "IPMI"},
                                       {2049, "NFS"},
                                       {5985, "WinRM"},
                                       {5986, "WinRM"},
                                       {10000, "Webmin"}};

template <size_t N>
const char* Find(const Service (&table)[N], uint16_t port) {
    for (const Service& s : table)
        if (s.port == port)
            return s.name;
    return nullptr;
}

// Indexed by AlertKind, in step with kPriorities. The asserts below check only the lengths, so a
// new or moved kind needs its entry put at the matching position in both tables.
constexpr const char* kTypes[] = {"Attempted User Privilege Gain", "Trojan Activity",
                                  "Attempted Information Leak",    "Potential Credential Exposure",
                                  "Detection of a Network Scan",   "Detection of a Network Scan",
                                  "Detection of a Network Scan",   "Detection of a Network Scan",
                                  "Detection of a Network Scan",   "Misc Activity"};
constexpr int kPriorities[] = {1, 1, 2, 2, 2, 2, 2, 2, 2, 3};
static_assert(std::size(kTypes) == static_cast<size_t>(AlertKind::kCount));
static_assert(std::size(kPriorities) == static_cast<size_t>(AlertKind::kCount));

// Only the text is converted to upper case, so the prefix must be given in capitals; a lower-case
// letter in it would never match.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// As with StartsWithNoCase, the needle must be in capitals.
bool ContainsNoCase(std::string_view text, std::string_view needle) {
    text = text.substr(0, 2048);  // request headers sit at the start
    auto it = std::search(
        text.begin(), text.end(), needle.begin(), needle.end(),
        [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
    return it != text.end();
}

// The protocol whose password the payload sends in clear, or null.
const char* CleartextPassword(uint16_t port, std::string_view data) {
    switch (port) {
        case 21:
            return StartsWithNoCase(data, "PASS ") ? "FTP" : nullptr;
        case 110:
            return StartsWithNoCase(data, "PASS ") ? "POP3" : nullptr;
        case 143: {
            // "tag LOGIN user password"
            size_t blank = data.find(' ');
            // For "a1 LOGIN bob pw" the blank is at 2, and the rest from 3 on, "LOGIN bob pw", is
            // tested. Without a blank there is no tag and so no match.
            return blank != std::string_view::npos &&
                           StartsWithNoCase(data.substr(blank + 1), "LOGIN ")
                       ? "IMAP"
                       : nullptr;
        }
        case 25:
        case 587:
            return StartsWithNoCase(data, "AUTH PLAIN") || StartsWithNoCase(data, "AUTH LOGIN")
                       ? "SMTP"
                       : nullptr;
        case 80:
        case 8080:
            // The leading line feed ties the match to the start of a header line, so the same
            // words inside another header or the request line do not count.
            return ContainsNoCase(data, "\nAUTHORIZATION: BASIC ") ? "HTTP" : nullptr;
        default:
            return nullptr;
    }
}

const char* IcmpEvent(uint8_t type) {
    switch (type) {
        case 8:
            return "ICMP echo request";
        case 3:
            return "ICMP destination unreachable";
        case 5:
            return "ICMP redirect";
        case 11:
            return "ICMP time exceeded";
        case 13:
            return "ICMP timestamp request";
        case 17:
            return "ICMP address mask request";
        default:
            return nullptr;
    }
}

// True for the first packet of a TCP connection. The answer to it carries ACK as well and fails
// the test; PSH and URG are ignored.
constexpr bool SynOnly(uint8_t flags) {
    return (flags & (tcp::kSyn | tcp::kAck | tcp::kRst | tcp::kFin)) == tcp::kSyn;
}

constexpr size_t kMaxSources = 65536;

}  // namespace

// A level out of range is pulled to the nearest valid one: 0 becomes 1 and 7 becomes 3.
Detector::Detector(int level, std::vector<uint32_t> local)
    : level_(std::clamp(level, 1, 3)), local_(std::move(local)) {}

// Counts alerts per kind in a one-minute window that starts with the first alert after the old one
// ran out. Alerts beyond kAlertsPerMinute are only counted in held_back_. A timestamp earlier than
// the window's start also opens a new window, so that a step back in time cannot block a kind for
// long.
void Detector::Raise(AlertKind kind, std::string attempt, const Packet& p,
                     std::vector<Alert>& out) {
    Counter& c = per_kind_[static_cast<int>(kind)];
    if (p.sec - c.start >= 60 || p.sec < c.start)
        c = {p.sec, 0};
    if (c.count >= kAlertsPerMinute) {
        ++held_back_;
        return;
    }
    ++c.count;
    Alert a;
    a.kind = kind;
    a.attempt = std::move(attempt);
    a.type = kTypes[static_cast<int>(kind)];
    a.priority = kPriorities[static_cast<int>(kind)];
    a.packet = p;
    // Alerts are kept until after the capture callback, while libpcap's packet bytes are only
    // promised during it, so the payload is dropped. This also keeps a password that was seen out
    // of the alert.
    a.packet.payload = {};
    out.push_back(std::move(a));
}

// True when this kind and key were not let through within the last 60 seconds. Refused repeats do
// not move the stored time: after a pass at 100, 159 is refused and 160 passes, even under a
// steady stream.
bool Detector::FirstInMinute(AlertKind kind, uint64_t key, int64_t sec) {
    // Callers build keys of 48 bits, an address shifted by 16 plus a port or ICMP type, so the
    // kind in the top byte cannot collide with them. Address 0x0A000001 with port 31337 gives
    // 0x0A0000017A69.
    key ^= static_cast<uint64_t>(kind) << 56;
    auto [it, fresh] = repeats_.try_emplace(key, sec);
    if (fresh)
        return true;
    if (sec - it->second < 60 && sec >= it->second)
        return false;
    it->second = sec;
    return true;
}

void Detector::Inspect(const Packet& p, std::vector<Alert>& out) {
    ++inspected_;
    // Besides the minute's turn, a map that has outgrown kMaxSources forces a prune on the next
    // packet, which bounds memory under many sources.
    if (p.sec - last_prune_ >= 60 || login_.size() > kMaxSources || repeats_.size() > kMaxSources ||
        scans_.size() > kMaxSources)
        Prune(p.sec);
    bool from_local = IsLocal(p.src);
    // Level 1 runs only part of the inbound checks, level 2 adds service probes and outbound
    // passwords, level 3 adds ICMP and scans. The scan check does not need a local destination,
    // and traffic between two local addresses is not examined.
    if (!from_local) {
        if (IsLocal(p.dst))
            InspectInbound(p, out);
        if (level_ >= 3)
            InspectScan(p, out);
    } else if (level_ >= 2 && !IsLocal(p.dst)) {
        InspectOutbound(p, out);
    }
}

void Detector::InspectInbound(const Packet& p, std::vector<Alert>& out) {
    uint64_t src_key = static_cast<uint64_t>(p.src) << 16;
    if (p.proto == Proto::kTcp && SynOnly(p.flags)) {
        if (const char* name = Find(kLoginServices, p.dport)) {
            Counter& c = login_[src_key | p.dport];
            if (p.sec - c.start >= kLoginWindowSec || p.sec < c.start)
                c = {p.sec, 0};
            // Testing for equality raises one alert per window, at the attempt that reaches the
            // threshold; later ones only add to the count until the window restarts. Attempts are
            // counted per source and port.
            if (++c.count == kLoginAttemptsThreshold)
                Raise(AlertKind::kLoginAttempts,
                      std::string("Repeated ") + name + " login attempts", p, out);
        }
        if (const char* name = Find(kBackdoors, p.dport)) {
            if (FirstInMinute(AlertKind::kBackdoor, src_key | p.dport, p.sec))
                Raise(AlertKind::kBackdoor, std::string(name) + " backdoor access attempt", p, out);
        }
    } else if (p.proto == Proto::kUdp && p.dport == kBackOrificeUdp) {
        if (FirstInMinute(AlertKind::kBackdoor, src_key | p.dport, p.sec))
            Raise(AlertKind::kBackdoor, "Back Orifice backdoor access attempt", p, out);
    }
    if (level_ < 2)
        return;
    // TCP and UDP share the key here, so a source trying port 137 over both within a minute gives
    // one alert.
    if ((p.proto == Proto::kTcp && SynOnly(p.flags)) || p.proto == Proto::kUdp) {
        if (const char* name = Find(kProbedServices, p.dport)) {
            if (FirstInMinute(AlertKind::kServiceProbe, src_key | p.dport, p.sec))
                Raise(AlertKind::kServiceProbe, std::string(name) + " probe", p, out);
        }
    }
    if (level_ < 3)
        return;
    if (p.proto == Proto::kIcmp) {
        if (const char* name = IcmpEvent(p.icmp_type)) {
            // The ICMP type takes the port's place in the key, so an echo request does not silence
            // a redirect from the same source.
            if (FirstInMinute(AlertKind::kIcmp, src_key | p.icmp_type, p.sec))
                Raise(AlertKind::kIcmp, name, p, out);
        }
    }
}

void Detector::InspectOutbound(const Packet& p, std::vector<Alert>& out) {
    if (p.proto != Proto::kTcp || p.payload.empty())
        return;
    if (const char* proto = CleartextPassword(p.dport, p.payload)) {
        // Keyed by the server instead of the sender: several local machines logging in to one
        // server and port share one alert a minute.
        uint64_t key = static_cast<uint64_t>(p.dst) << 16 | p.dport;
        if (FirstInMinute(AlertKind::kCleartextPassword, key, p.sec))
            Raise(AlertKind::kCleartextPassword,
                  std::string(proto) + " password sent in clear text", p, out);
    }
}

// Flag combinations that do not open a connection are reported from a single packet, while plain
// SYNs are gathered per source until enough different ports or hosts have been tried.
void Detector::InspectScan(const Packet& p, std::vector<Alert>& out) {
    if (p.proto != Proto::kTcp)
        return;
    uint8_t f = p.flags;
    constexpr uint8_t kXmas = tcp::kFin | tcp::kPsh | tcp::kUrg;
    AlertKind stealth = AlertKind::kCount;
    const char* what = nullptr;
    if (f == 0) {
        stealth = AlertKind::kNullScan, what = "TCP NULL scan";
    } else if (f == tcp::kFin) {
        // FIN must stand alone, since an ordinary close sends it together with ACK. The Xmas test
        // allows further bits but refuses SYN and ACK.
        stealth = AlertKind::kFinScan, what = "TCP FIN scan";
    } else if ((f & kXmas) == kXmas && !(f & (tcp::kSyn | tcp::kAck))) {
        stealth = AlertKind::kXmasScan, what = "TCP Xmas scan";
    }
    if (what) {
        if (FirstInMinute(stealth, static_cast<uint64_t>(p.src) << 16, p.sec))
            Raise(stealth, what, p, out);
        return;
    }
    if (!SynOnly(f))
        return;
    ScanState& s = scans_[p.src];
    if (p.sec - s.start >= kScanWindowSec || p.sec < s.start) {
        // Both flags must be worked out before the state is cleared, as they need the old start.
        // If an alerted window began at 100, a restart at 159 keeps the flag and moves the start
        // to 159; a restart at 219 or later drops it.
        bool port_alerted = s.port_alerted && p.sec - s.start < 60;
        bool sweep_alerted = s.sweep_alerted && p.sec - s.start < 60;
        s = ScanState{};
        s.start = p.sec;
        // An alerted scan is not told again while it goes on.
        s.port_alerted = port_alerted;
        s.sweep_alerted = sweep_alerted;
    }
    auto ports = std::span(s.ports).first(s.port_count);
    // Only ports not yet in the list are added, whichever host they were tried on. Once alerted,
    // collecting stops, and the count goes back to 0, so the index stays below the threshold.
    if (!s.port_alerted && std::find(ports.begin(), ports.end(), p.dport) == ports.end()) {
        s.ports[s.port_count++] = p.dport;
        if (s.port_count >= kScanPortsThreshold) {
            s.port_alerted = true;
            s.port_count = 0;
            Raise(AlertKind::kPortScan, "TCP SYN port scan", p, out);
        }
    }
    auto hosts = std::span(s.hosts).first(s.host_count);
    // Works like the port list but on destination addresses, so one SYN can advance both counts
    // and even raise both alerts.
    if (!s.sweep_alerted && std::find(hosts.begin(), hosts.end(), p.dst) == hosts.end()) {
        s.hosts[s.host_count++] = p.dst;
        if (s.host_count >= kSweepHostsThreshold) {
            s.sweep_alerted = true;
            s.host_count = 0;
            Raise(AlertKind::kHostSweep, "TCP SYN host sweep", p, out);
        }
    }
}

// Scan entries stay 60 seconds instead of kScanWindowSec because InspectScan carries their alerted
// flags over that long. Clearing a map that is still too large also forgets running counts and
// recent repeats, but the limit per kind in Raise stays in force.
void Detector::Prune(int64_t sec) {
    last_prune_ = sec;
    std::erase_if(login_, [&](const auto& e) { return sec - e.second.start >= kLoginWindowSec; });
    std::erase_if(repeats_, [&](const auto& e) { return sec - e.second >= 60; });
    std::erase_if(scans_, [&](const auto& e) { return sec - e.second.start >= 60; });
    // A flood of forged sources within one minute: start afresh rather than grow.
    if (login_.size() > kMaxSources)
        login_.clear();
    if (repeats_.size() > kMaxSources)
        repeats_.clear();
    if (scans_.size() > kMaxSources)
        scans_.clear();
}

}  // namespace cv::ips
