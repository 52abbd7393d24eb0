// Runs small test programs under cv_run against a supervisor in the test
// process, with a policy the test sets.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/seccomp/supervisor/attach_server.h"
#include "driver/seccomp/supervisor/seccomp_supervisor.h"
#include "driver/seccomp/supervisor/socket_policy.h"
#include "platform/unique_fd.h"
#include "tests/support/loopback_server.h"
#include "tests/support/piped_child.h"
#include "tests/support/temp_dir.h"

namespace cv::seccomp::test {

// Decides by a function the test sets; nullopt holds the call until
// Release(). Records every decided and reported event.
class TestPolicy : public SocketPolicy {
  public:
    using Rule = std::function<std::optional<Verdict>(const SocketEvent&)>;
    void SetRule(Rule rule);

    Verdict Decide(const SocketEvent& event, CallWatch& watch) override;
    void Report(const SocketEvent& event) override;
    void Closed(uint64_t socket) override;

    // Waits until n calls are held; false if that does not happen soon.
    bool WaitHeld(size_t n);
    // Waits until a held call was cancelled because its program gave up.
    bool WaitCancelled(size_t n);
    void Release(Verdict verdict);
    std::vector<SocketEvent> Events() const;
    // Waits for a reported event with op, from the from-th event on; false
    // if none comes soon.
    bool WaitReport(SocketOp op, size_t from = 0);

  private:
    mutable std::mutex lock_;
    std::condition_variable cv_;
    Rule rule_;
    std::vector<SocketEvent> events_;
    size_t held_ = 0;
    size_t cancelled_ = 0;
    uint64_t generation_ = 0;
    Verdict release_;
};

// A program under cv_run, its stdout read line by line.
class Supervised {
  public:
    explicit Supervised(std::unique_ptr<cv::test::PipedChild> child) : child_(std::move(child)) {}
    pid_t pid() const { return child_->pid(); }
    // The next line of output ("" at the end or after a long silence).
    std::string Line() { return child_->output().NextLine(); }
    int Wait() { return child_->Wait(); }
    void Kill(int sig) { child_->Signal(sig); }  // cv_run itself
    void KillProgram(int sig);                   // the program cv_run started
    pid_t ProgramPid() const;

  private:
    std::unique_ptr<cv::test::PipedChild> child_;
};

// Starts argv with env ("NAME=value") added, its stdout read back.
Supervised Spawn(const std::vector<std::string>& argv, const std::string& env);

// The daemon's attach socket, in a temporary driver object directory,
// feeding a supervisor that uses policy.
class SupervisorHarness {
  public:
    // Serves with policy, or with its own TestPolicy.
    explicit SupervisorHarness(SocketPolicy* policy = nullptr);
    ~SupervisorHarness();

    TestPolicy& policy() { return policy_; }
    void SetPeerCheck(AttachServer::PeerCheck check) { attach_->SetPeerCheck(std::move(check)); }
    // Ends supervision as a daemon that stops would: the listeners close.
    void StopSupervisor();
    SeccompSupervisor& supervisor() { return *supervisor_; }
    const std::string& dir() const { return dir_.path(); }
    // cv_run seccomp_probe ARGS...
    Supervised RunProbe(const std::vector<std::string>& args);
    Supervised Run(const std::vector<std::string>& argv);

    static std::string ProbePath();
    static std::string CvRunPath();

  private:
    cv::test::TempDir dir_;
    TestPolicy policy_;
    std::unique_ptr<SeccompSupervisor> supervisor_;
    std::unique_ptr<AttachServer> attach_;
    UniqueFd stop_;
    std::thread thread_;
};

using cv::test::LoopbackServer;

bool IsRoot();

// The port in a line "PREFIXport" of the probe; 0 for another line.
inline uint16_t PortInLine(const std::string& line, const std::string& prefix) {
    if (line.rfind(prefix, 0) != 0)
        return 0;
    return static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
}

// A non-blocking UDP socket bound to a loopback port the kernel chose, set in *port.
inline UniqueFd UdpSocket(uint16_t* port) {
    return UniqueFd(cv::test::LoopbackUdpSocket(port));
}
// 127.0.0.1:port.
inline sockaddr_in LoopbackTo(uint16_t port) {
    return cv::test::SocketAddress(port);
}
// Sends text as one datagram from fd to 127.0.0.1:port.
inline bool SendText(int fd, const char* text, uint16_t port) {
    sockaddr_in to = LoopbackTo(port);
    return sendto(fd, text, std::strlen(text), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0;
}

}  // namespace cv::seccomp::test
