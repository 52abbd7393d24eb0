// What the supervisor asks about the socket calls of supervised programs,
// and what it reports about them. The daemon's implementation runs these
// through the driver; tests plug in their own.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/nt_status.h"

namespace cv::seccomp {

enum class SocketOp {
    kBind,             // decided: the socket's address object is opened with this local address
    kConnect,          // decided: outgoing connect (TCP, or a UDP socket's connect)
    kListen,           // decided: a TCP socket starts listening (local is its bound address)
    kIncoming,         // decided: a connection offered to a listener (remote = the caller)
    kSendDatagram,     // decided: a UDP or raw datagram to remote
    kReceiveDatagram,  // decided: a datagram from remote, before the program sees it
    kBound,            // report: bind done, local is the address the kernel gave
    kConnected,        // report: an allowed connect finished (status says how)
    kAccepted,         // report: an allowed incoming connection was handed to the program
};

// One socket operation of a supervised thread. Addresses and ports are in
// network order, as on the wire.
struct SocketEvent {
    SocketOp op = SocketOp::kConnect;
    pid_t pid = 0;          // thread group of the caller
    pid_t tid = 0;          // the calling thread
    uid_t euid = 0;         // effective user of the calling thread
    uint64_t socket = 0;    // the socket's cookie: its identity for as long as it exists
    uint64_t child = 0;     // kIncoming, kAccepted: cookie of the accepted socket
    uint64_t netns = 0;     // the socket's network namespace (its cookie; 0 unknown)
    bool end_told = false;  // the socket's end is told (Closed), not found by the monitor
    int protocol = 0;       // IPPROTO_TCP, IPPROTO_UDP, or the raw socket's protocol
    bool raw = false;
    sockaddr_in local{};
    sockaddr_in remote{};
    size_t length = 0;                 // datagrams: bytes
    NTSTATUS status = STATUS_SUCCESS;  // reports: the outcome
};

struct Verdict {
    bool allow = true;
    NTSTATUS status = STATUS_SUCCESS;  // a denial's status (mapped to errno)
    static Verdict Allow() { return {}; }
    static Verdict Deny(NTSTATUS s) { return {false, s}; }
};

// Lets a policy that blocks in Decide learn that the program gave up on the
// call (a signal, its end): the callback runs once, on another thread.
class CallWatch {
  public:
    virtual ~CallWatch() = default;
    virtual void OnGone(std::function<void()> cancel) = 0;
    virtual void ClearGone() = 0;
    // The policy is about to do something that may wait long (the
    // supervisor then lets another thread serve the other calls).
    virtual void MayBlock() {}
    // How long the program waits for this call at most (its send time-out
    // for a blocking connect), in ms; -1 without a limit.
    virtual int LimitMs() const { return -1; }
    // The decision is held for the user (after OnGone): a watch that can
    // let the program go on meanwhile does so.
    virtual void Held() {}
};

class SocketPolicy {
  public:
    virtual ~SocketPolicy() = default;
    // Called on a supervisor worker; may block (a name request, a held connect).
    virtual Verdict Decide(const SocketEvent& event, CallWatch& watch) = 0;
    virtual void Report(const SocketEvent& event) = 0;
    // The socket with this cookie no longer exists.
    virtual void Closed(uint64_t socket) = 0;
    // Process pid (its image path, "" when unknown) was refused an IPv6
    // socket, a family the driver never decides.
    virtual void RefusedSocket(pid_t pid, const std::string& image) {
        (void)pid;
        (void)image;
    }
};

}  // namespace cv::seccomp
