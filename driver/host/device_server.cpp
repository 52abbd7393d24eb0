/*
 * Turns socket connections into open handles of the driver's devices. Accept checks the peer,
 * opens the device, answers with a four-byte status and starts a thread in Serve, which reads one
 * framed request at a time, passes it to a text source or to the driver, and writes the answer.
 * Leaving that loop for whatever reason closes the device. Finished clients stay in clients_ until
 * the next Accept reaps them or Stop joins them, and mutex_ guards that list alone.
 */
#include "driver/host/device_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/device_frame.h"
#include "common/ioctl_codes.h"
#include "common/object_names.h"
#include "driver/host/host_log.h"
#include "driver/host/peer_credentials.h"
#include "driver/host/process_watch.h"
#include "driver/host/token_user.h"
#include "driver/kernel/caller_identity.h"
#include "driver/state/driver_state.h"
#include "platform/full_io.h"
#include "platform/object_dirs.h"

namespace cv::host {

namespace {

const char* DeviceName(drv::DeviceKind kind) {
    return kind == drv::DeviceKind::Control ? kControlDeviceName : kInfoDeviceName;
}

// The first bytes a client receives, before any frame. A failed write is ignored here: Serve's
// first read finds out when an accepted peer has gone.
void SendOpenStatus(int fd, uint32_t status) {
    uint8_t b[4];
    std::memcpy(b, &status, 4);
    WriteAll(fd, b, 4, FdKind::kSocket);
}

UniqueFd Listen(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Equal length is refused too, because the copy below includes the terminating zero.
    if (path.size() >= sizeof addr.sun_path) {
        HostLog("socket path too long: %s", path.c_str());
        return {};
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return {};
    struct stat st;
    // lstat does not follow a symbolic link, so a link at this path is refused as not being a
    // socket instead of leading to its target.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            HostLog("%s exists and is not a socket", path.c_str());
            return {};
        }
        ::unlink(path.c_str());  // a leftover: the instance lock is ours
    }
    // No moment with wider access than 0660.
    mode_t old = ::umask(0117);
    // The mask makes the new socket 0777 & ~0117 = 0660 from the moment it exists.
    int rc = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (rc != 0 || ::chmod(path.c_str(), 0660) != 0 || ::listen(fd.get(), 16) != 0) {
        HostLog("cannot serve %s: %s", path.c_str(), std::strerror(errno));
        ::unlink(path.c_str());
        return {};
    }
    return fd;
}

// Control requests after which the rules may decide otherwise.
bool ChangesRules(uint32_t code) {
    return code == IOCTL_CMD_CLEAR_CHAIN || code == IOCTL_CMD_APPEND_RULE ||
           code == IOCTL_CMD_APPEND_RULE6 || code == IOCTL_CMD_SET_PROCESS_NAME ||
           code == IOCTL_CMD_ACTIVATE_CHAIN || code == IOCTL_CMD_SET_USERS;
}

}  // namespace

DeviceServer::~DeviceServer() {
    Stop();
}

bool DeviceServer::Start(const std::string& dir) {
    dir_ = dir;
    control_ = Listen(JoinPath(dir, kControlDeviceName));
    if (!control_)
        return false;
    info_ = Listen(JoinPath(dir, kInfoDeviceName));
    // Both devices or neither: the control socket is closed and its name removed, so a later Stop
    // finds nothing to undo.
    if (!info_) {
        control_.reset();
        ::unlink(JoinPath(dir, kControlDeviceName).c_str());
        return false;
    }
    return true;
}

void DeviceServer::ReapFinished() {
    std::lock_guard lock(mutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
        // done is the last thing Serve sets, so the join waits only for the thread to return and
        // holds the lock briefly. Erasing the client closes its descriptor.
        if ((*it)->done) {
            (*it)->thread.join();
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

void DeviceServer::Accept(drv::DeviceKind kind) {
    ReapFinished();
    // The listener is non-blocking, so a connection that vanished after the poll gives an error
    // here, not a wait. The accepted socket itself blocks, as Serve's reads expect.
    UniqueFd fd(::accept4(listener(kind), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd)
        return;
    const char* name = DeviceName(kind);
    auto peer = ReadPeerCredentials(fd.get());
    if (!peer) {
        HostLog("refused a client of %s: its credentials cannot be read", name);
        SendOpenStatus(fd.get(), STATUS_ACCESS_DENIED);
        return;
    }
    if (!PeerAllowed(*peer, uid_, gid_)) {
        HostLog("refused pid %d uid %u on %s: not root, the daemon's user or group", peer->pid,
                peer->uid, name);
        SendOpenStatus(fd.get(), STATUS_ACCESS_DENIED);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Counted after reaping, so ended connections do not use up places. The lock is let go
        // before the client is added, so the limit relies on Accept being called from one thread.
        if (clients_.size() >= kMaxClients) {
            HostLog("refused pid %d on %s: %zu clients already", peer->pid, name, kMaxClients);
            SendOpenStatus(fd.get(), STATUS_ACCESS_DENIED);
            return;
        }
    }
    // From a successful open on, the device has to be closed again; Serve does that at its end.
    NTSTATUS status = drv::DeviceOpen(state_, kind);
    if (status != STATUS_SUCCESS) {
        if (kind == drv::DeviceKind::Control) {
            HostLog("refused pid %d on %s: the device is open", peer->pid, name);
        } else {
            HostLog("open of %s by pid %d failed: 0x%08X", name, peer->pid, status);
        }
        SendOpenStatus(fd.get(), status);
        return;
    }
    if (kind == drv::DeviceKind::Control) {
        HostLog("%s opened by pid %d uid %u", name, peer->pid, peer->uid);
        control_pid_ = peer->pid;
    }
    SendOpenStatus(fd.get(), STATUS_SUCCESS);
    auto client = std::make_unique<Client>();
    client->fd = std::move(fd);
    client->kind = kind;
    client->pid = peer->pid;
    client->uid = peer->uid;
    Client& c = *client;
    std::lock_guard lock(mutex_);
    // The reference stays good when the client moves into the list, since only the unique_ptr
    // moves and not the object.
    c.thread = std::thread([this, &c] { Serve(c); });
    clients_.push_back(std::move(client));
}

void DeviceServer::Serve(Client& c) {
    const char* name = DeviceName(c.kind);
    // Lives until Serve returns, so the closing DeviceClose runs under the peer's identity as well
    // as its requests.
    kern::ScopedCallerIdentity identity({static_cast<uint32_t>(c.pid), 0, TokenUserForUid(c.uid)});
    std::vector<uint8_t> input;
    std::vector<uint8_t> output;
    for (;;) {
        uint8_t header_bytes[kFrameHeaderSize];
        // Nothing at all is the peer's close; part of a header, a cut frame.
        ssize_t got = ReadFull(c.fd.get(), header_bytes, sizeof header_bytes, FdKind::kSocket);
        if (got <= 0)
            break;
        if (got < static_cast<ssize_t>(sizeof header_bytes)) {
            HostLog("malformed frame from pid %d on %s: cut short; connection closed", c.pid, name);
            break;
        }
        RequestHeader h = DecodeRequestHeader(
            std::span<const uint8_t, kFrameHeaderSize>(header_bytes, kFrameHeaderSize));
        // Checked before either length sizes a buffer. The connection cannot go on after a bad
        // header, as the stream has no mark from which to find the next frame.
        if (!RequestHeaderValid(h)) {
            HostLog(
                "malformed frame from pid %d on %s: input %u, capacity %u beyond the limits; "
                "connection closed",
                c.pid, name, h.input_length, h.output_capacity);
            break;
        }
        input.resize(h.input_length);
        if (!ReadExact(c.fd.get(), input.data(), input.size(), FdKind::kSocket)) {
            HostLog("malformed frame from pid %d on %s: input cut short; connection closed", c.pid,
                    name);
            break;
        }
        uint32_t named_pid = 0;
        bool named_gone = false;
        if (watch_ && c.kind == drv::DeviceKind::Control && h.code == IOCTL_CMD_SET_PROCESS_NAME &&
            input.size() >= 4) {
            std::memcpy(&named_pid, input.data(), 4);
            // Observed before the driver makes the record, so an end that comes in between is not
            // missed. False means the process is taken as gone, and its record is dropped after
            // the request.
            named_gone = !watch_->Observe(named_pid);
        }
        // Only the bytes the driver reports written are sent, so the buffer
        // is reused without clearing.
        if (output.size() < h.output_capacity)
            output.resize(h.output_capacity);
        // The buffer keeps the size of the largest request so far; the span holds the driver to
        // this request's capacity.
        std::span<uint8_t> out(output.data(), h.output_capacity);
        drv::DeviceAnswer answer;
        auto text_source = c.kind == drv::DeviceKind::Info ? text_.find(h.code) : text_.end();
        if (text_source != text_.end()) {
            std::string text = text_source->second(input, out.size());
            // Text that is too long is not cut: the client gets the status with length 0.
            bool fits = text.size() <= out.size();
            if (fits)
                std::memcpy(out.data(), text.data(), text.size());
            answer = {fits ? STATUS_SUCCESS : STATUS_BUFFER_TOO_SMALL,
                      fits ? static_cast<uint32_t>(text.size()) : 0u};
        } else {
            answer = drv::DeviceControl(state_, c.kind, h.code, input, out);
        }
        // A process that is gone gets no exit notice any more: drop the
        // record the name just made.
        if (named_gone && !(keeps_ && keeps_(named_pid)))
            state_.processes.ProcessExited(named_pid);
        if (on_activated_ && c.kind == drv::DeviceKind::Control &&
            h.code == IOCTL_CMD_ACTIVATE_CHAIN && answer.status == STATUS_SUCCESS) {
            on_activated_();
        }
        // Runs whatever the request's status, unlike the activation callback, and like it before
        // the answer is sent. An activation or a new user list gives (true, true), an appended
        // rule (false, true), a process name (false, false).
        if (on_rules_changed_ && c.kind == drv::DeviceKind::Control && ChangesRules(h.code)) {
            on_rules_changed_(h.code == IOCTL_CMD_ACTIVATE_CHAIN || h.code == IOCTL_CMD_SET_USERS,
                              h.code != IOCTL_CMD_SET_PROCESS_NAME);
        }
        // A driver may report more than the room it had: 300 for a capacity of 256 sends the
        // status with length 0 and no data.
        uint32_t length = answer.information <= out.size() ? answer.information : 0;
        uint8_t answer_bytes[kAnswerHeaderSize];
        std::memcpy(answer_bytes, &answer.status, 4);
        std::memcpy(answer_bytes + 4, &length, 4);
        iovec iov[2] = {{answer_bytes, sizeof answer_bytes}, {output.data(), length}};
        if (!WriteAll(c.fd.get(), std::span<iovec>(iov, length ? 2 : 1), FdKind::kSocket))
            break;
    }
    // The peer sees the end now; the descriptor goes when the thread is reaped.
    ::shutdown(c.fd.get(), SHUT_RDWR);
    // Every way out of the loop leads here, which pairs this close with the open in Accept.
    drv::DeviceClose(state_, c.kind);
    if (c.kind == drv::DeviceKind::Control) {
        if (on_rules_changed_)
            on_rules_changed_(false, true);  // every process back on chain 0
        control_pid_ = 0;
        HostLog("%s closed by pid %d", name, c.pid);
    }
    c.done = true;
}

void DeviceServer::Stop() {
    {
        std::lock_guard lock(mutex_);
        // Shutting down makes a blocked read return, so each thread leaves its loop; one inside a
        // request finishes that first. Accept must no longer run, since a client added after this
        // pass would be joined without having been shut down.
        for (auto& c : clients_)
            ::shutdown(c->fd.get(), SHUT_RDWR);
    }
    for (;;) {
        std::unique_ptr<Client> c;
        {
            std::lock_guard lock(mutex_);
            if (clients_.empty())
                break;
            // Taken out under the lock but joined without it, so a slow request does not hold the
            // mutex.
            c = std::move(clients_.front());
            clients_.pop_front();
        }
        c->thread.join();
    }
    // Only names this server bound are removed. A second call, such as the destructor's, finds
    // both descriptors empty and no clients.
    if (control_)
        ::unlink(JoinPath(dir_, kControlDeviceName).c_str());
    if (info_)
        ::unlink(JoinPath(dir_, kInfoDeviceName).c_str());
    control_.reset();
    info_.reset();
}

}  // namespace cv::host
