// The token-user blob of a thread: its effective uid as a SID (uid 0 is the
// local system account), packed as the 32-bit TOKEN_USER structure.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace cv::host {

// Effective uid of thread tid of process pid (tid 0: the process's main thread).
std::optional<uid_t> ThreadEffectiveUid(pid_t pid, pid_t tid, const char* proc_root = "/proc");

std::vector<uint8_t> TokenUserForUid(uid_t uid);
// Empty when the thread cannot be read (it is gone).
std::vector<uint8_t> ThreadTokenUser(pid_t pid, pid_t tid);

}  // namespace cv::host
