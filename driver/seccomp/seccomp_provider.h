// Everything the daemon needs to supervise programs started with cv_run:
// the transports below the driver, the socket layer above it, the
// supervisor, the socket monitor and the attach socket.
//
// Use: construct on the daemon's I/O manager before the driver's start (the
// driver attaches its filters on these transports); Start once the devices
// are served; poll attach_listener() and call AcceptAttach() when readable;
// Stop before the driver is cleaned up.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/object_names.h"
#include "driver/kernel/io_manager.h"
#include "driver/seccomp/adapter/driver_socket_layer.h"
#include "driver/seccomp/adapter/seccomp_transport.h"
#include "driver/seccomp/adapter/socket_monitor.h"
#include "driver/seccomp/hold/call_journal.h"
#include "driver/seccomp/hold/listener_hold.h"
#include "driver/seccomp/supervisor/attach_server.h"
#include "driver/seccomp/supervisor/seccomp_supervisor.h"

namespace cv::seccomp {

class SeccompProvider {
  public:
    SeccompProvider(kern::IoManager& io, DriverSocketLayer::TokenUserOf token_user);
    ~SeccompProvider();
    SeccompProvider(const SeccompProvider&) = delete;
    SeccompProvider& operator=(const SeccompProvider&) = delete;

    // Starts serving the attach socket in dir; peers are checked by check.
    // With a holder (the path of cv_flt_hold), the listeners are kept across
    // restarts of the daemon: those a previous daemon left are adopted and
    // their calls wait until the next session has loaded its rules
    // (SessionLoaded) or bound_seconds have passed.
    bool Start(const std::string& dir, AttachServer::PeerCheck check,
               const std::string& holder = {}, int bound_seconds = kRestartBoundSeconds);
    // Chains were activated: the calls waiting since the restart are served.
    void SessionLoaded();
    // Calls decided from now on are left to the next daemon (before the
    // driver releases what it holds).
    void BeginStop();
    // Removes the attach socket and ends supervision: programs still running
    // then fail their trapped calls (ENOSYS) unless the holder keeps them,
    // and every socket's objects are cleaned up.
    void Stop();

    // What Start took over from a previous daemon.
    size_t adopted_listeners() const { return adopted_; }
    size_t left_calls() const { return left_; }
    // The packet hook's chain a killed daemon left (its id; 0: none).
    uint32_t left_chain() const { return holder_ ? holder_->left_chain() : 0; }
    // Tells the holder the chain in place now (0: none).
    void TellChain(uint32_t chain);

    int attach_listener() const { return attach_.listener(); }
    void AcceptAttach() { attach_.Accept(); }

    SeccompTransport& transport() { return transport_; }
    DriverSocketLayer& layer() { return layer_; }
    SeccompSupervisor& supervisor() { return *supervisor_; }
    SocketMonitor& monitor() { return monitor_; }

  private:
    void ResumeAfter(int seconds);

    SeccompTransport transport_;
    DriverSocketLayer layer_;
    std::unique_ptr<SeccompSupervisor> supervisor_;
    AttachServer attach_;
    SocketMonitor monitor_;
    std::unique_ptr<HolderLink> holder_;
    std::mutex holder_lock_;
    std::unique_ptr<CallJournal> journal_;
    std::mutex resume_lock_;
    std::condition_variable resume_cv_;
    bool resumed_ = true;
    std::thread resume_;
    size_t adopted_ = 0;
    size_t left_ = 0;
    bool started_ = false;
};

}  // namespace cv::seccomp
