// A message with a descriptor alongside (SCM_RIGHTS) over a Unix socket.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "platform/unique_fd.h"

namespace cv::seccomp {

// Sends the size bytes of data with fd (none when fd < 0); true when all of
// them went.
bool SendWithFd(int socket, const void* data, size_t size, int fd);

struct FdMessage {
    ssize_t bytes = -1;  // received, or -1
    int msg_flags = 0;   // recvmsg's (MSG_TRUNC, MSG_CTRUNC)
    int fds = 0;         // descriptors that came along
};
// Receives at most size bytes (recvmsg flags beside close-on-exec) into
// data. The first descriptor that came along goes into fd, any others are
// closed; fd is empty when none came.
FdMessage ReceiveWithFd(int socket, void* data, size_t size, int flags, UniqueFd* fd);

}  // namespace cv::seccomp
