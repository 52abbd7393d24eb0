/*
 * Carries a "reload the rules" signal between processes over a Unix datagram socket. Both ends
 * build the same address from the directory; the listener binds it and drains it with Take, the
 * sender fires one byte and doesn't wait for an answer.
 */
#include "core/shell/reload_request.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/object_dirs.h"

namespace cv {

namespace {

std::optional<sockaddr_un> Address(const std::string& dir, std::string& path) {
    path = JoinPath(dir.empty() ? SessionObjectDir() : dir, kReloadSocketName);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating NUL must fit too: with the 108 bytes of sun_path on Linux, a path may have
    // at most 107 characters.
    if (path.size() >= sizeof addr.sun_path)
        return std::nullopt;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

}  // namespace

std::optional<ReloadRequests> ReloadRequests::Listen(const std::string& dir) {
    std::string path;
    auto addr = Address(dir, path);
    if (!addr)
        return std::nullopt;
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return std::nullopt;
    // Only one session runs (the single-instance guard): a socket there is stale.
    ::unlink(path.c_str());
    // bind creates the socket file with 0777 less the umask, so 0177 leaves 0600: only the owner
    // can send. The umask belongs to the whole process and is put back at once.
    mode_t old = ::umask(0177);
    int rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&*addr), sizeof *addr);
    ::umask(old);
    if (rc != 0)
        return std::nullopt;
    return ReloadRequests(std::move(fd), std::move(path));
}

ReloadRequests::~ReloadRequests() {
    // An object whose descriptor was moved away must not remove the socket its new owner listens
    // on.
    if (fd_)
        ::unlink(path_.c_str());
}

bool ReloadRequests::Take() {
    bool any = false;
    char byte;
    // An empty datagram returns 0 and still counts as a request. Several waiting requests become
    // one true, so they cost a single reload.
    while (::recv(fd_.get(), &byte, sizeof byte, MSG_DONTWAIT) >= 0)
        any = true;
    return any;
}

bool RequestReload(const std::string& dir) {
    std::string path;
    auto addr = Address(dir, path);
    if (!addr)
        return false;
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const char request = 'r';
    return fd && ::sendto(fd.get(), &request, 1, MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 1;
}

}  // namespace cv
