#include "driver/seccomp/supervisor/port_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/unique_fd.h"

namespace cv::seccomp {

int UnprivilegedPortStart() {
    UniqueFd fd(::open("/proc/sys/net/ipv4/ip_unprivileged_port_start", O_RDONLY | O_CLOEXEC));
    char buf[16] = {};
    if (!fd || ::read(fd.get(), buf, sizeof buf - 1) <= 0)
        return 1024;
    return std::atoi(buf);
}

}  // namespace cv::seccomp
