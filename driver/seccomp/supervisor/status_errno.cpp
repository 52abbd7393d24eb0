#include "driver/seccomp/supervisor/status_errno.h"

#include <cerrno>
#include <cstddef>

namespace cv::seccomp {
namespace {

struct StatusErrno {
    NTSTATUS status;
    int error;
};

constexpr StatusErrno kTable[] = {
    {STATUS_REMOTE_NOT_LISTENING, ECONNREFUSED},  // a denied connect
    {STATUS_CONNECTION_REFUSED, ECONNREFUSED},    // a refused incoming connection
    {STATUS_ACCESS_DENIED, EACCES},               // a denied open, listen or receive
    {STATUS_INVALID_ADDRESS, EPERM},              // a denied datagram, as a firewall drop
    {STATUS_DATA_NOT_ACCEPTED, EPERM},
    {STATUS_CANCELLED, EINTR},
    {STATUS_INSUFFICIENT_RESOURCES, ENOBUFS},
    {STATUS_UNSUCCESSFUL, EACCES},  // a failed name request
    {STATUS_INVALID_PARAMETER, EINVAL},
    {STATUS_NOT_SUPPORTED, EOPNOTSUPP},
    {STATUS_IO_TIMEOUT, ETIMEDOUT},
    {STATUS_CONNECTION_RESET, ECONNRESET},
    {STATUS_CONNECTION_ABORTED, ECONNABORTED},
    {STATUS_NETWORK_UNREACHABLE, ENETUNREACH},
    {STATUS_HOST_UNREACHABLE, EHOSTUNREACH},
    {STATUS_PROTOCOL_UNREACHABLE, ENOPROTOOPT},
    {STATUS_PORT_UNREACHABLE, ECONNREFUSED},
    {STATUS_OBJECT_NAME_EXISTS, 0},
};

}  // namespace

int ErrnoForStatus(NTSTATUS status) {
    for (const auto& e : kTable) {
        if (e.status == status)
            return e.error;
    }
    return NT_SUCCESS(status) ? 0 : EACCES;
}

NTSTATUS StatusForErrno(int err) {
    switch (err) {
        case 0:
            return STATUS_SUCCESS;
        case ECONNREFUSED:
            return STATUS_CONNECTION_REFUSED;
        case ECONNRESET:
            return STATUS_CONNECTION_RESET;
        case ETIMEDOUT:
            return STATUS_IO_TIMEOUT;
        case ENETUNREACH:
            return STATUS_NETWORK_UNREACHABLE;
        case EHOSTUNREACH:
            return STATUS_HOST_UNREACHABLE;
        case ECONNABORTED:
            return STATUS_CONNECTION_ABORTED;
        case EINTR:
            return STATUS_CANCELLED;
        default:
            return STATUS_UNSUCCESSFUL;
    }
}

}  // namespace cv::seccomp
