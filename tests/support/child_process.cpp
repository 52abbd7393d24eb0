#include "tests/support/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace cv::test {

ChildProcess ChildProcess::Fork(const std::function<int()>& fn) {
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(fn());
    return ChildProcess(pid);
}

ChildProcess ChildProcess::Spawn(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env) {
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        for (auto& e : env)
            ::putenv(const_cast<char*>(e.c_str()));
        ::execve(args[0], args.data(), environ);
        ::_exit(127);
    }
    return ChildProcess(pid);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
}

int ChildProcess::Wait(int seconds) {
    if (pid_ <= 0)
        return -1;
    bool killed = false;
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int n;
        while ((n = ::poll(&p, 1, seconds * 1000)) < 0 && errno == EINTR) {
        }
        if (n == 0) {
            std::fprintf(stderr, "ChildProcess: pid %d still running after %d s: killed\n",
                         static_cast<int>(pid_), seconds);
            ::kill(pid_, SIGKILL);
            killed = true;
        }
        ::close(pidfd);
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            pid_ = -1;
            return -1;
        }
    }
    pid_ = -1;
    if (killed)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

void ChildProcess::Kill(int sig) {
    if (pid_ > 0)
        ::kill(pid_, sig);
}

}  // namespace cv::test
