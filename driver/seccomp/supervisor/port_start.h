// The first port a program may bind without CAP_NET_BIND_SERVICE.
#pragma once

namespace cv::seccomp {

// net.ipv4.ip_unprivileged_port_start, read from /proc; 1024 when unreadable.
int UnprivilegedPortStart();

}  // namespace cv::seccomp
