// Keeps the handshake of a connect on this machine while the connect waits
// for the user's answer, so that the connect itself can be made at once and
// the program go on as its own connect would let it (a non-blocking one
// returns EINPROGRESS). The daemon's packet hook provides it as root.
#pragma once

#include <netinet/in.h>

namespace cv::seccomp {

// A connection's two ends, addresses and ports in network order.
struct ConnectEnds {
    sockaddr_in local{};
    sockaddr_in remote{};
};

class ConnectHold {
  public:
    virtual ~ConnectHold() = default;
    // Marks the socket (the supervisor's duplicate) before its connect: its
    // packets are kept from then on. false when it cannot be held.
    virtual bool Mark(int fd) = 0;
    // The connect was allowed: the socket's later packets go as any, and its
    // kept ones are sent on. Empty ends: the connect failed at once, only
    // the mark goes.
    virtual void Release(int fd, const ConnectEnds& ends) = 0;
    // The connect was denied or given up: the kept packets are dropped and
    // the socket fails as refused by the peer.
    virtual void Refuse(int fd, const ConnectEnds& ends) = 0;
};

}  // namespace cv::seccomp
