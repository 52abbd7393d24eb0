// What supervises the programs' sockets for the daemon. Made on the daemon's
// I/O manager before the driver starts (the driver attaches its filters on
// its transports), started once the devices are served, its listener polled
// beside theirs, stopped before the driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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
    // Beyond a process's chain, the chains or the users changed.
    virtual void ChainsChanged() {}
    // Calls decided from now on are left to the next daemon.
    virtual void BeginStop() = 0;
    virtual void Stop() = 0;
    // Programs supervised now.
    virtual size_t supervised() = 0;
    // Which programs are filtered, for cvctl status.
    virtual std::string interception() const { return "programs under cv_run"; }
    // The session (the control device's client) is pid; its sockets are never held.
    virtual void SessionIs(uint32_t pid) { (void)pid; }
    // The image path the provider saw for pid, for a process gone since.
    virtual std::optional<std::string> ImagePath(uint32_t pid) const {
        (void)pid;
        return std::nullopt;
    }
    // Process pid has ended: true when the provider ends its driver record
    // itself, later (its calls are still being served); false: end it now.
    virtual bool EndsLater(uint32_t pid) {
        (void)pid;
        return false;
    }
    // The IOCTL_CMD_GET_REFUSED_SOCKETS lines after notice `after`, at most room bytes.
    virtual std::string RefusedSockets(uint32_t after, size_t room) {
        (void)after;
        (void)room;
        return {};
    }
};

}  // namespace cv::host
