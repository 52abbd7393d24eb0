// One trapped socket call, served from the read of its arguments to its
// answer. Checked calls are performed by the supervisor on a duplicate of
// the program's socket with the arguments it copied once, never continued
// in the program; only calls on sockets the driver has no say in (not
// AF_INET) go on in the kernel.
//
// Held connects: a non-blocking TCP connect when a handshake hold is given
// (held_), by state: what moves it, and to which state.
//
//   deciding  Connect has asked the policy; held_.socket is set.
//             decided before Held()          -> a plain connect, performed
//                                               or refused as the verdict says
//             Held(), the socket not marked  -> deciding (waits as a blocking
//                                               connect does)
//             Held(), connect fails at once  -> failed
//             Held(), connect in progress    -> started
//   failed    answered with the connect's error; the hold let go, the
//             request cancelled.
//             the decision (FinishHeld)      -> done, nothing more
//   started   recorded in the journal (kHeldConnect), the program answered
//             EINPROGRESS; watched by whether it still owns its socket.
//             the decision: allowed          -> released
//             the decision: denied, given up -> refused
//             the daemon ends first          -> left
//   left      in the journal only.
//             ResumeHeld (the next daemon)   -> started, decided anew
//   released  the kept packets go on; the journal's slot Performed;
//             FollowConnect reports the outcome.
//   refused   the kept packets dropped, the socket fails as refused by the
//             peer; the journal's slot Performed.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/seccomp/datagram/datagram_guard.h"
#include "driver/seccomp/hold/call_journal.h"
#include "driver/seccomp/hold/connect_hold.h"
#include "driver/seccomp/listener/notify_listener.h"
#include "driver/seccomp/listener/target_thread.h"
#include "driver/seccomp/supervisor/call_watch_list.h"
#include "driver/seccomp/supervisor/socket_policy.h"
#include "driver/seccomp/supervisor/socket_probe.h"
#include "platform/unique_fd.h"

namespace cv::seccomp {

// fn(context): what a call tells before it may wait long.
struct BlockNotice {
    void (*fn)(void*) = nullptr;
    void* context = nullptr;
    void operator()() const {
        if (fn != nullptr)
            fn(context);
    }
};

class TrappedCallHandler : public CallWatch {
  public:
    // may_block runs before anything that may wait long. hold, when given,
    // keeps the handshakes of held non-blocking connects; record notes each
    // result just before it is answered.
    TrappedCallHandler(std::shared_ptr<NotifyListener> listener, const TrappedCall& call,
                       SocketPolicy& policy, CallWatchList& watches,
                       const std::atomic<bool>& stopping, BlockNotice may_block = {},
                       ConnectHold* hold = nullptr, CallRecord record = {});
    ~TrappedCallHandler() override;

    // Serves the call; every path ends with an answer or with the call gone.
    void Run();
    // Decides a connect a previous daemon held after answering EINPROGRESS
    // (call is its call), its handshake kept by the hold.
    void ResumeHeld(const CallJournal::HeldConnect& held);
    // Gives the UDP sockets of the calls their receive filters.
    void SetDatagramGuard(DatagramGuard* guard) { guard_ = guard; }

    void OnGone(std::function<void()> cancel) override;
    void ClearGone() override;
    void MayBlock() override {
        waited_ = true;
        may_block_();
    }
    int LimitMs() const override;
    void Held() override;

  private:
    enum class Wait { kReady, kTimeout, kGone };

    bool Valid() const { return listener_->Valid(call_.id); }
    bool Guarded(const SocketInfo& s) const { return guard_ != nullptr && IsUdp(s); }
    // Opens the calling thread (see TargetThread::Open); false when it is gone.
    bool OpenTarget(uint64_t mark);
    void Answer(int64_t result) const {
        record_.Performed(result);
        listener_->Answer(call_.id, result);
    }
    // A decision made while the supervisor stops is left to the next daemon.
    bool Abandoned() const { return stopping_.load(); }
    // Waits for events on fd until the deadline (ms, -1 none) while the call lives.
    Wait WaitFor(int fd, short events, int timeout_ms, bool while_valid = true) const;
    // Decides through the policy, noting in waited_ whether the decision waited.
    Verdict DecideNoting(const SocketEvent& event);
    SocketEvent Event(SocketOp op, const SocketInfo& s) const;
    // The same with the socket's local address already read.
    SocketEvent Event(SocketOp op, const SocketInfo& s, const sockaddr_in& local) const;
    bool ReadAddress(uint64_t addr, uint64_t len, sockaddr_storage* out, socklen_t* out_len);
    // Reads the room the program gives for an address (the length at
    // len_ptr); false with the call answered when it cannot be read or is negative.
    bool ReadAddressRoom(uint64_t len_ptr, int* cap);
    // The local end a connect or send toward `to` leaves from: the bound
    // address, or for a socket bound to no address the routing's source.
    static sockaddr_in LocalToward(const SocketInfo& s, sockaddr_in local, const sockaddr_in& to);

    // socket() of a family the driver never decides: refused, the program noted.
    void RefuseSocket();
    // A UDP socket made here, its receive filter attached before the program
    // has it (a write of the program binds it without a trapped call).
    void CreateDatagramSocket();
    void DecidePacketSocket();
    // The identities of packet sockets while they are decided: never a
    // kernel's socket cookie (a count from 1).
    static constexpr uint64_t kPacketSocketCookies = uint64_t{1} << 63;
    void Connect(SocketInfo& s);
    // A connect answered while held (Held): on with its answer.
    void FinishHeld(SocketInfo& s, const SocketEvent& event, const Verdict& v);
    void FollowConnect(SocketInfo& s, SocketEvent event);
    // Reports a connect that has ended (err: its errno, 0 connected) when
    // report is given, and answers it with the duplicate closed.
    void AnswerConnect(SocketInfo& s, SocketEvent* report, int err);
    void Bind(SocketInfo& s);
    void Listen(SocketInfo& s);
    void Accept(SocketInfo& s, int flags);
    void SendTo(SocketInfo& s);
    void SendMsg(SocketInfo& s);
    void SendMmsg(SocketInfo& s);
    void RecvFrom(SocketInfo& s);
    void RecvMsg(SocketInfo& s);
    void RecvMmsg(SocketInfo& s);

    struct Outgoing {
        sockaddr_storage name{};
        socklen_t name_len = 0;
        std::vector<uint8_t> data;
        std::vector<uint8_t> control;
        int flags = 0;
    };
    // Reads a msghdr of the target into out; -errno on failure.
    int64_t ReadOutgoing(uint64_t msghdr_addr, int flags, bool stream, Outgoing* out);
    // Decides and performs one send; the bytes sent or -errno.
    int64_t Send(SocketInfo& s, Outgoing& out, bool blocking);

    struct Incoming {
        std::vector<iovec> iov;  // the target's buffers
        uint64_t name_addr = 0;
        socklen_t name_cap = 0;
        uint64_t control_addr = 0;
        size_t control_cap = 0;
        int flags = 0;
        // Results for the caller to write back.
        socklen_t name_len = 0;
        size_t control_len = 0;
        int msg_flags = 0;
    };
    int64_t ReadIncoming(uint64_t msghdr_addr, int flags, Incoming* in);
    // Receives one message (dropping datagrams the policy denies) and copies
    // it into the target's buffers; the length or -errno. kGone sets gone.
    int64_t Receive(SocketInfo& s, Incoming& in, bool blocking, bool* gone);
    bool WriteMsgResults(uint64_t msghdr_addr, const Incoming& in);

    std::shared_ptr<NotifyListener> listener_;
    TrappedCall call_;
    SocketPolicy& policy_;
    CallWatchList& watches_;
    const std::atomic<bool>& stopping_;
    BlockNotice may_block_;
    CallRecord record_;
    bool waited_ = false;  // a decision may have waited: the call is checked again after it
    // LimitMs of the call being decided, read from limit_fd_'s send
    // time-out when first asked for (-1: as it is).
    mutable int limit_ms_ = -1;
    mutable int limit_fd_ = -1;
    ConnectHold* hold_ = nullptr;
    DatagramGuard* guard_ = nullptr;
    // A non-blocking connect being decided: its socket and address; once
    // Held has answered the program, the ends of its kept handshake.
    struct HeldConnect {
        SocketInfo* socket = nullptr;
        sockaddr_storage addr{};
        socklen_t len = 0;
        std::function<void()> cancel;  // the policy's, from OnGone
        bool answered = false;
        bool started = false;  // the connect is under way, its SYN kept
        ConnectEnds ends;
    } held_;
    // Whether the program still waits, once its call is answered (empty:
    // while the call is valid).
    std::function<bool()> alive_;
    TargetThread target_;
};

}  // namespace cv::seccomp
