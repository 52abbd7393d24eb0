#include "tests/driver/seccomp/supervised_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/object_names.h"
#include "driver/seccomp/supervisor/attach_server.h"

namespace cv::seccomp::test {
using cv::test::kPatience;

bool IsRoot() {
    return geteuid() == 0;
}

void TestPolicy::SetRule(Rule rule) {
    std::lock_guard g(lock_);
    rule_ = std::move(rule);
}

Verdict TestPolicy::Decide(const SocketEvent& event, CallWatch& watch) {
    std::unique_lock g(lock_);
    events_.push_back(event);
    // The rule runs with lock_ held, so it must not call this policy's own locking methods.
    // Without a rule the call is allowed.
    std::optional<Verdict> v = rule_ ? rule_(event) : Verdict::Allow();
    if (v)
        return *v;
    bool gone = false;
    // Taken before the lock is dropped, so a Release() that comes before the wait still counts:
    // with 0 saved and generation_ now 1, the wait ends at once.
    uint64_t generation = generation_;
    ++held_;
    cv_.notify_all();
    // The callback below takes lock_, so it is registered with the lock free.
    g.unlock();
    watch.OnGone([this, &gone] {
        std::lock_guard l(lock_);
        gone = true;
        ++cancelled_;
        cv_.notify_all();
    });
    g.lock();
    cv_.wait(g, [&] { return gone || generation_ != generation; });
    --held_;
    // Cancellation wins if the call was also released.
    Verdict out = gone ? Verdict::Deny(STATUS_CANCELLED) : release_;
    g.unlock();
    // The callback refers to the local gone, so it is cleared before this frame ends.
    watch.ClearGone();
    return out;
}

void TestPolicy::Report(const SocketEvent& event) {
    std::lock_guard g(lock_);
    events_.push_back(event);
    cv_.notify_all();
}

void TestPolicy::Closed(uint64_t) {}

// held_ falls again as calls resume, whereas cancelled_ only grows, so WaitCancelled() counts from
// the start of the test.
bool TestPolicy::WaitHeld(size_t n) {
    std::unique_lock g(lock_);
    return cv_.wait_for(g, kPatience, [&] { return held_ >= n; });
}

bool TestPolicy::WaitCancelled(size_t n) {
    std::unique_lock g(lock_);
    return cv_.wait_for(g, kPatience, [&] { return cancelled_ >= n; });
}

// Frees the calls held now. A call held later saves the new generation and waits for the next
// Release().
void TestPolicy::Release(Verdict verdict) {
    std::lock_guard g(lock_);
    release_ = verdict;
    ++generation_;
    cv_.notify_all();
}

std::vector<SocketEvent> TestPolicy::Events() const {
    std::lock_guard g(lock_);
    return events_;
}

// events_ also holds decided events, so one of those with op matches too. Pass an earlier
// Events().size() as from to skip old ones.
bool TestPolicy::WaitReport(SocketOp op, size_t from) {
    std::unique_lock g(lock_);
    return cv_.wait_for(g, kPatience, [&] {
        for (size_t i = from; i < events_.size(); ++i) {
            if (events_[i].op == op)
                return true;
        }
        return false;
    });
}

pid_t Supervised::ProgramPid() const {
    pid_t pid = child_->pid();
    if (pid <= 0)
        return -1;
    std::string path =
        "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return -1;
    int child = -1;
    if (std::fscanf(f, "%d", &child) != 1)
        child = -1;
    std::fclose(f);
    return child;
}

void Supervised::KillProgram(int sig) {
    pid_t child = ProgramPid();
    // The check matters because kill() with -1 would signal every process the test may signal.
    if (child > 0)
        kill(child, sig);
}

SupervisorHarness::SupervisorHarness(SocketPolicy* policy)
    : supervisor_(std::make_unique<SeccompSupervisor>(policy != nullptr ? *policy : policy_)),
      attach_(std::make_unique<AttachServer>(*supervisor_, nullptr)) {
    supervisor_->Start();
    attach_->Start(dir_.path());
    int p[2];
    if (pipe2(p, O_CLOEXEC) == 0) {
        stop_.reset(p[1]);
        thread_ = std::thread([this, r = UniqueFd(p[0])]() mutable {
            UniqueFd keep = std::move(r);
            for (;;) {
                pollfd fds[2] = {{attach_->listener(), POLLIN, 0}, {keep.get(), POLLIN, 0}};
                if (poll(fds, 2, -1) < 0 && errno == EINTR)
                    continue;
                // Closing the write end shows up as POLLHUP rather than POLLIN, so any event on
                // the pipe ends the thread.
                if (fds[1].revents != 0)
                    return;
                attach_->Accept();
            }
        });
    }
}

SupervisorHarness::~SupervisorHarness() {
    policy_.Release(Verdict::Deny(STATUS_CANCELLED));  // no worker stays held
    // Closing the pipe wakes the thread, which must be joined before attach_ goes because it uses
    // it.
    stop_.reset();
    if (thread_.joinable())
        thread_.join();
    attach_.reset();
    supervisor_.reset();
}

// The destructor may repeat these steps without effect, but supervisor() and SetPeerCheck() must
// not be used afterwards.
void SupervisorHarness::StopSupervisor() {
    policy_.Release(Verdict::Deny(STATUS_CANCELLED));
    stop_.reset();
    if (thread_.joinable())
        thread_.join();
    attach_.reset();
    supervisor_.reset();
}

std::string SupervisorHarness::ProbePath() {
    return std::string(CV_TEST_BIN_DIR) + "/seccomp_probe";
}
std::string SupervisorHarness::CvRunPath() {
    return std::string(CV_TEST_DIST_DIR) + "/cv_run";
}

Supervised SupervisorHarness::RunProbe(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ProbePath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv);
}

Supervised SupervisorHarness::Run(const std::vector<std::string>& argv) {
    std::vector<std::string> full{CvRunPath()};
    full.insert(full.end(), argv.begin(), argv.end());
    return Spawn(full, "CV_DRIVER_DIR=" + dir_.path());
}

Supervised Spawn(const std::vector<std::string>& argv, const std::string& env) {
    cv::test::ChildOptions options;
    options.env = {env};
    options.input = false;
    options.error = cv::test::ChildOptions::Error::kInherit;
    return Supervised(std::make_unique<cv::test::PipedChild>(argv, std::move(options)));
}

}  // namespace cv::seccomp::test
