// Children for the terminate tests: one that waits until it is killed, and
// one made with a chosen pid (clone3 with set_tid, which needs root), so a
// test can hand a listed pid to another process.
#pragma once

#include <linux/sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <cstdint>

#include "platform/process_list.h"
#include "tests/support/wait_until.h"

namespace cv::test {

// The waiting children run sleep, so they are listed under a name of their
// own (the test program itself is never listed).
[[noreturn]] inline void WaitForKill() {
    ::execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
    ::_exit(127);
}

// Waits (up to 10 s) until the child runs sleep.
inline pid_t AfterExec(pid_t pid) {
    if (pid > 0) {
        WaitUntil([&] {
            auto image = ProcessImagePath(pid);
            return image && ImageBaseName(*image) == "sleep";
        });
    }
    return pid;
}

inline pid_t SpawnWaiting() {
    pid_t pid = ::fork();
    if (pid == 0)
        WaitForKill();
    return AfterExec(pid);
}

// Waits until the boot clock has passed start_time (clock ticks), so a
// process started now gets a later start time: the identity a reused pid
// cannot fake.
inline void PassStartTime(uint64_t start_time) {
    const long hz = ::sysconf(_SC_CLK_TCK);
    WaitUntil([&] {
        timespec now{};
        ::clock_gettime(CLOCK_BOOTTIME, &now);
        uint64_t ticks = static_cast<uint64_t>(now.tv_sec) * hz + now.tv_nsec / (1000000000 / hz);
        return ticks > start_time + 1;
    });
}

// A waiting child with pid `pid`; -1 when that pid cannot be had.
inline pid_t SpawnWithPid(pid_t pid) {
    pid_t tid = pid;
    clone_args args{};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<uint64_t>(&tid);
    args.set_tid_size = 1;
    long got = ::syscall(SYS_clone3, &args, sizeof args);
    if (got == 0)
        WaitForKill();
    return AfterExec(static_cast<pid_t>(got));
}

// Whether the child is still running (not ended, not reaped).
inline bool StillRunning(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

// Kills and reaps a child; its exit status as waitpid gives it.
inline int KillAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// Kills and reaps a child still running when the test leaves its scope.
class ReapOnExit {
  public:
    explicit ReapOnExit(pid_t pid) : pid_(pid) {}
    ~ReapOnExit() {
        if (pid_ > 0 && StillRunning(pid_))
            KillAndReap(pid_);
    }
    ReapOnExit(const ReapOnExit&) = delete;
    ReapOnExit& operator=(const ReapOnExit&) = delete;
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_;
};

}  // namespace cv::test
