// Network namespaces of a test's own, so that no traffic of a test leaves
// it and no packet hook of a test sees the machine's traffic. Needs root.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace cv::test {

// Moves the calling thread (a process before its first thread: all of it)
// into a new network namespace with loopback up; false when that is not
// possible.
bool EnterPrivateNetwork();

// The calling thread in a new network namespace with loopback up while the
// object lives, then back in the one it came from.
class ScopedPrivateNetwork {
  public:
    ScopedPrivateNetwork();
    ~ScopedPrivateNetwork();
    ScopedPrivateNetwork(const ScopedPrivateNetwork&) = delete;
    ScopedPrivateNetwork& operator=(const ScopedPrivateNetwork&) = delete;
    bool entered() const { return entered_; }

  private:
    int saved_ = -1;
    bool entered_ = false;
};

// A second namespace joined to this one by a veth pair, held by a child that
// stays in it and serves the test's requests:
//
//   this namespace: here_if here_cidr  <── veth ──>  peer_if peer_cidr, lo up
//
// `here_extra`: more set-up commands run here once the pair is up (ip ...).
// `peer_start` runs in the child once its side is up (false fails the
// set-up); `serve` answers each request line with a line.
class PeerNamespace {
  public:
    struct Link {
        std::string here_if, peer_if, here_cidr, peer_cidr;
        std::string here_extra;
    };
    using Serve = std::function<std::string(const std::string&)>;
    PeerNamespace(const Link& link, const std::function<bool()>& peer_start, Serve serve);
    ~PeerNamespace();
    PeerNamespace(const PeerNamespace&) = delete;
    PeerNamespace& operator=(const PeerNamespace&) = delete;

    bool up() const { return up_; }
    // The peer's answer to a request; "" once the peer has gone.
    std::string Ask(const std::string& request);

  private:
    std::string ReadLine(int fd);

    Link link_;
    pid_t pid_ = -1;
    int ask_[2] = {-1, -1}, told_[2] = {-1, -1};
    bool up_ = false;
};

// A shell command with its output discarded; true when it succeeded.
bool Shell(const std::string& command);

}  // namespace cv::test
