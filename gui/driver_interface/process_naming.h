// The names the session gives processes, for the driver and the prompts.
// Only a process without an image is "System": one whose image this session
// may not read (another user's program) is named by the daemon, which reads
// it for the session through the info device; when nobody may read it, the
// program is asked about as an unknown one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "gui/driver_interface/control_device.h"

namespace cv {

// The name of a process whose image nobody can read (and of one not found).
inline constexpr const char* kUnknownProcessText = "System Process";

// The image path of pid in at most max_len characters; "System" for a kernel
// thread; kUnknownProcessText for an image neither this session nor the
// daemon may read. nullopt when the process is gone or the path does not fit.
// connector may be null (then nobody else is asked).
std::optional<std::string> NameProcess(int32_t pid, size_t max_len, const std::string& proc_root,
                                       DriverConnector* connector);

}  // namespace cv
