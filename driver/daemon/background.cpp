/*
 * Puts the process in the background with one fork and a pipe on which the child reports whether
 * its pid file was written. The parent waits for that byte, so whoever started the daemon can read
 * the pid file as soon as the command returns 0.
 */
#include "driver/daemon/background.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/atomic_file.h"

namespace cv::daemon {

std::string PidFilePath(const std::string& object_dir) {
    std::string dir = object_dir;
    // "/run/x/" must give "/run/x.pid", not "/run/x/.pid" inside the folder. A lone "/" is kept.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir + ".pid";
}

bool Detach(const std::string& pid_file, std::string& why) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        why = std::strerror(errno);
        return false;
    }
    pid_t child = ::fork();
    if (child < 0) {
        why = std::strerror(errno);
        return false;
    }
    if (child > 0) {
        ::close(ready[1]);
        char ok = 0;
        ssize_t n;
        while ((n = ::read(ready[0], &ok, 1)) < 0 && errno == EINTR) {
        }
        // A child that dies before reporting closes the pipe, read returns 0 and the exit code is
        // 1. That end of file only arrives because the parent closed its own write end. _Exit
        // skips the exit handlers and static destructors, which are left to the child.
        std::_Exit(n == 1 && ok == 1 ? 0 : 1);
    }
    ::close(ready[0]);
    ::setsid();
    // The daemon names every path in full.
    int moved = ::chdir("/");
    (void)moved;
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (int fd = 0; fd <= 2; ++fd)
            ::dup2(null, fd);
        ::close(null);
    }
    char ok = WriteFileAtomically(pid_file, std::to_string(::getpid()) + "\n") ? 1 : 0;
    ssize_t ignored = ::write(ready[1], &ok, 1);
    (void)ignored;
    ::close(ready[1]);
    if (!ok)
        std::_Exit(1);
    return true;
}

}  // namespace cv::daemon
