/*
 * Checks the two mappings between driver statuses and errno values, each with a table run through
 * one loop. They are not inverses: two statuses become ECONNREFUSED, for example, and the way back
 * yields only STATUS_CONNECTION_REFUSED.
 */
#include "driver/seccomp/supervisor/status_errno.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace cv::seccomp {
namespace {

struct Case {
    NTSTATUS status;
    int error;
};

TEST(StatusErrno, MapsEachDriverStatus) {
    const Case cases[] = {
        {STATUS_SUCCESS, 0},
        {STATUS_PENDING, 0},
        {STATUS_REMOTE_NOT_LISTENING, ECONNREFUSED},
        {STATUS_CONNECTION_REFUSED, ECONNREFUSED},
        {STATUS_ACCESS_DENIED, EACCES},
        {STATUS_INVALID_ADDRESS, EPERM},
        {STATUS_DATA_NOT_ACCEPTED, EPERM},
        {STATUS_CANCELLED, EINTR},
        {STATUS_INSUFFICIENT_RESOURCES, ENOBUFS},
        {STATUS_UNSUCCESSFUL, EACCES},
        {STATUS_IO_TIMEOUT, ETIMEDOUT},
        {STATUS_CONNECTION_RESET, ECONNRESET},
        {STATUS_NETWORK_UNREACHABLE, ENETUNREACH},
        {STATUS_HOST_UNREACHABLE, EHOSTUNREACH},
        {0xC0001234, EACCES},  // unknown failures fail closed
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error, ErrnoForStatus(c.status)) << std::hex << c.status;
    }
}

// Reads its table the other way round: error is the input and status the expected result.
// STATUS_UNSUCCESSFUL shows the asymmetry, since it comes from EADDRINUSE here but turns into
// EACCES in the first test.
TEST(StatusErrno, MapsEachErrnoOfAPerformedCallBack) {
    const Case cases[] = {
        {STATUS_SUCCESS, 0},
        {STATUS_CONNECTION_REFUSED, ECONNREFUSED},
        {STATUS_CONNECTION_RESET, ECONNRESET},
        {STATUS_IO_TIMEOUT, ETIMEDOUT},
        {STATUS_NETWORK_UNREACHABLE, ENETUNREACH},
        {STATUS_HOST_UNREACHABLE, EHOSTUNREACH},
        {STATUS_CONNECTION_ABORTED, ECONNABORTED},
        {STATUS_CANCELLED, EINTR},
        {STATUS_UNSUCCESSFUL, EADDRINUSE},  // any other errno
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status, StatusForErrno(c.error)) << c.error;
    }
}

}  // namespace
}  // namespace cv::seccomp
