/*
 * Moves tests into network namespaces of their own and builds a second one joined to the test's by
 * a veth pair. PeerNamespace forks a peer, and the two sides take turns over pipes: the peer
 * unshares, the parent creates the pair, the peer configures its end and reports, and from then on
 * it answers one request line at a time. The other entry points unshare the caller itself, for
 * good or for the life of an object.
 */
#include "tests/support/private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace cv::test {
namespace {

bool LoopbackUp() {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first, so that IFF_UP is added to them instead of replacing them.
    bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    up = up && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    ::close(s);
    return up;
}

bool WriteLine(int fd, const std::string& line) {
    std::string text = line + "\n";
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace

bool Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool EnterPrivateNetwork() {
    return ::unshare(CLONE_NEWNET) == 0 && LoopbackUp();
}

ScopedPrivateNetwork::ScopedPrivateNetwork() {
    // Namespaces belong to threads, so the calling thread's own entry is saved for the destructor
    // to return to.
    saved_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (saved_ >= 0 && ::unshare(CLONE_NEWNET) == 0)
        entered_ = LoopbackUp();
}

ScopedPrivateNetwork::~ScopedPrivateNetwork() {
    if (saved_ >= 0) {
        ::setns(saved_, CLONE_NEWNET);
        ::close(saved_);
    }
}

PeerNamespace::PeerNamespace(const Link& link, const std::function<bool()>& peer_start, Serve serve)
    : link_(link) {
    int ready[2], go[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0)
        return;
    if (::pipe2(ask_, O_CLOEXEC) != 0 || ::pipe2(told_, O_CLOEXEC) != 0)
        return;
    pid_ = ::fork();
    if (pid_ == 0) {
        // The pair's far end is moved into this namespace once it exists.
        char b = ::unshare(CLONE_NEWNET) == 0 ? 1 : 0;
        // Reports whether unshare worked, then blocks until the parent has made the pair; a 0 byte
        // means that failed and the peer exits.
        if (::write(ready[1], &b, 1) != 1 || ::read(go[0], &b, 1) != 1 || b == 0)
            ::_exit(1);
        bool ok = Shell("ip link set lo up && ip addr add " + link.peer_cidr + " dev " +
                        link.peer_if + " && ip link set " + link.peer_if + " up") &&
                  peer_start();
        if (!WriteLine(told_[1], ok ? "up" : "down") || !ok)
            ::_exit(1);
        // An empty request ends the loop and the peer. Replies must be single lines, because Ask
        // reads up to one newline.
        for (std::string request; !(request = ReadLine(ask_[0])).empty();) {
            if (!WriteLine(told_[1], serve(request)))
                ::_exit(1);
        }
        ::_exit(0);
    }
    char b = 0;
    if (pid_ > 0 && ::read(ready[0], &b, 1) == 1 && b == 1) {
        // The peer's pid names the target namespace, so this has to come after its unshare. The
        // result is sent either way, to release the waiting peer.
        b = Shell("ip link add " + link.here_if + " type veth peer name " + link.peer_if +
                  " netns " + std::to_string(pid_) + " && ip addr add " + link.here_cidr + " dev " +
                  link.here_if + " && ip link set " + link.here_if + " up" +
                  (link.here_extra.empty() ? "" : " && " + link.here_extra))
                ? 1
                : 0;
        // Up only once the peer has configured its end and peer_start has succeeded.
        up_ = ::write(go[1], &b, 1) == 1 && b == 1 && ReadLine(told_[0]) == "up";
    }
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        ::close(fd);
}

PeerNamespace::~PeerNamespace() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // The peer's end went with its namespace; this end goes with it, unless
    // the pair never reached the peer.
    Shell("ip link del " + link_.here_if);
    for (int fd : {ask_[0], ask_[1], told_[0], told_[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

std::string PeerNamespace::ReadLine(int fd) {
    std::string line;
    // Reads byte by byte so that nothing after the newline is taken from the pipe and lost to the
    // next call.
    for (char c; ::read(fd, &c, 1) == 1 && c != '\n';)
        line += c;
    return line;
}

std::string PeerNamespace::Ask(const std::string& request) {
    if (!up_ || !WriteLine(ask_[1], request))
        return "";
    return ReadLine(told_[0]);
}

}  // namespace cv::test
