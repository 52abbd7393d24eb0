// A whole firewall in temporary folders: an install folder with the staged
// executables and a filters.dat, the driver and session object directories,
// the settings hive; the daemon and the session as child processes whose
// output the test reads, and supervised client programs run with cv_run.
//
//   test process ── TCP server on 127.0.0.1:port
//       │
//       ├── cv_fltdvr  (devices, events, attach socket in drv/)
//       ├── cvctl session  (stdin: answers and commands; stdout: prompts)
//       └── cv_run CLIENT port  ──► connects to the server
//
// As root, everything runs in a network namespace of the test's own, so the
// daemon's packet hook never sees the machine's traffic.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace cv::test {

// Moves this process into a new network namespace with loopback up; false
// when that is not possible.
inline bool EnterPrivateNetwork() {
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    up = up && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    ::close(s);
    return up;
}

// Waits up to `seconds` for a child to end; a child still running then is
// killed with SIGKILL, reported on stderr, and true is returned.
inline bool KilledAfter(pid_t pid, int seconds, const std::string& what) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return false;
    pollfd p{pidfd, POLLIN, 0};
    int n;
    while ((n = ::poll(&p, 1, seconds * 1000)) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
    if (n != 0)
        return false;
    std::fprintf(stderr, "%s still running after %d s: killed\n", what.c_str(), seconds);
    ::kill(pid, SIGKILL);
    return true;
}

// Output of a child read on a thread of its own.
class OutputReader {
  public:
    explicit OutputReader(int fd) : fd_(fd), thread_([this] { Loop(); }) {}
    ~OutputReader() {
        thread_.join();
        ::close(fd_);
    }
    // Waits until text occurs at least `times` times; false after the limit
    // or once the output has ended without it.
    bool WaitFor(const std::string& text, int times = 1, int seconds = 30) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(seconds),
                          [&] { return Count(text) >= times || ended_; });
        return Count(text) >= times;
    }
    int CountOf(const std::string& text) {
        std::lock_guard lock(mutex_);
        return Count(text);
    }
    std::string Text() {
        std::lock_guard lock(mutex_);
        return text_;
    }
    // The whole output, once the child has closed it.
    std::string TextAtEnd(int seconds = 30) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return ended_; });
        return text_;
    }

  private:
    int Count(const std::string& text) const {
        int n = 0;
        for (size_t at = text_.find(text); at != std::string::npos;
             at = text_.find(text, at + text.size())) {
            ++n;
        }
        return n;
    }
    void Loop() {
        char buf[4096];
        while (true) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            std::lock_guard lock(mutex_);
            if (n <= 0) {
                ended_ = true;
                changed_.notify_all();
                return;
            }
            text_.append(buf, static_cast<size_t>(n));
            changed_.notify_all();
        }
    }
    int fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    bool ended_ = false;
    std::thread thread_;
};

// A child with standard input and output (and error) on pipes.
class PipedChild {
  public:
    PipedChild(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        for (auto& a : argv)
            name_ += (name_.empty() ? "" : " ") + a;
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        reader_ = std::make_unique<OutputReader>(out[0]);
    }
    ~PipedChild() {
        CloseInput();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }
    void Type(const std::string& line) {
        std::string text = line + "\n";
        if (in_ >= 0 && ::write(in_, text.data(), text.size()) < 0)
            CloseInput();
    }
    void CloseInput() {
        if (in_ >= 0)
            ::close(in_);
        in_ = -1;
    }
    void Signal(int sig) {
        if (pid_ > 0)
            ::kill(pid_, sig);
    }
    // The exit status, or 128 + signal; -1 for a child killed because it had
    // not ended within `seconds`.
    int Wait(int seconds = 60) {
        if (pid_ <= 0)
            return -1;
        bool killed = KilledAfter(pid_, seconds, name_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        if (killed)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    OutputReader& output() { return *reader_; }

  private:
    std::string name_;
    pid_t pid_ = -1;
    int in_ = -1;
    std::unique_ptr<OutputReader> reader_;
};

// The exit status of a supervised program; -1 when it was killed because
// it had not ended within `seconds`: a held program never hangs a test.
inline int WaitExit(ChildProcess& child, int seconds = 30) {
    if (KilledAfter(child.pid(), seconds, "the supervised program")) {
        child.Wait();
        return -1;
    }
    return child.Wait();
}

class Firewall {
  public:
    explicit Firewall(const std::string& filters) {
        namespace fs = std::filesystem;
        ::mkdir(root_.File("inst").c_str(), 0755);
        for (const char* f :
             {"cvctl", "cv_fltdvr", "cv_flt_hold", "cv_run", "libcv_platform.so", "libCv_Utils.so"}) {
            fs::copy_file(fs::path(CV_TEST_DIST_DIR) / f, fs::path(root_.File("inst")) / f,
                          fs::copy_options::overwrite_existing);
        }
        for (const char* d : {"drv", "ses", "reg", "inst/log"})
            ::mkdir(root_.File(d).c_str(), 0700);
        root_.Write("inst/filters.dat", filters);
        env_ = {"CV_DRIVER_DIR=" + root_.File("drv"), "CV_SESSION_DIR=" + root_.File("ses"),
                "CV_REGISTRY_DIR=" + root_.File("reg"), "PATH=/usr/bin:/bin", "LANG=C"};
    }
    // A copy of the test client under its own name: the image path the
    // firewall decides by.
    std::string Program(const std::string& name, const std::string& image = "e2e_tcp_client") {
        std::string path = root_.File("inst") + "/" + name;
        std::filesystem::copy_file(std::string(CV_TEST_BIN_DIR) + "/" + image, path,
                                   std::filesystem::copy_options::overwrite_existing);
        return path;
    }

    // Starts cv_fltdvr; with attach, waits until it takes supervised programs too.
    bool StartDaemon(bool attach = true) {
        daemon_ = std::make_unique<PipedChild>(
            std::vector<std::string>{root_.File("inst") + "/cv_fltdvr"}, env_);
        if (!daemon_->output().WaitFor("cv_fltdvr: serving"))
            return false;
        if (!attach)
            return true;
        // The attach socket of cv_run comes with the devices.
        std::string socket = root_.File("drv") + "/cv_flt_attach";
        for (int i = 0; i < 3000; ++i) {
            struct stat st;
            if (::stat(socket.c_str(), &st) == 0)
                return true;
            ::usleep(1000);
        }
        return false;
    }

    bool StartSession() {
        session_ = std::make_unique<PipedChild>(
            std::vector<std::string>{root_.File("inst") + "/cvctl", "session"}, env_);
        return session_->output().WaitFor("Firewall is Activated!");
    }

    // cv_run PROGRAM ARGS; its exit status.
    int Run(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> argv{root_.File("inst") + "/cv_run", program};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess child = ChildProcess::Spawn(argv, env_);
        return WaitExit(child);
    }
    // The same, started now and waited for later.
    ChildProcess Start(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> argv{root_.File("inst") + "/cv_run", program};
        argv.insert(argv.end(), args.begin(), args.end());
        return ChildProcess::Spawn(argv, env_);
    }

    // cv_run PROGRAM ARGS with its input and output on pipes.
    std::unique_ptr<PipedChild> StartPiped(const std::string& program,
                                           const std::vector<std::string>& args) {
        std::vector<std::string> argv{root_.File("inst") + "/cv_run", program};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<PipedChild>(argv, env_);
    }

    // Every daily traffic file, oldest first.
    std::string Traffic() const {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(root_.File("inst/log"))) {
            std::string n = e.path().filename().string();
            if (n.size() == 12 && n.substr(8) == ".log")
                names.push_back(n);
        }
        std::sort(names.begin(), names.end());
        std::string all;
        for (auto& n : names)
            all += root_.Read("inst/log/" + n);
        return all;
    }
    std::string Filters() const { return root_.Read("inst/filters.dat"); }
    void WriteFilters(const std::string& content) const {
        root_.Write("inst/filters.dat", content);
    }

    // A file of the staged install folder copied into this one.
    void Install(const std::string& name) const {
        std::filesystem::copy_file(std::filesystem::path(CV_TEST_DIST_DIR) / name,
                                   std::filesystem::path(root_.File("inst")) / name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // The environment every child of the firewall gets.
    const std::vector<std::string>& env() const { return env_; }

    PipedChild& session() { return *session_; }
    PipedChild& daemon() { return *daemon_; }
    std::string Dir(const std::string& name) const { return root_.File(name); }

  private:
    TempDir root_;
    std::vector<std::string> env_;
    std::unique_ptr<PipedChild> daemon_;
    std::unique_ptr<PipedChild> session_;
};

// A TCP server on 127.0.0.1 that accepts and closes every connection.
class LoopbackServer {
  public:
    LoopbackServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd_, 4096) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            return;
        }
        if (::pipe2(stop_, O_CLOEXEC) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (true) {
                pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
                if (::poll(p, 2, -1) < 0 && errno != EINTR)
                    return;
                if (p[1].revents)
                    return;
                if (p[0].revents) {
                    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c >= 0)
                        ::close(c);
                }
            }
        });
    }
    ~LoopbackServer() {
        if (thread_.joinable()) {
            char b = 0;
            if (::write(stop_[1], &b, 1) < 0) {
            }
            thread_.join();
        }
        ::close(fd_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    int port() const { return port_; }
    std::string port_text() const { return std::to_string(port_); }

  private:
    int fd_ = -1;
    int port_ = 0;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace cv::test
