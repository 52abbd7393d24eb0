// What supervises the programs' sockets for the daemon. Made on the daemon's
// I/O manager before the driver starts (the driver attaches its filters on
// its transports), started once the devices are served, its listener polled
// beside theirs, stopped before the driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace cv::host {

class SocketProvider {
  public:
    using PeerCheck = std::function<bool(int conn)>;

    virtual ~SocketProvider() = default;
    // Starts serving in dir, peers checked by check; false when it cannot.
    virtual bool Start(const std::string& dir, PeerCheck check) = 0;
    virtual int listener() const = 0;
    virtual void Accept() = 0;
    // Chains were activated.
    virtual void SessionLoaded() = 0;
    // What the rules decide may have changed (see DeviceServer::OnRulesChanged);
    // settle: return once the provider follows.
    virtual void RulesChanged(bool /*settle*/) {}
    // Calls decided from now on are left to the next daemon.
    virtual void BeginStop() = 0;
    virtual void Stop() = 0;
    // Programs supervised now.
    virtual size_t supervised() = 0;
    // The IOCTL_CMD_GET_REFUSED_SOCKETS lines after notice `after`, at most room bytes.
    virtual std::string RefusedSockets(uint32_t after, size_t room) {
        (void)after;
        (void)room;
        return {};
    }
};

}  // namespace cv::host
