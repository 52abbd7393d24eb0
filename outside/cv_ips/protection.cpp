#include "outside/cv_ips/protection.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "capture/capture_device.h"
#include "outside/cv_ips/detector.h"
#include "outside/cv_ips/packet.h"
#include "outside/cv_ips/security_log.h"
#include "platform/sock_diag.h"
#include "platform/unique_fd.h"

namespace cv::ips {
namespace {

// Enough for the headers and the start of a request carrying a password.
constexpr int kSnapLength = 2048;

bool HasCaptureDevice(std::string& error) {
    auto devices = capture::ListCaptureDevices(&error);
    if (devices && devices->empty())
        error = "no capture device";
    return devices && !devices->empty();
}

// The exit socket on UDP exit_port of every local address.
UniqueFd OpenExitSocket(uint16_t port, std::string& error) {
    // Non-blocking is required: ExitRequested reads until the socket has nothing left and would
    // otherwise hang there.
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    int on = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (!fd.valid() || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        error = std::string("exit socket: ") + std::strerror(errno);
        return UniqueFd();
    }
    return fd;
}

// Who may ask the run to stop: this process's user and root. A socket of
// another user, or one closed before it could be asked about, is refused.
bool SentByUs(const sockaddr_in& from) {
    auto owners = UdpSocketOwners(ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
    if (!owners || owners->empty())
        return false;
    return std::all_of(owners->begin(), owners->end(),
                       [](uid_t uid) { return uid == 0 || uid == ::geteuid(); });
}

// True when an "exit" from one of our own addresses, sent by our own user
// or root, was among the datagrams.
bool ExitRequested(int fd) {
    bool stop = false;
    for (;;) {
        char data[16];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(fd, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            return stop;
        if (n != 4 || std::memcmp(data, "exit", 4) != 0 || from.sin_family != AF_INET)
            continue;
        // Asked at receipt: the machine's addresses may have changed.
        std::vector<uint32_t> own = OwnAddresses();
        if (std::find(own.begin(), own.end(), ntohl(from.sin_addr.s_addr)) != own.end() &&
            SentByUs(from))
            stop = true;
    }
}

// Waits for the end of the run: the stop event, an accepted "exit", or the
// capture ending of itself.
int Watch(int stop_fd, int exit_fd, int ended_fd, std::string& error) {
    for (;;) {
        pollfd fds[] = {{stop_fd, POLLIN, 0}, {exit_fd, POLLIN, 0}, {ended_fd, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0 && errno != EINTR) {
            error = std::string("poll: ") + std::strerror(errno);
            return kIpsCaptureFailed;
        }
        if (fds[0].revents) {
            uint64_t n;
            while (::read(stop_fd, &n, sizeof n) == sizeof n) {
            }
            return kIpsStopped;
        }
        if (fds[1].revents && ExitRequested(exit_fd))
            return kIpsStopped;
        if (fds[2].revents) {
            error = "the capture ended";
            return kIpsCaptureFailed;
        }
    }
}

}  // namespace

std::vector<uint32_t> OwnAddresses() {
    std::vector<uint32_t> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* i = list; i; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
            out.push_back(ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr));
    ::freeifaddrs(list);
    return out;
}

int RunProtection(const ProtectionOptions& options, int stop_fd, std::string& error) {
    if (!HasCaptureDevice(error))
        return kIpsNoCaptureDevice;
    std::vector<uint32_t> own = OwnAddresses();
    if (own.empty()) {
        error = "no interface has an IPv4 address";
        return kIpsNoAdapter;
    }
    UniqueFd exit_socket = OpenExitSocket(options.exit_port, error);
    if (!exit_socket.valid())
        return kIpsStartFailed;

    // The detector and the log belong to the capture's thread.
    Detector detector(options.level, own);
    SecurityLog log(options.log_path, options.lock_dir);
    std::vector<Alert> alerts;
    auto inspect = [&](const capture::PacketInfo& info, const uint8_t* bytes) {
        Packet p;
        if (!DecodePacket(info.datalink, bytes, info.captured, p))
            return;
        p.sec = static_cast<int64_t>(info.time_us / 1000000);
        p.usec = static_cast<int32_t>(info.time_us % 1000000);
        detector.Inspect(p, alerts);
        if (alerts.empty())
            return;
        // A log that cannot be written costs its lines, not the protection.
        std::string ignored;
        log.Append(alerts, ignored);
        alerts.clear();
    };
    capture::HelperRequest request;
    request.mode = capture::HelperMode::kPackets;
    request.device = options.device;
    request.snap_length = kSnapLength;
    request.filter = "intrusion";
    auto session = capture::CaptureSession::Start(request, inspect, options.capture, &error);
    if (!session)
        return kIpsStartFailed;
    if (!LinkTypeSupported(session->datalink())) {
        error = "link type " + std::to_string(session->datalink()) + " cannot be read";
        return kIpsUnwatchable;
    }
    int code = Watch(stop_fd, exit_socket.get(), session->ended_fd(), error);
    session->Stop();
    if (options.stats)
        *options.stats = {detector.inspected(), session->dropped(), session->direct()};
    return code;
}

}  // namespace cv::ips
