/*
 * Finds a name for a process in two stages: this session reads the image itself, and only a
 * refused read is passed on through the info device. When the first stage yields no image result
 * the search ends with nullopt, while a failed second stage only leads to the unknown-process
 * text.
 */
#include "gui/driver_interface/process_naming.h"

#include <cstring>
#include <vector>

#include "common/ioctl_codes.h"
#include "platform/process_list.h"

namespace cv {

namespace {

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
    // returned counts the terminator, so /bin/sh arrives as 8 bytes. The minimum of 2 leaves at
    // least one character, which path.front() below relies on.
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
    if (!image)
        return std::nullopt;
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

}  // namespace cv
