// The protection run: live capture of every interface through the detector
// into security.log until a stop is asked for (the stop event, or an "exit"
// datagram on UDP port 4567 sent from one of this machine's own addresses by
// a socket of the user who runs the protection, or of root, still open when
// it arrives; the same datagram from anyone else is ignored). The capture is direct when
// the process may capture (root, or CAP_NET_RAW) and else goes through the
// capture helper cv_capture (for the members of its group), with the helper's
// "intrusion" filter either way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture_session.h"

namespace cv::ips {

// The end codes of a run.
inline constexpr int kIpsStopped = 0;
inline constexpr int kIpsNoAdapter = 10;        // no interface with an IPv4 address
inline constexpr int kIpsNoCaptureDevice = 11;  // libpcap lists no device
inline constexpr int kIpsUnwatchable = 13;      // a link type the detector cannot read
inline constexpr int kIpsStartFailed = 14;      // capture or exit socket cannot start
inline constexpr int kIpsCaptureFailed = 15;    // the capture broke while running

inline constexpr uint16_t kExitPort = 4567;

// What a run saw, as it ended.
struct ProtectionStats {
    uint64_t inspected = 0;  // packets through the detector
    uint32_t dropped = 0;    // packets the kernel dropped for want of room
    bool direct = false;     // captured itself, not through the helper
};

struct ProtectionOptions {
    int level = 2;
    std::string log_path;  // security.log
    std::string lock_dir;  // where cv_security_event lives (empty: the session's)
    std::string device = "any";
    uint16_t exit_port = kExitPort;
    capture::SessionOptions capture;   // default: the helper beside the program
    ProtectionStats* stats = nullptr;  // filled when the run ends, if given
};

// This machine's IPv4 addresses (host order), loopback included.
std::vector<uint32_t> OwnAddresses();

// Runs until stop_fd (an eventfd) is readable or an accepted "exit" arrives;
// the run's end code. error gets the text of a failure.
int RunProtection(const ProtectionOptions& options, int stop_fd, std::string& error);

}  // namespace cv::ips
