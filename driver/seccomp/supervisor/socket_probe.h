// What the supervisor learns of the socket a call is made on, from the
// duplicate of the program's descriptor.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "platform/unique_fd.h"

namespace cv::seccomp {

// What the supervisor knows about the socket a call is made on.
struct SocketInfo {
    UniqueFd fd;  // duplicate of the program's descriptor
    int domain = 0;
    int type = 0;
    int protocol = 0;
    uint64_t cookie = 0;
    uint64_t netns = 0;  // cookie of the socket's network namespace (0: unknown)
    int flags = -1;      // file status flags
    bool nonblocking = false;
    // The bound address, when the probe of a socket first seen read it.
    bool local_read = false;
    sockaddr_in local{};
};

// A UDP socket, decided on the UDP transport; a stream socket is TCP.
inline bool IsUdp(const SocketInfo& s) {
    return s.type == SOCK_DGRAM && s.protocol == IPPROTO_UDP;
}
// Decided on the raw transport: any other AF_INET socket (raw, ping,
// another protocol number).
inline bool IsRawKind(const SocketInfo& s) {
    return s.type != SOCK_STREAM && !IsUdp(s);
}

// Reads the socket's cookie and kind (family; type, protocol and network
// namespace for AF_INET) into s; false with the errno in error when it is
// not a socket. The kinds of sockets that come back (all but a stream
// socket's connect, call nr) are kept by cookie, so that their next calls
// read the cookie alone.
bool ProbeSocket(SocketInfo* s, int nr, int* error);

}  // namespace cv::seccomp
