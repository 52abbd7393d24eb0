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
#include "driver/seccomp/attach_server.h"

namespace cv::seccomp::test {
namespace {

// Guards against a hang, never a measure of speed.
constexpr auto kPatience = std::chrono::seconds(20);

}  // namespace

bool IsRoot() {
    return geteuid() == 0;
}

UniqueFd UdpSocket(uint16_t* port) {
    UniqueFd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in a = LoopbackTo(0);
    bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return s;
}

sockaddr_in LoopbackTo(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

void TestPolicy::SetRule(Rule rule) {
    std::lock_guard g(lock_);
    rule_ = std::move(rule);
}

Verdict TestPolicy::Decide(const SocketEvent& event, CallWatch& watch) {
    std::unique_lock g(lock_);
    events_.push_back(event);
    std::optional<Verdict> v = rule_ ? rule_(event) : Verdict::Allow();
    if (v)
        return *v;
    bool gone = false;
    uint64_t generation = generation_;
    ++held_;
    cv_.notify_all();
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
    Verdict out = gone ? Verdict::Deny(STATUS_CANCELLED) : release_;
    g.unlock();
    watch.ClearGone();
    return out;
}

void TestPolicy::Report(const SocketEvent& event) {
    std::lock_guard g(lock_);
    events_.push_back(event);
    cv_.notify_all();
}

void TestPolicy::Closed(uint64_t) {}

bool TestPolicy::WaitHeld(size_t n) {
    std::unique_lock g(lock_);
    return cv_.wait_for(g, kPatience, [&] { return held_ >= n; });
}

bool TestPolicy::WaitCancelled(size_t n) {
    std::unique_lock g(lock_);
    return cv_.wait_for(g, kPatience, [&] { return cancelled_ >= n; });
}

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

Supervised::~Supervised() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        Wait();
    }
}

std::string Supervised::Line() {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !out_)
            return "";
        pollfd p{out_.get(), POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return "";
        char buf[512];
        ssize_t n = read(out_.get(), buf, sizeof buf);
        if (n <= 0) {
            std::string rest = std::exchange(buffer_, "");
            out_.reset();
            return rest;
        }
        buffer_.append(buf, static_cast<size_t>(n));
    }
}

int Supervised::Wait() {
    if (pid_ <= 0)
        return -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    pid_ = -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

void Supervised::Kill(int sig) {
    if (pid_ > 0)
        kill(pid_, sig);
}

pid_t Supervised::ProgramPid() const {
    if (pid_ <= 0)
        return -1;
    std::string path =
        "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children";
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
                if (fds[1].revents != 0)
                    return;
                attach_->Accept();
            }
        });
    }
}

SupervisorHarness::~SupervisorHarness() {
    policy_.Release(Verdict::Deny(STATUS_CANCELLED));  // no worker stays held
    stop_.reset();
    if (thread_.joinable())
        thread_.join();
    attach_.reset();
    supervisor_.reset();
}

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
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return Supervised(-1, UniqueFd());
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], STDOUT_FILENO);
        putenv(const_cast<char*>(env.c_str()));
        execv(args[0], args.data());
        _exit(127);
    }
    close(p[1]);
    return Supervised(pid, UniqueFd(p[0]));
}

LoopbackServer::LoopbackServer() {
    fd_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_.get(), 512);
    socklen_t len = sizeof a;
    getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

size_t LoopbackServer::AcceptPending() {
    for (;;) {
        int c = accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            break;
        accepted_.emplace_back(c);
    }
    return accepted_.size();
}

size_t LoopbackServer::AcceptAtLeast(size_t n) {
    for (int waited_ms = 0; AcceptPending() < n && waited_ms < 10000; waited_ms += 20) {
        pollfd p{fd_.get(), POLLIN, 0};
        ::poll(&p, 1, 20);
    }
    return accepted_.size();
}

}  // namespace cv::seccomp::test
