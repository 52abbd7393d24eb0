// The real cv_fltdvr as a child process of a test, with its standard error
// collected line by line.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace cv::test {

class DaemonProcess {
  public:
    // Starts the daemon serving dir; ready() once it serves. As root it runs
    // in a network namespace of its own unless shared_netns, so its packet
    // hook never touches the machine's tables.
    // run_as: a uid (and gid) the daemon drops to first, when the test is root.
    explicit DaemonProcess(const std::string& dir, bool shared_netns = false, uid_t run_as = 0) {
        int err[2];
        if (::pipe2(err, O_CLOEXEC) != 0)
            return;
        std::string env = "CV_DRIVER_DIR=" + dir;
        std::string path = std::string(CV_TEST_DIST_DIR) + "/cv_fltdvr";
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("CV_DRIVER_DIR=", 0) != 0)
                envp.push_back(*e);
        envp.push_back(env.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>("cv_fltdvr"), nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(err[1], 2);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a killed test
            if (!shared_netns && ::geteuid() == 0 && ::unshare(CLONE_NEWNET) != 0)
                ::_exit(126);
            if (run_as != 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(run_as) != 0 || ::setuid(run_as) != 0)) {
                ::_exit(125);
            }
            ::execve(path.c_str(), argv, envp.data());
            ::_exit(127);
        }
        ::close(err[1]);
        reader_ = std::thread([this, fd = err[0]] { Read(fd); });
        ready_ = WaitForLine("cv_fltdvr: serving ");
    }
    ~DaemonProcess() {
        if (pid_ > 0)
            Stop(SIGTERM);  // a clean end leaves nothing behind
        if (reader_.joinable())
            reader_.join();
    }
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }

    // Waits for a line of the log containing text (found before or later).
    // False when the daemon's log ends first, or after a safety limit.
    bool WaitForLine(const std::string& text) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            for (auto& l : lines_)
                if (l.find(text) != std::string::npos)
                    return true;
            return eof_;
        }) && Has(text);
    }
    // Waits until count lines contain text.
    bool WaitForLines(const std::string& text, size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20),
                          [&] { return eof_ || CountLocked(text) >= count; });
        return CountLocked(text) >= count;
    }
    size_t CountLines(const std::string& text) {
        std::lock_guard lock(mutex_);
        return CountLocked(text);
    }
    size_t CountLocked(const std::string& text) const {
        size_t n = 0;
        for (auto& l : lines_)
            n += l.find(text) != std::string::npos;
        return n;
    }
    std::string Log() {
        std::lock_guard lock(mutex_);
        std::string all;
        for (auto& l : lines_)
            all += l + "\n";
        return all;
    }

    // Sends sig and reaps the daemon: its exit status, or 128 + signal.
    int Stop(int sig = SIGTERM) {
        if (pid_ <= 0)
            return -1;
        ::kill(pid_, sig);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        if (reader_.joinable())
            reader_.join();
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }

  private:
    bool Has(const std::string& text) const {
        for (auto& l : lines_)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
    void Read(int fd) {
        std::string partial;
        char buf[512];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            partial.append(buf, static_cast<size_t>(n));
            size_t nl;
            std::lock_guard lock(mutex_);
            while ((nl = partial.find('\n')) != std::string::npos) {
                lines_.push_back(partial.substr(0, nl));
                partial.erase(0, nl + 1);
            }
            changed_.notify_all();
        }
        ::close(fd);
        std::lock_guard lock(mutex_);
        eof_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    bool ready_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool eof_ = false;
};

}  // namespace cv::test
