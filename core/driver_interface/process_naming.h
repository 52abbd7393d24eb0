// The names the session gives processes, for the driver and the prompts.
// Only a process without an image is "System": one whose image this session
// may not read (another user's program) is named by the daemon, which reads
// it for the session through the info device, as is one that has ended (the
// daemon's provider may have seen its path at its call); when nobody may read
// it, the program is asked about as an unknown one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/driver_interface/control_device.h"

namespace cv {

// The name of a process whose image nobody can read (and of one not found).
inline constexpr const char* kUnknownProcessText = "System Process";

// The image path of pid in at most max_len characters; "System" for a kernel
// thread; kUnknownProcessText for an image neither this session nor the
// daemon may read. nullopt when the process is gone (and the daemon has not
// its path) or the path does not fit.
// connector may be null (then nobody else is asked).
std::optional<std::string> NameProcess(int32_t pid, size_t max_len, const std::string& proc_root,
                                       DriverConnector* connector);

// The session's naming: for the load's naming of running processes and the
// dispatcher's answers to the driver's name requests.
class ProcessNamer {
  public:
    // connector: the daemon, asked for images this session may not read (may be null).
    ProcessNamer(std::string proc_root, DriverConnector* connector)
        : proc_root_(std::move(proc_root)), connector_(connector) {}

    // LinkPsapi: whether the process list can be read. When it cannot, logs
    // "Corvane: LinkPsapi: Can't load PSAPI.dll." and posts code 44; names
    // are then never found.
    bool Link();

    // GetProcessName: NameProcess in at most size - 1 characters, nullopt
    // while the process list is not linked. Any thread.
    std::optional<std::string> Name(int32_t pid, size_t size) const;

    // Sends IOCTL_CMD_SET_PROCESS_NAME for up to count running processes;
    // a failed command is logged and the walk goes on. One nobody can read
    // is named when it first asks, once the daemon knows it.
    void NameRunningProcesses(ControlDevice& device, size_t count) const;

  private:
    std::string proc_root_;
    DriverConnector* connector_;
    std::atomic<bool> linked_{false};
};

// The SET_PROCESS_NAME input: the pid, then the NUL-terminated path.
bool SendProcessName(ControlDevice& device, int32_t pid, const std::string& path);

}  // namespace cv
