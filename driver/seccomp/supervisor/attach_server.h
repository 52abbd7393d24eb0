// The daemon's end of the attach socket `cv_flt_attach`: takes the
// notification listeners that cv_run hands over and gives them to the
// supervisor. Peers are checked like the devices' (the daemon's check).
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "driver/seccomp/supervisor/seccomp_supervisor.h"
#include "platform/unique_fd.h"

namespace cv::seccomp {

class AttachServer {
  public:
    // True when the peer of a connected socket may attach programs.
    using PeerCheck = std::function<bool(int conn)>;

    AttachServer(SeccompSupervisor& supervisor, PeerCheck check);
    ~AttachServer();
    AttachServer(const AttachServer&) = delete;
    AttachServer& operator=(const AttachServer&) = delete;

    void SetPeerCheck(PeerCheck check) {
        std::lock_guard g(check_lock_);
        check_ = std::move(check);
    }
    // Creates the socket in dir (mode 0660), replacing a stale one.
    bool Start(const std::string& dir);
    // Removes the socket; attached programs stay supervised.
    void Stop();
    // For the daemon's poll loop: readable when a cv_run connects.
    int listener() const { return listener_.get(); }
    // Serves one pending connection (a bounded exchange; never blocks long).
    void Accept();

  private:
    SeccompSupervisor& supervisor_;
    std::mutex check_lock_;
    PeerCheck check_;
    UniqueFd listener_;
    std::string path_;
};

}  // namespace cv::seccomp
