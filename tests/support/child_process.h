// Runs a function or a program in a child process, for tests that need a
// second process (locks, events, the daemon).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace cv::test {

class ChildProcess {
  public:
    // Forks and runs fn in the child; the child exits with fn's result.
    static ChildProcess Fork(const std::function<int()>& fn);
    // Starts a program with arguments (argv[0] = path) and extra environment.
    static ChildProcess Spawn(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env = {});

    ChildProcess(ChildProcess&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
    ChildProcess(const ChildProcess&) = delete;
    ~ChildProcess();  // kills and reaps a child still running

    pid_t pid() const { return pid_; }
    // Waits for the child; returns its exit status, or 128 + signal. A child
    // still running after `seconds` is killed, reported on stderr and gives -1,
    // so a hung child fails its test instead of hanging it.
    static constexpr int kWaitSeconds = 120;
    int Wait(int seconds = kWaitSeconds);
    void Kill(int sig);

  private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    pid_t pid_ = -1;
};

}  // namespace cv::test
