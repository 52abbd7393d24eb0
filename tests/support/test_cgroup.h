// A cgroup v2 folder of a test's (or a benchmark's) own, for the daemon's
// kernel programs to attach to instead of the machine's root; removed once
// its processes have ended. Needs root.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/wait_until.h"

namespace cv::test {

// The cgroup v2 mount point, from /proc/mounts; empty when none.
inline std::string CgroupV2Root() {
    std::ifstream mounts("/proc/mounts");
    for (std::string source, target, type, rest; mounts >> source >> target >> type;) {
        std::getline(mounts, rest);
        if (type == "cgroup2")
            return target;
    }
    return {};
}

class TestCgroup {
  public:
    TestCgroup() {
        static std::atomic<int> made{0};
        std::string root = CgroupV2Root();
        if (root.empty())
            return;
        path_ = root + "/cv_test_" + std::to_string(::getpid()) + "_" + std::to_string(++made);
        if (::mkdir(path_.c_str(), 0755) != 0)
            path_.clear();
    }
    ~TestCgroup() {
        if (!path_.empty())
            WaitUntil([&] { return ::rmdir(path_.c_str()) == 0; });
    }
    TestCgroup(const TestCgroup&) = delete;
    TestCgroup& operator=(const TestCgroup&) = delete;

    // Empty when no folder could be made.
    const std::string& path() const { return path_; }
    // For a child before its exec: moves it into the folder (0, else 127).
    std::function<int()> Enter() const {
        std::string procs = path_ + "/cgroup.procs";
        return [procs] {
            int fd = ::open(procs.c_str(), O_WRONLY | O_CLOEXEC);
            bool moved = fd >= 0 && ::write(fd, "0", 1) == 1;
            if (fd >= 0)
                ::close(fd);
            return moved ? 0 : 127;
        };
    }

  private:
    std::string path_;
};

}  // namespace cv::test
