// A network namespace of the test's own with a veth pair in it:
//
//   cvcap0 10.9.0.1  <── veth ──>  cvcap1 10.9.0.2
//
// without IPv6 (no router or neighbour solicitations), so the only frames
// on the pair are the ones the test sends. Frames go out as raw Ethernet
// frames to a MAC address nobody has, so the stack drops them without a
// reply. Needs root; the calling thread stays in the namespace.
#pragma once

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/private_network.h"
#include "tests/support/wait_until.h"

namespace cv::test {

class VethNamespace {
  public:
    static constexpr const char* kLocal = "cvcap0";
    static constexpr const char* kPeer = "cvcap1";
    static constexpr const char* kLocalAddress = "10.9.0.1";
    static constexpr const char* kPeerAddress = "10.9.0.2";

    // Empty when it could not be made; why() says why.
    VethNamespace() {
        if (geteuid() != 0) {
            why_ = "needs root (network namespace and veth pair)";
            return;
        }
        if (!EnterPrivateNetwork()) {
            why_ = std::string("no network namespace: ") + std::strerror(errno);
            return;
        }
        for (const char* f : {"/proc/sys/net/ipv6/conf/all/disable_ipv6",
                              "/proc/sys/net/ipv6/conf/default/disable_ipv6"}) {
            std::ofstream(f) << "1";
        }
        if (std::system("ip link add cvcap0 type veth peer name cvcap1 >/dev/null 2>&1") != 0) {
            why_ = "no veth pair (ip link add ... type veth failed)";
            return;
        }
        ready_ = std::system("ip link set cvcap0 up && ip link set cvcap1 up") == 0;
        if (!ready_) {
            why_ = "the veth pair cannot be brought up";
            return;
        }
        // The carrier comes up a moment later (and with it the order of
        // libpcap's device list, which puts running devices first).
        WaitUntil([] { return Running(kLocal) && Running(kPeer); });
    }
    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }

    // One IPv4 frame from `source` sent out of interface `from`.
    static std::vector<uint8_t> Frame(const char* source, const char* destination) {
        std::vector<uint8_t> f(60, 0);
        const uint8_t nobody[6] = {0x02, 0, 0, 0, 0, 0x99};
        std::memcpy(f.data(), nobody, 6);
        f[6] = 0x02;
        f[12] = 0x08;  // IPv4
        f[14] = 0x45;
        f[17] = 46;  // total length
        f[22] = 64;
        f[23] = 17;
        inet_pton(AF_INET, source, f.data() + 26);
        inet_pton(AF_INET, destination, f.data() + 30);
        return f;
    }

    // A raw socket on an interface; `bypass`: frames skip the queueing
    // discipline (and the taps of the sending interface).
    static int RawSocket(const char* interface, bool bypass = false) {
        int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (bypass) {
            int one = 1;
            setsockopt(fd, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof one);
        }
        sockaddr_ll a{};
        a.sll_family = AF_PACKET;
        a.sll_ifindex = static_cast<int>(if_nametoindex(interface));
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // Sends `count` frames; false when one could not be sent.
    static bool Send(const char* interface, const char* source, const char* destination,
                     int count) {
        int fd = RawSocket(interface);
        if (fd < 0)
            return false;
        std::vector<uint8_t> f = Frame(source, destination);
        bool ok = true;
        for (int i = 0; i < count && ok; ++i)
            ok = send(fd, f.data(), f.size(), 0) == static_cast<ssize_t>(f.size());
        close(fd);
        return ok;
    }

    // Sends `rate` frames a second for `seconds` out of `interface` (the
    // frames in turn), in batches a fraction of a millisecond apart,
    // skipping the queueing discipline; the frames sent.
    static long SendPaced(const char* interface, const std::vector<std::vector<uint8_t>>& frames,
                          int rate, int seconds) {
        int fd = RawSocket(interface, true);
        if (fd < 0 || frames.empty())
            return 0;
        auto start = std::chrono::steady_clock::now();
        long sent = 0;
        const long total = static_cast<long>(rate) * seconds;
        size_t next = 0;
        while (sent < total) {
            double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            long due = std::min(total, static_cast<long>(elapsed * rate));
            while (sent < due) {
                const std::vector<uint8_t>& f = frames[next];
                if (send(fd, f.data(), f.size(), 0) > 0) {
                    ++sent;
                    next = (next + 1) % frames.size();
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        close(fd);
        return sent;
    }

    // The kernel's frame counters of an interface in this namespace
    // (/proc/self/net/dev: sysfs shows the namespace it was mounted in).
    struct Packets {
        uint64_t rx = 0, tx = 0;
    };
    static Packets Statistics(const char* interface) {
        std::ifstream in("/proc/self/net/dev");
        std::string line;
        Packets p;
        while (std::getline(in, line)) {
            size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            std::string name = line.substr(0, colon);
            name.erase(0, name.find_first_not_of(' '));
            if (name != interface)
                continue;
            std::istringstream fields(line.substr(colon + 1));
            uint64_t v[10] = {};
            for (uint64_t& f : v)
                fields >> f;
            p.rx = v[1];
            p.tx = v[9];
        }
        return p;
    }

  private:
    static bool Running(const char* interface) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, interface, IFNAMSIZ - 1);
        bool running = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                       (request.ifr_flags & IFF_RUNNING) != 0;
        if (fd >= 0)
            close(fd);
        return running;
    }

    bool ready_ = false;
    std::string why_;
};

}  // namespace cv::test
