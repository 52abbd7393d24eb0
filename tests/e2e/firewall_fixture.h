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
#include "tests/support/loopback_server.h"
#include "tests/support/piped_child.h"
#include "tests/support/private_network.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace cv::test {

class Firewall {
  public:
    static constexpr const char* kQuietSettings = "[logging]\nsystem_log=off\n";
    explicit Firewall(const std::string& filters) {
        namespace fs = std::filesystem;
        ::mkdir(root_.File("inst").c_str(), 0755);
        for (const char* f : {"cvctl", "cv_fltdvr", "cv_flt_hold", "cv_run", "libcv_platform.so",
                              "libCv_Utils.so"}) {
            fs::copy_file(fs::path(CV_TEST_DIST_DIR) / f, fs::path(root_.File("inst")) / f,
                          fs::copy_options::overwrite_existing);
        }
        for (const char* d : {"drv", "ses", "reg", "inst/log"})
            ::mkdir(root_.File(d).c_str(), 0700);
        root_.Write("inst/filters.dat", filters);
        // The machine's journal or syslog gets nothing of a test unless it asks.
        root_.Write("inst/corvane.conf", kQuietSettings);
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

    // Starts cv_fltdvr with args; with attach, waits until it takes
    // supervised programs too.
    bool StartDaemon(bool attach = true, const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv{root_.File("inst") + "/cv_fltdvr"};
        argv.insert(argv.end(), args.begin(), args.end());
        daemon_ = std::make_unique<PipedChild>(argv, Options());
        if (!daemon_->output().WaitFor("cv_fltdvr: serving"))
            return false;
        if (!attach)
            return true;
        // The attach socket of cv_run comes with the devices.
        std::string socket = root_.File("drv") + "/cv_flt_attach";
        return WaitUntil([&] {
            struct stat st;
            return ::stat(socket.c_str(), &st) == 0;
        });
    }

    bool StartSession() {
        session_ = std::make_unique<PipedChild>(
            std::vector<std::string>{root_.File("inst") + "/cvctl", "session"}, Options());
        return session_->output().WaitFor("Firewall is Activated!");
    }

    // cv_run PROGRAM ARGS; its exit status.
    int Run(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> argv{root_.File("inst") + "/cv_run", program};
        argv.insert(argv.end(), args.begin(), args.end());
        return ChildProcess::Spawn(argv, env_).Wait();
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
        return std::make_unique<PipedChild>(argv, Options());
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
    // A file below the firewall's folder ("inst/PopUps.dat").
    std::string Read(const std::string& name) const { return root_.Read(name); }
    void Write(const std::string& name, const std::string& content) const {
        root_.Write(name, content);
    }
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

    // A child of the firewall: its environment only, input and output on pipes.
    ChildOptions Options() const { return OwnEnvironment(env_); }

    PipedChild& session() { return *session_; }
    PipedChild& daemon() { return *daemon_; }
    std::string Dir(const std::string& name) const { return root_.File(name); }

  private:
    TempDir root_;
    std::vector<std::string> env_;
    std::unique_ptr<PipedChild> daemon_;
    std::unique_ptr<PipedChild> session_;
};

}  // namespace cv::test
