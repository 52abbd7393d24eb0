#include "driver/seccomp/seccomp_supervisor.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <chrono>

namespace cv::seccomp {
namespace {

constexpr auto kSweepPeriod = std::chrono::milliseconds(50);

}  // namespace

SeccompSupervisor::SeccompSupervisor(SocketPolicy& policy) : policy_(policy) {}

SeccompSupervisor::~SeccompSupervisor() {
    stopping_ = true;
    if (wake_) {
        uint64_t one = 1;
        (void)!write(wake_.get(), &one, sizeof one);
    }
    sweep_cv_.notify_all();
    if (sweeper_.joinable())
        sweeper_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard g(lock_);
        workers.swap(workers_);
    }
    for (auto& t : workers)
        t.join();
}

bool SeccompSupervisor::Start() {
    epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
    wake_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!epoll_ || !wake_)
        return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_.get();
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &ev) != 0)
        return false;
    std::lock_guard g(lock_);
    workers_.emplace_back([this] { Work(); });
    sweeper_ = std::thread([this] { Sweep(); });
    return true;
}

bool SeccompSupervisor::Attach(UniqueFd listener) {
    if (!listener || !epoll_)
        return false;
    int fd = listener.get();
    auto l = std::make_shared<NotifyListener>(std::move(listener));
    l->PreferSyncWakeUp();
    std::lock_guard g(lock_);
    listeners_[fd] = l;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.fd = fd;
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
        listeners_.erase(fd);
        return false;
    }
    return true;
}

size_t SeccompSupervisor::ListenerCount() const {
    std::lock_guard g(lock_);
    return listeners_.size();
}

void SeccompSupervisor::Drop(int fd) {
    std::lock_guard g(lock_);
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    listeners_.erase(fd);  // closes once no call of it is in progress
}

void SeccompSupervisor::Work() {
    for (;;) {
        ++idle_;
        epoll_event ev{};
        int n = epoll_wait(epoll_.get(), &ev, 1, -1);
        --idle_;
        if (stopping_.load())
            return;
        if (n <= 0)
            continue;
        std::shared_ptr<NotifyListener> listener;
        {
            std::lock_guard g(lock_);
            auto it = listeners_.find(ev.data.fd);
            if (it == listeners_.end())
                continue;
            listener = it->second;
        }
        TrappedCall call;
        ReceiveResult r =
            (ev.events & EPOLLIN) != 0 ? listener->Receive(&call) : ReceiveResult::kGone;
        if (r == ReceiveResult::kGone || (r == ReceiveResult::kRetry && (ev.events & EPOLLHUP))) {
            Drop(ev.data.fd);
            continue;
        }
        // Re-arm at once so that the listener's next call finds another worker.
        {
            std::lock_guard g(lock_);
            epoll_event again{};
            again.events = EPOLLIN | EPOLLONESHOT;
            again.data.fd = ev.data.fd;
            epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, ev.data.fd, &again);
            if (idle_.load() == 0 && workers_.size() < kMaxWorkers) {
                workers_.emplace_back([this] { Work(); });
            }
        }
        if (r != ReceiveResult::kCall)
            continue;
        ++busy_;
        TrappedCallHandler(listener, call, policy_, watches_, stopping_).Run();
        --busy_;
    }
}

void SeccompSupervisor::Sweep() {
    std::unique_lock g(lock_);
    while (!stopping_.load()) {
        sweep_cv_.wait_for(g, kSweepPeriod);
        g.unlock();
        watches_.Sweep();
        g.lock();
    }
}

}  // namespace cv::seccomp
