// The real cv_fltdvr as a child process of a test, with its standard error
// collected line by line.
#pragma once

#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/support/piped_child.h"

namespace cv::test {

class DaemonProcess {
  public:
    // Starts the daemon serving dir; ready() once it serves. As root it runs
    // in a network namespace of its own unless shared_netns, so its packet
    // hook never touches the machine's tables.
    // run_as: a uid (and gid) the daemon drops to first, when the test is root.
    explicit DaemonProcess(const std::string& dir, bool shared_netns = false, uid_t run_as = 0) {
        ChildOptions options;
        options.env = {"CV_DRIVER_DIR=" + dir};
        options.input = false;
        options.before_exec = [shared_netns, run_as] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a killed test
            if (!shared_netns && ::geteuid() == 0 && ::unshare(CLONE_NEWNET) != 0)
                return 126;
            if (run_as != 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(run_as) != 0 || ::setuid(run_as) != 0))
                return 125;
            return 0;
        };
        child_ = std::make_unique<PipedChild>(
            std::vector<std::string>{std::string(CV_TEST_DIST_DIR) + "/cv_fltdvr"},
            std::move(options));
        ready_ = WaitForLine("cv_fltdvr: serving ");
    }
    ~DaemonProcess() {
        if (running_)
            Stop(SIGTERM);  // a clean end leaves nothing behind
    }
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return running_ ? child_->pid() : -1; }

    // Waits for a line of the log containing text (found before or later).
    // False when the daemon's log ends first, or after a safety limit.
    bool WaitForLine(const std::string& text) { return WaitForLines(text, 1); }
    // Waits until count lines contain text.
    bool WaitForLines(const std::string& text, size_t count) {
        return child_->output().WaitForLines(text, count);
    }
    size_t CountLines(const std::string& text) { return child_->output().LinesWith(text); }
    std::string Log() { return child_->output().Text(); }

    // Sends sig and reaps the daemon: its exit status, or 128 + signal.
    int Stop(int sig = SIGTERM) {
        if (!running_)
            return -1;
        running_ = false;
        child_->Signal(sig);
        return child_->Wait();
    }

  private:
    std::unique_ptr<PipedChild> child_;
    bool ready_ = false;
    bool running_ = true;
};

}  // namespace cv::test
