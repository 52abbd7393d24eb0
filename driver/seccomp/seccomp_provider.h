// Everything the daemon needs to supervise programs started with cv_run:
// the transports below the driver, the socket layer above it, the
// supervisor, the socket monitor and the attach socket.
//
// Use: construct on the daemon's I/O manager before the driver's start (the
// driver attaches its filters on these transports); Start once the devices
// are served; poll attach_listener() and call AcceptAttach() when readable;
// Stop before the driver is cleaned up.
#pragma once

#include <memory>
#include <string>

#include "driver/kernel/io_manager.h"
#include "driver/seccomp/attach_server.h"
#include "driver/seccomp/driver_socket_layer.h"
#include "driver/seccomp/seccomp_supervisor.h"
#include "driver/seccomp/seccomp_transport.h"
#include "driver/seccomp/socket_monitor.h"

namespace cv::seccomp {

class SeccompProvider {
  public:
    SeccompProvider(kern::IoManager& io, DriverSocketLayer::TokenUserOf token_user);
    ~SeccompProvider();
    SeccompProvider(const SeccompProvider&) = delete;
    SeccompProvider& operator=(const SeccompProvider&) = delete;

    // Starts serving the attach socket in dir; peers are checked by check.
    bool Start(const std::string& dir, AttachServer::PeerCheck check);
    // Removes the attach socket and ends supervision: programs still running
    // then fail their trapped calls (ENOSYS), and every socket's objects are
    // cleaned up.
    void Stop();

    int attach_listener() const { return attach_.listener(); }
    void AcceptAttach() { attach_.Accept(); }

    SeccompTransport& transport() { return transport_; }
    DriverSocketLayer& layer() { return layer_; }
    SeccompSupervisor& supervisor() { return *supervisor_; }
    SocketMonitor& monitor() { return monitor_; }

  private:
    SeccompTransport transport_;
    DriverSocketLayer layer_;
    std::unique_ptr<SeccompSupervisor> supervisor_;
    AttachServer attach_;
    SocketMonitor monitor_;
    bool started_ = false;
};

}  // namespace cv::seccomp
