// The hand-off of a supervised program's notification listener to the
// daemon over the attach socket `cv_flt_attach`.
//
// The daemon, once it has checked the peer, sends a u32 status (0 accepted,
// STATUS_ACCESS_DENIED refused, then closes). The client then sends one
// request: u32 kAttachMagic, u32 pid of the supervised program, with the
// listener as SCM_RIGHTS; the daemon answers with a u32 status (0 when it
// supervises the program from now on). All little-endian.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/nt_status.h"
#include "platform/unique_fd.h"

namespace cv::seccomp {

inline constexpr uint32_t kAttachMagic = 0x54415643;  // "CVAT"

// Client: connects to the socket at path and hands the listener over.
// Returns the daemon's status; nullopt when no daemon answers at path;
// STATUS_INVALID_OWNER, with nothing handed over, when it is served by
// another user than root, this one or server_uid.
std::optional<NTSTATUS> AttachListener(const std::string& path, int listener, pid_t pid,
                                       uid_t server_uid);

// Daemon: one request read from an accepted connection (after the open
// status was sent); nullopt when the peer sent something else.
struct AttachRequest {
    UniqueFd listener;
    pid_t pid = 0;
};
std::optional<AttachRequest> ReadAttachRequest(int conn);
bool SendAttachStatus(int conn, NTSTATUS status);
// True when fd is a seccomp notification listener.
bool IsNotifyListener(int fd);

}  // namespace cv::seccomp
