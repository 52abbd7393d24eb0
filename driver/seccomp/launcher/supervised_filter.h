// The seccomp filter that every supervised program runs under.
//
// Refused in the filter: io_uring (its socket operations bypass every
// system call), system calls of a foreign architecture (x32, i386), a second
// notifying filter, and IPv6 sockets. Trapped for the supervisor: the socket
// calls whose outcome the driver decides (packet sockets when they are made,
// IP_HDRINCL). Everything else runs untouched.
#pragma once

#include "platform/unique_fd.h"

namespace cv::seccomp {

// Installs the filter on the calling thread (setting no_new_privs) and
// returns its notification listener; an invalid descriptor on failure, with
// errno set. Everything the thread starts afterwards inherits the filter.
UniqueFd InstallSupervisedFilter();

}  // namespace cv::seccomp
