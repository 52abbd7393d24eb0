/*
 * Connects to a device's Unix socket, reads a four-byte verdict, and then exchanges one request
 * frame for one answer frame per control call. Two locks divide the work: mutex_ is held for a
 * whole exchange, while cancel_mutex_ covers just raw_fd_, a second copy of the descriptor number.
 * That lets a cancel reach a socket on which another thread is blocked. Close takes both locks, so
 * the descriptor is never released under a running call.
 */
#include "platform/driver_device.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/device_frame.h"
#include "common/nt_status.h"
#include "platform/full_io.h"
#include "platform/object_dirs.h"

namespace cv {

namespace {

// Reads and throws away n bytes.
bool Skip(int fd, size_t n) {
    // A fixed buffer keeps memory use constant however large a length the peer announced.
    uint8_t buf[4096];
    while (n > 0) {
        size_t chunk = n < sizeof buf ? n : sizeof buf;
        if (!ReadExact(fd, buf, chunk, FdKind::kSocket))
            return false;
        n -= chunk;
    }
    return true;
}

}  // namespace

std::unique_ptr<DriverDevice> DriverDevice::Open(const std::string& name, DeviceOpenError* error,
                                                 const std::string& dir) {
    DeviceOpenError ignored;
    if (!error)
        error = &ignored;
    *error = DeviceOpenError::kFailed;
    std::string d = dir.empty() ? DriverObjectDir() : dir;
    std::string path = JoinPath(d, name);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its terminating NUL, which the memcpy below copies too: with a
    // 108-byte sun_path, 107 characters is the longest that passes. A slash is refused so that the
    // name stays a single component of the directory.
    if (name.empty() || name.find('/') != std::string::npos ||
        path.size() >= sizeof addr.sun_path) {
        *error = DeviceOpenError::kMissing;
        return nullptr;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return nullptr;
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR) {
            *error = DeviceOpenError::kMissing;
        } else if (errno == EACCES || errno == EPERM) {
            *error = DeviceOpenError::kAccessDenied;
        }
        return nullptr;
    }
    // A successful connect is not yet an open: the server's status word comes first, and it is
    // taken in host byte order.
    uint8_t status_bytes[4];
    if (!ReadExact(fd.get(), status_bytes, 4, FdKind::kSocket)) {
        // A server that closes without an answer refused us.
        *error = DeviceOpenError::kAccessDenied;
        return nullptr;
    }
    uint32_t status;
    std::memcpy(&status, status_bytes, 4);
    if (status != STATUS_SUCCESS) {
        *error = status == STATUS_ACCESS_DENIED ? DeviceOpenError::kAccessDenied
                                                : DeviceOpenError::kFailed;
        return nullptr;
    }
    *error = DeviceOpenError::kNone;
    // The directory actually used is kept, so OpenEvent looks beside this socket even when the
    // caller passed none.
    auto device = std::unique_ptr<DriverDevice>(new DriverDevice(std::move(fd), d));
    device->raw_fd_ = device->fd_.get();
    return device;
}

DriverDevice::~DriverDevice() {
    Close();
}

std::optional<ControlAnswer> DriverDevice::Control(uint32_t code, std::span<const uint8_t> input,
                                                   std::span<uint8_t> output) {
    std::lock_guard lock(mutex_);
    if (!fd_)
        return std::nullopt;
    int fd = fd_.get();
    std::vector<uint8_t> frame = EncodeRequest(code, static_cast<uint32_t>(output.size()), input);
    if (!WriteAll(fd, frame.data(), frame.size(), FdKind::kSocket))
        return std::nullopt;
    uint8_t header_bytes[kAnswerHeaderSize];
    if (!ReadExact(fd, header_bytes, sizeof header_bytes, FdKind::kSocket))
        return std::nullopt;
    AnswerHeader header = DecodeAnswerHeader(
        std::span<const uint8_t, kAnswerHeaderSize>(header_bytes, kAnswerHeaderSize));
    // Checked before the payload is read, because output is the caller's memory and its size is
    // the only bound on that read.
    if (header.output_length > output.size()) {
        // More than we asked for: the stream can no longer be trusted.
        Skip(fd, header.output_length);
        ::shutdown(fd, SHUT_RDWR);
        return std::nullopt;
    }
    // A zero length succeeds here without touching the socket.
    if (!ReadExact(fd, output.data(), header.output_length, FdKind::kSocket))
        return std::nullopt;
    return ControlAnswer{header.status, header.output_length};
}

// Takes no lock itself: the overload it calls locks mutex_, which is not recursive. With a
// capacity of 4096 and an answer of 12 bytes, the vector is shrunk to 12.
std::optional<DriverDevice::Reply> DriverDevice::Control(uint32_t code,
                                                         std::span<const uint8_t> input,
                                                         uint32_t output_capacity) {
    Reply reply;
    reply.output.resize(output_capacity);
    auto answer = Control(code, input, std::span<uint8_t>(reply.output));
    if (!answer)
        return std::nullopt;
    reply.status = answer->status;
    reply.output.resize(answer->output_length);
    return reply;
}

// Shutdown makes a blocked read see the end of the stream, so Control returns nullopt. The
// descriptor stays open, so valid() still reports true until Close.
void DriverDevice::Cancel() {
    std::lock_guard lock(cancel_mutex_);
    if (raw_fd_ >= 0)
        ::shutdown(raw_fd_, SHUT_RDWR);
}

void DriverDevice::Close() {
    std::lock_guard lock(mutex_);
    std::lock_guard cancel_lock(cancel_mutex_);
    // Cleared under cancel_mutex_ before the descriptor closes; otherwise a late Cancel could shut
    // down an unrelated socket that had reused the number.
    raw_fd_ = -1;
    fd_.reset();
}

bool DriverDevice::valid() const {
    std::lock_guard lock(mutex_);
    return fd_.valid();
}

std::optional<FifoEvent> DriverDevice::OpenEvent(const std::string& name) const {
    return FifoEvent::Open(dir_, name);
}

}  // namespace cv
