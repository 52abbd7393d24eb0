// Serves the driver's two devices as Unix stream sockets in the driver object
// directory (mode 0660): the control device to one client at a time, the info
// device to many. Every peer is checked with SO_PEERCRED. Each connection is
// one open handle served by a thread of its own; a malformed frame closes only
// that connection, and its end is the device's close request.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "driver/dispatch/control_device.h"
#include "platform/unique_fd.h"

namespace cv::drv {
struct DriverState;
}

namespace cv::host {

class ProcessWatch;

class DeviceServer {
  public:
    static constexpr size_t kMaxClients = 64;

    DeviceServer(drv::DriverState& state, ProcessWatch* watch, uid_t own_uid, gid_t own_gid)
        : state_(state), watch_(watch), uid_(own_uid), gid_(own_gid) {}
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    // Runs after each chain activation on the control device (the last step
    // of a session's loading), on the client's thread.
    void OnChainsActivated(std::function<void()> fn) { on_activated_ = std::move(fn); }
    // Runs after each request that may change what the rules decide (chains,
    // users, a process's chain) and after the control device's close;
    // settle: the request ends a change (an activation, a new user list),
    // and is answered once what follows the rules has followed them;
    // chains: more than one process's chain changed.
    void OnRulesChanged(std::function<void(bool settle, bool chains)> fn) {
        on_rules_changed_ = std::move(fn);
    }
    // keeps(pid): the record of a process named after its end is not dropped
    // now, whoever keeps it ends it later.
    void KeepEnded(std::function<bool(uint32_t pid)> keeps) { keeps_ = std::move(keeps); }
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Creates both sockets in dir, replacing leftovers. False (logged) on failure.
    bool Start(const std::string& dir);
    int listener(drv::DeviceKind kind) const {
        return kind == drv::DeviceKind::Control ? control_.get() : info_.get();
    }
    // Accepts one pending connection of the device (its listener is readable).
    void Accept(drv::DeviceKind kind);
    // Ends every connection (each as the device's close), then removes the sockets.
    void Stop();

    // The host's own info-device commands, answered as text (set before
    // Start): source(input, room) gives the answer; one longer than the
    // caller's room fails with STATUS_BUFFER_TOO_SMALL.
    using TextSource = std::function<std::string(std::span<const uint8_t> input, size_t room)>;
    void SetTextCommand(uint32_t code, TextSource source) { text_[code] = std::move(source); }
    // The process holding the control device; 0 when it is closed.
    pid_t control_pid() const { return control_pid_; }

  private:
    struct Client {
        UniqueFd fd;
        drv::DeviceKind kind;
        pid_t pid;
        uid_t uid;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void Serve(Client& client);
    void ReapFinished();

    drv::DriverState& state_;
    ProcessWatch* watch_;
    std::function<void()> on_activated_;
    std::function<void(bool settle, bool chains)> on_rules_changed_;
    std::function<bool(uint32_t pid)> keeps_;
    uid_t uid_;
    gid_t gid_;
    std::string dir_;
    UniqueFd control_;
    UniqueFd info_;
    std::map<uint32_t, TextSource> text_;
    std::atomic<pid_t> control_pid_{0};
    std::mutex mutex_;  // guards clients_
    std::list<std::unique_ptr<Client>> clients_;
};

}  // namespace cv::host
