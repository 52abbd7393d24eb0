// The supervisor of programs started under the supervised filter: it takes
// their notification listeners and serves every trapped call through a
// socket policy.
//
// A few workers at a time, the leaders, wait on all listeners (epoll, one
// shot per listener: a listener is re-armed once its call is received, so
// one call goes to one leader) and each serves the call it receives itself,
// so that a call costs no hand-over between threads and the calls of
// several programs are served at once. A call about to wait (a held
// connect, a name request, a waiting accept or receive) first hands its
// leadership to an idle worker (started when there is none, up to a cap),
// and holds only its own thread. A leader busy longer than a sweep period
// loses the leadership the same way. The sweeper also checks the calls
// whose decision is pending and cancels those whose program gave up.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "driver/seccomp/notify_listener.h"
#include "driver/seccomp/socket_policy.h"
#include "driver/seccomp/trapped_call.h"
#include "platform/unique_fd.h"

namespace cv::seccomp {

class SeccompSupervisor {
  public:
    static constexpr size_t kMaxWorkers = 1024;

    explicit SeccompSupervisor(SocketPolicy& policy);
    ~SeccompSupervisor();  // stops the workers; pending calls then fail with ENOSYS
    SeccompSupervisor(const SeccompSupervisor&) = delete;
    SeccompSupervisor& operator=(const SeccompSupervisor&) = delete;

    bool Start();
    // Takes a listener; its programs are served from now on.
    bool Attach(UniqueFd listener);
    // Listeners still in use (some program of theirs lives).
    size_t ListenerCount() const;
    size_t CallsInProgress() const { return busy_.load(); }

  private:
    void Work();
    // Serves calls while this thread leads; returns once it no longer does.
    void Lead(uint64_t epoch);
    // Gives up the leadership of epoch (if still held) to another worker.
    void Resign(uint64_t epoch);
    void ResignLocked(uint64_t epoch);
    static void ResignCurrent(void* self);
    void Sweep();
    void Drop(int fd);

    SocketPolicy& policy_;
    UniqueFd epoll_;
    UniqueFd wake_;  // eventfd: stop
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> busy_{0};
    // Leadership, under lock_: each leader is named by an epoch of its own
    // and maps to when it began its current call (zero: idle).
    size_t leader_target_ = 1;
    uint64_t last_epoch_ = 0;
    std::unordered_map<uint64_t, std::chrono::steady_clock::time_point> leaders_;
    size_t followers_ = 0;
    std::condition_variable followers_cv_;
    CallWatchList watches_;

    mutable std::mutex lock_;
    std::condition_variable sweep_cv_;
    std::unordered_map<int, std::shared_ptr<NotifyListener>> listeners_;
    std::vector<std::thread> workers_;
    std::thread sweeper_;
};

}  // namespace cv::seccomp
