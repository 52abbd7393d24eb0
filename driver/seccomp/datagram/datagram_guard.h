// Keeps the receive check on the UDP sockets of supervised programs, whose
// plain reads (read, readv, recv, splice, AIO) are not trapped: each socket
// gets a filter compiled from its owner's rules (CompileReceiveFilter) as
// the supervisor makes it for the program, or else before its first trapped
// call, and every recorded socket gets a new one after the rules change. A socket is found
// again through its owner's descriptor number (checked by its cookie), or
// among the owner's descriptors when it has moved; one that is gone is
// forgotten.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "driver/seccomp/datagram/datagram_filter.h"
#include "platform/unique_fd.h"

namespace cv::seccomp {

class DatagramGuard {
  public:
    // The rules of the socket's owner: the process that made the first
    // decided call on it, and the user who owns the socket.
    using RulesOf = std::function<ReceiveRules(pid_t owner, uid_t user)>;

    explicit DatagramGuard(RulesOf rules_of);
    ~DatagramGuard();
    DatagramGuard(const DatagramGuard&) = delete;
    DatagramGuard& operator=(const DatagramGuard&) = delete;

    // Before a trapped call of process tgid on its UDP socket program_fd
    // (fd: the supervisor's duplicate, cookie its identity). 0, or the
    // errno the call fails with when no filter could be attached.
    int Before(int fd, uint64_t cookie, pid_t tgid, int program_fd);
    // Before the socket is connected to peer (none: disconnected); the
    // connected peer's datagrams are kept whatever the rules say.
    void Connecting(int fd, uint64_t cookie, const sockaddr_in* peer);
    // The rules changed: every recorded socket is given a new filter soon,
    // on the guard's own thread.
    void RulesChanged();
    // Waits until the filters follow every change made before the call.
    void Settle();

    size_t size() const;

  private:
    struct Entry {
        pid_t tgid = 0;
        int fd = -1;
        uint64_t inode = 0;
        pid_t owner = 0;
        uid_t user = 0;
        bool connected = false;
        sockaddr_in peer{};
    };
    // Compiles entry's filter from rules and attaches it to fd; 0 or errno.
    // Every attach runs under lock_, so the last one has the newest rules.
    static int Attach(int fd, const Entry& entry, const ReceiveRules& rules);
    // A duplicate of the entry's socket, found again; none when it is gone.
    static UniqueFd Reopen(Entry& entry, uint64_t cookie);
    void Refresh();
    void Run();

    RulesOf rules_of_;
    mutable std::mutex lock_;
    std::unordered_map<uint64_t, Entry> entries_;  // by cookie
    uint64_t changes_ = 0;                         // under lock_: rule changes told
    uint64_t refreshed_ = 0;  // under lock_: the changes the last pass followed
    bool prune_ = false;      // under lock_: a pass is wanted to drop the gone sockets
    size_t prune_at_;         // under lock_: ...once there are more entries than this
    bool stop_ = false;
    std::condition_variable wake_;
    std::condition_variable settled_;
    std::thread thread_;
};

}  // namespace cv::seccomp
