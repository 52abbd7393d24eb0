// The supervisor of programs started under the supervised filter: it takes
// their notification listeners and serves every trapped call through a
// socket policy.
//
// Workers wait on all listeners together (epoll, one-shot per listener);
// the one that receives a call serves it to the end, so a call that blocks
// (a held connect, a waiting accept) holds only its own worker. A new worker
// starts whenever none is left idle, up to a cap. A sweeper checks the calls
// whose decision is pending and cancels those whose program gave up.
#pragma once

#include <atomic>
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
    void Sweep();
    void Drop(int fd);

    SocketPolicy& policy_;
    UniqueFd epoll_;
    UniqueFd wake_;  // eventfd: stop
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> idle_{0};
    std::atomic<size_t> busy_{0};
    CallWatchList watches_;

    mutable std::mutex lock_;
    std::condition_variable sweep_cv_;
    std::unordered_map<int, std::shared_ptr<NotifyListener>> listeners_;
    std::vector<std::thread> workers_;
    std::thread sweeper_;
};

}  // namespace cv::seccomp
