// The socket layer above the driver for supervised programs: turns each
// trapped call into the requests and events a socket layer above the
// transports would issue, sends them through the driver's filter devices,
// and reads the driver's decision from what reaches the transport below.
//
// Transport objects are created lazily, at the first call on a socket that
// needs them (bind, connect, listen, a datagram), so that an outgoing
// connection costs one trapped call: an address object (its open carries the
// name request of an unnamed process), its address query and its event
// registrations; for TCP a connection object associated with it. A socket
// that ends is cleaned up (Closed), which removes both.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "driver/kernel/caller_identity.h"
#include "driver/kernel/io_manager.h"
#include "driver/seccomp/adapter/refused_sockets.h"
#include "driver/seccomp/adapter/seccomp_transport.h"
#include "driver/seccomp/supervisor/socket_policy.h"

namespace cv::seccomp {

class DriverSocketLayer : public SocketPolicy {
  public:
    using TokenUserOf = std::function<std::vector<uint8_t>(uid_t)>;

    // io holds the transport devices (transport) with the driver's filters
    // attached on top of them, or none (then everything passes).
    DriverSocketLayer(kern::IoManager& io, SeccompTransport& transport, TokenUserOf token_user);
    ~DriverSocketLayer() override;

    Verdict Decide(const SocketEvent& event, CallWatch& watch) override;
    void Report(const SocketEvent& event) override;
    void Closed(uint64_t socket) override;
    void RefusedSocket(pid_t pid, const std::string& image) override { refused_.Note(pid, image); }
    const RefusedSockets& refused() const { return refused_; }

    // The monitor's end of a socket that the dump of network namespace netns
    // no longer lists: done unless a call on it is in progress (then false,
    // and it is asked again later), it lives in another namespace, or its
    // provider tells its end (SocketEvent::end_told).
    bool Gone(uint64_t socket, uint64_t netns);

    // Counts as the kernel reports them for a TCP socket: the increase
    // since the last report goes up as a send request and a receive
    // indication. state is the kernel's TCP state (TCP_ESTABLISHED ...), or
    // kStateUnknown for counts alone. received is the sequence space the
    // peer sent; peer_fin says that its FIN is in it (not a data byte).
    static constexpr int kStateUnknown = -1;
    void Observe(uint64_t socket, int state, uint64_t bytes_sent, uint64_t received, bool peer_fin);
    // Whether the process that made the socket has ended.
    bool OwnerEnded(uint64_t socket) const;
    // Sockets with transport objects, by cookie.
    std::vector<uint64_t> Sockets() const;

  private:
    struct Call;
    struct Sock;
    using CallPtr = std::shared_ptr<Call>;

    using SockPtr = std::shared_ptr<Sock>;
    SockPtr Find(uint64_t cookie) const;
    SockPtr FindOrAdd(const SocketEvent& e);
    kern::CallerIdentity IdentityOf(const SocketEvent& e) const;
    // True the first time a process opens an object here.
    bool FirstOpenOf(pid_t pid);
    // Sends a request on one of the socket's objects with the given identity.
    CallPtr Send(Sock& s, TransportObject& object, CallPtr call,
                 const kern::CallerIdentity& identity);
    NTSTATUS Open(Sock& s, TransportObject& object, const kern::CallerIdentity& identity);
    NTSTATUS EnsureAddress(Sock& s, const SocketEvent& e, const kern::CallerIdentity& identity);
    NTSTATUS EnsureConnection(Sock& s, const kern::CallerIdentity& identity);
    // Decide's operations, on the socket s locked by sg: each yields the
    // outcome of the driver's request for it.
    Verdict DecideConnect(Sock& s, const SocketEvent& e, const kern::CallerIdentity& identity,
                          std::unique_lock<std::mutex>& sg, CallWatch& watch);
    Verdict DecideListen(Sock& s, const SocketEvent& e, const kern::CallerIdentity& identity);
    Verdict DecideIncoming(Sock& s, const SocketEvent& e, const kern::CallerIdentity& identity,
                           std::unique_lock<std::mutex>& sg);
    Verdict DecideSendDatagram(Sock& s, const SocketEvent& e, const kern::CallerIdentity& identity);
    Verdict DecideReceiveDatagram(Sock& s, const SocketEvent& e);
    // Waits until the call reached the transport or was completed above it;
    // with a watch, at most its LimitMs (then the call is cancelled and
    // false returned).
    bool WaitCall(const CallPtr& call, CallWatch* watch);
    Verdict Outcome(const CallPtr& call);
    void Cleanup(Sock& s);
    void OnArrival(Request& request);
    static NTSTATUS OnEvent(void* context, kern::TdiEventArgs& args);

    kern::IoManager& io_;
    SeccompTransport& transport_;
    TokenUserOf token_user_;

    mutable std::mutex lock_;
    std::unordered_map<uint64_t, SockPtr> socks_;
    std::unordered_map<const Request*, Call*> in_flight_;
    std::unordered_set<pid_t> opened_by_;
    std::atomic<kern::Device*> tops_[3] = {};  // top of each transport's stack
    RefusedSockets refused_;
};

}  // namespace cv::seccomp
