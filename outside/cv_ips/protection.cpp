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
#include <memory>

#include "outside/cv_ips/capture.h"
#include "platform/unique_fd.h"

namespace cv::ips {
namespace {

// Enough for the headers and the start of a request carrying a password.
constexpr int kSnapLength = 2048;
constexpr int kBufferBytes = 16 << 20;

struct PcapCloser {
    void operator()(pcap_t* p) const { pcap_close(p); }
};

bool HasCaptureDevice(std::string& error) {
    char err[PCAP_ERRBUF_SIZE] = "";
    pcap_if_t* devices = nullptr;
    if (pcap_findalldevs(&devices, err) != 0) {
        error = err;
        return false;
    }
    bool any = devices != nullptr;
    pcap_freealldevs(devices);
    if (!any) error = "no capture device";
    return any;
}

// The exit socket on UDP exit_port of every local address.
UniqueFd OpenExitSocket(uint16_t port, std::string& error) {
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

// True when an "exit" from one of our own addresses was among the datagrams.
bool ExitRequested(int fd) {
    bool stop = false;
    for (;;) {
        char data[16];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(fd, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return stop;
        if (n != 4 || std::memcmp(data, "exit", 4) != 0 || from.sin_family != AF_INET) continue;
        // Asked at receipt: the machine's addresses may have changed.
        std::vector<uint32_t> own = OwnAddresses();
        if (std::find(own.begin(), own.end(), ntohl(from.sin_addr.s_addr)) != own.end())
            stop = true;
    }
}

}  // namespace

std::vector<uint32_t> OwnAddresses() {
    std::vector<uint32_t> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
            out.push_back(ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr));
    ::freeifaddrs(list);
    return out;
}

int RunProtection(const ProtectionOptions& options, int stop_fd, std::string& error) {
    if (!HasCaptureDevice(error)) return kIpsNoCaptureDevice;
    std::vector<uint32_t> own = OwnAddresses();
    if (own.empty()) {
        error = "no interface has an IPv4 address";
        return kIpsNoAdapter;
    }
    char err[PCAP_ERRBUF_SIZE] = "";
    std::unique_ptr<pcap_t, PcapCloser> pcap(pcap_create(options.device.c_str(), err));
    if (!pcap) {
        error = err;
        return kIpsStartFailed;
    }
    pcap_set_snaplen(pcap.get(), kSnapLength);
    pcap_set_immediate_mode(pcap.get(), 1);
    pcap_set_buffer_size(pcap.get(), kBufferBytes);
    if (pcap_activate(pcap.get()) < 0 || pcap_setnonblock(pcap.get(), 1, err) != 0) {
        error = pcap_geterr(pcap.get());
        return kIpsStartFailed;
    }
    if (!LinkTypeSupported(pcap_datalink(pcap.get()))) {
        error = "link type " + std::to_string(pcap_datalink(pcap.get())) + " cannot be read";
        return kIpsUnwatchable;
    }
    int capture_fd = pcap_get_selectable_fd(pcap.get());
    if (capture_fd < 0) {
        error = "the capture cannot be waited on";
        return kIpsUnwatchable;
    }
    UniqueFd exit_socket = OpenExitSocket(options.exit_port, error);
    if (!exit_socket.valid()) return kIpsStartFailed;

    Capture capture(pcap.release());
    Detector detector(options.level, own);
    SecurityLog log(options.log_path, options.lock_dir);
    for (;;) {
        pollfd fds[] = {{stop_fd, POLLIN, 0}, {exit_socket.get(), POLLIN, 0},
                        {capture_fd, POLLIN, 0}};
        if (::poll(fds, 3, 1000) < 0 && errno != EINTR) {
            error = std::string("poll: ") + std::strerror(errno);
            return kIpsCaptureFailed;
        }
        if (fds[0].revents) {
            uint64_t n;
            while (::read(stop_fd, &n, sizeof n) == sizeof n) {}
            return kIpsStopped;
        }
        if (fds[1].revents && ExitRequested(exit_socket.get())) return kIpsStopped;
        // Also on a time-out: packets the kernel holds back are read.
        // A log that cannot be written costs its lines, not the protection.
        if (capture.Inspect(detector, log, -1, error) == Capture::kReadFailed)
            return kIpsCaptureFailed;
    }
}

}  // namespace cv::ips
