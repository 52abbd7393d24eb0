#include "driver/seccomp/seccomp_supervisor.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace cv::seccomp {
namespace {

constexpr auto kSweepPeriod = std::chrono::milliseconds(50);

// Leaders at once: one per processor, at least two, at most eight.
size_t LeaderTarget() {
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);
}

// Lets the listener's next call wake a leader.
bool Arm(int epoll, int fd, int op) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.fd = fd;
    return epoll_ctl(epoll, op, fd, &ev) == 0;
}

}  // namespace

SeccompSupervisor::SeccompSupervisor(SocketPolicy& policy) : policy_(policy) {}

SeccompSupervisor::~SeccompSupervisor() {
    stopping_ = true;
    if (wake_) {
        uint64_t one = 1;
        (void)!write(wake_.get(), &one, sizeof one);
    }
    sweep_cv_.notify_all();
    {
        std::lock_guard g(lock_);
        followers_cv_.notify_all();
    }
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
    leader_target_ = LeaderTarget();
    for (size_t i = 0; i < leader_target_; ++i)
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
    if (!Arm(epoll_.get(), fd, EPOLL_CTL_ADD)) {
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

namespace {

// The leadership epoch the calling thread holds (0: none).
thread_local uint64_t t_epoch = 0;

}  // namespace

void SeccompSupervisor::Work() {
    std::unique_lock g(lock_);
    for (;;) {
        ++followers_;
        followers_cv_.wait(
            g, [&] { return stopping_.load() || leaders_.size() < leader_target_; });
        --followers_;
        if (stopping_.load())
            return;
        uint64_t epoch = ++last_epoch_;
        leaders_.emplace(epoch, std::chrono::steady_clock::time_point{});
        g.unlock();
        Lead(epoch);
        g.lock();
    }
}

void SeccompSupervisor::ResignCurrent(void* self) {
    static_cast<SeccompSupervisor*>(self)->Resign(t_epoch);
}

void SeccompSupervisor::Resign(uint64_t epoch) {
    std::lock_guard g(lock_);
    ResignLocked(epoch);
}

void SeccompSupervisor::ResignLocked(uint64_t epoch) {
    if (epoch == 0 || leaders_.erase(epoch) == 0)
        return;
    if (followers_ > 0) {
        followers_cv_.notify_one();
    } else if (workers_.size() < kMaxWorkers && !stopping_.load()) {
        workers_.emplace_back([this] { Work(); });
    }
}

void SeccompSupervisor::Lead(uint64_t epoch) {
    t_epoch = epoch;
    auto leading = [&] {
        std::lock_guard g(lock_);
        return leaders_.count(epoch) != 0;
    };
    while (!stopping_.load() && leading()) {
        epoll_event ev{};
        int n = epoll_wait(epoll_.get(), &ev, 1, -1);
        if (stopping_.load())
            break;
        if (n <= 0 || ev.data.fd == wake_.get())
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
        {
            std::lock_guard g(lock_);
            if (listeners_.count(ev.data.fd) != 0)
                Arm(epoll_.get(), ev.data.fd, EPOLL_CTL_MOD);
            if (r != ReceiveResult::kCall)
                continue;
            auto it = leaders_.find(epoch);
            if (it != leaders_.end())
                it->second = std::chrono::steady_clock::now();
        }
        ++busy_;
        TrappedCallHandler(listener, call, policy_, watches_, stopping_,
                           {&SeccompSupervisor::ResignCurrent, this})
            .Run();
        --busy_;
        std::lock_guard g(lock_);
        auto it = leaders_.find(epoch);
        if (it != leaders_.end())
            it->second = {};
    }
    t_epoch = 0;
}

void SeccompSupervisor::Sweep() {
    std::unique_lock g(lock_);
    std::vector<uint64_t> stuck;
    while (!stopping_.load()) {
        sweep_cv_.wait_for(g, kSweepPeriod);
        // Leaders stuck in a call that did not say it would wait.
        auto now = std::chrono::steady_clock::now();
        stuck.clear();
        for (const auto& [epoch, since] : leaders_) {
            if (since != std::chrono::steady_clock::time_point{} && now - since >= kSweepPeriod)
                stuck.push_back(epoch);
        }
        for (uint64_t epoch : stuck)
            ResignLocked(epoch);
        g.unlock();
        watches_.Sweep();
        g.lock();
    }
}

}  // namespace cv::seccomp
