/*
 * Names processes by trying one source after another: the process list this session can read, then
 * the daemon through the info device, then a fixed text. NameProcess holds that order and works
 * without any state; ProcessNamer puts the linked_ flag in front of it, so Link has to succeed
 * before Name or NameRunningProcesses yields anything. The names found for running processes are
 * packed by SendProcessName and handed to the driver.
 */
#include "core/driver_interface/process_naming.h"

#include <cstring>
#include <vector>

#include "common/ioctl_codes.h"
#include "platform/log_service.h"
#include "platform/main_window_message.h"
#include "platform/process_list.h"

namespace cv {

namespace {

constexpr size_t kProcessNameSize = 256;  // image paths named to the driver

// The path the daemon reads for pid; nullopt when it cannot.
std::optional<std::string> DaemonImagePath(int32_t pid, size_t max_len,
                                           DriverConnector& connector) {
    auto device = connector.OpenInfoDevice();
    if (!device)
        return std::nullopt;
    uint8_t in[4];
    std::memcpy(in, &pid, sizeof in);
    std::vector<uint8_t> out(max_len + 1);
    uint32_t returned = 0;
    // returned counts the closing NUL, so 2 is the shortest valid answer: one character and its
    // NUL. An answer of 8 bytes for /bin/sh gives a path of 7 characters. The bounds are tested
    // before out is indexed with returned.
    if (!device->Control(IOCTL_CMD_GET_PROCESS_PATH, in, out, returned) || returned < 2 ||
        returned > out.size() || out[returned - 1] != 0) {
        return std::nullopt;
    }
    std::string path(reinterpret_cast<const char*>(out.data()), returned - 1);
    if (path.front() != '/' || path.find('\0') != std::string::npos)
        return std::nullopt;
    return path;
}

}  // namespace

std::optional<std::string> NameProcess(int32_t pid, size_t max_len, const std::string& proc_root,
                                       DriverConnector* connector) {
    auto image = ReadProcessImage(pid, max_len, proc_root);
    if (!image) {
        // Gone already: the daemon may have seen its path when it made the call.
        return connector ? DaemonImagePath(pid, max_len, *connector) : std::nullopt;
    }
    switch (image->kind) {
        case ImageKind::kPath:
            return std::move(image->path);
        case ImageKind::kNone:
            return std::string(kSystemProcessText);
        case ImageKind::kRefused:
            break;
    }
    if (connector) {
        if (auto path = DaemonImagePath(pid, max_len, *connector))
            return path;
    }
    return std::string(kUnknownProcessText);
}

bool ProcessNamer::Link() {
    // Asking for a single process is enough to learn whether the list can be read; the pid itself
    // is dropped.
    linked_ = EnumProcesses(1, proc_root_).has_value();
    if (!linked_) {
        LogError("Corvane: LinkPsapi: Can't load PSAPI.dll.");
        PostErrorReport(kErrorProcessLibraryMissing);
    }
    return linked_;
}

std::optional<std::string> ProcessNamer::Name(int32_t pid, size_t size) const {
    if (!linked_ || size == 0)
        return std::nullopt;
    // size includes room for a NUL, so 256 allows 255 characters; the zero test above keeps the
    // subtraction from wrapping.
    return NameProcess(pid, size - 1, proc_root_, connector_);
}

void ProcessNamer::NameRunningProcesses(ControlDevice& device, size_t count) const {
    if (!linked_)
        return;
    auto pids = EnumProcesses(count, proc_root_);
    if (!pids)
        return;
    for (int32_t pid : *pids) {
        auto name = Name(pid, kProcessNameSize);
        if (!name || *name == kUnknownProcessText)
            continue;
        if (!SendProcessName(device, pid, *name))
            LogError("Corvane: DriverInterface: error sending info to driver. \n");
    }
}

bool SendProcessName(ControlDevice& device, int32_t pid, const std::string& path) {
    // Four bytes of pid, the path and one byte more: /bin/sh takes 12. The vector starts zeroed,
    // which supplies the final NUL.
    std::vector<uint8_t> in(sizeof pid + path.size() + 1, 0);
    std::memcpy(in.data(), &pid, sizeof pid);
    std::memcpy(in.data() + sizeof pid, path.data(), path.size());
    uint32_t none = 0;
    return device.Control(IOCTL_CMD_SET_PROCESS_NAME, in, {}, none);
}

}  // namespace cv
