/*
 * Lists the connections and listeners reported through the info device, as one flat vector of
 * strings that a reader walks in fixed strides. Both list calls empty result_, probe the process
 * list, open the device, fetch one block of fixed-size records and turn them into text. When the
 * device cannot be opened or the request fails, an error is logged and posted, result_ stays empty
 * and the call returns false.
 */
#include "gui/driver_interface/ports_info.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "common/flt_records.h"
#include "common/ioctl_codes.h"
#include "platform/log_service.h"
#include "platform/main_window_message.h"

namespace cv {

namespace {

constexpr size_t kTcpBufferSize = 0x540000;
constexpr size_t kListenBufferSize = 0x2A0000;
constexpr size_t kPathBufferSize = 260;

// The bytes are read as they lie in memory, so addr must be in network order: bytes 192, 168, 0, 1
// give 192.168.0.1. The longest text has 15 characters, which with its terminator fills the buffer
// exactly.
std::string Dotted(uint32_t addr) {
    auto* b = reinterpret_cast<const uint8_t*>(&addr);
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return text;
}

const char* ListenProtocol(uint32_t protocol) {
    switch (protocol) {
        case 6:
            return "TCP";
        case 17:
            return "UDP";
        case 0:
            return "IP";
        default:
            return "?";
    }
}

}  // namespace

// Probes by asking for a single process. Both list calls ignore the result and go on: while
// linked_ is false, ProcessPath gives an empty string.
bool CPortsInfo::LinkPsapi() {
    linked_ = EnumProcesses(1, proc_root_).has_value();
    if (!linked_) {
        LogError("Cv_PControl: LinkPsapi: Can't load PSAPI.dll.");
        PostErrorReport(kErrorProcessLibraryMissing);
    }
    return linked_;
}

std::string CPortsInfo::ProcessPath(int32_t pid) const {
    if (!linked_)
        return {};
    return ProcessImagePath(pid, kPathBufferSize - 1, proc_root_).value_or("");
}

bool CPortsInfo::GetConected() {
    result_.clear();
    LinkPsapi();
    auto device = connector_.OpenInfoDevice();
    if (!device) {
        LogError("Cv_PControl: GetConected: Unable to create filter driver object.");
        PostErrorReport(kErrorDriverMissing);
        return false;
    }
    std::vector<uint8_t> buffer(kTcpBufferSize);
    uint32_t got = 0;
    if (!device->Control(IOCTL_CMD_ENUM_TCP, {}, buffer, got)) {
        LogError("Cv_PControl: GetConected: Error in IOCTL_CMD_ENUM_TCP");
        PostErrorReport(kErrorConnectionListFailed);
        return false;
    }
    // Only whole records count, and the cap keeps the loop inside the buffer even if the reported
    // length is larger.
    size_t count = std::min<size_t>(got, buffer.size()) / sizeof(tcp_nfo);
    // One program often owns many connections: its path is looked up once a call.
    std::unordered_map<int32_t, std::string> paths;
    result_.reserve(count * 5);
    for (size_t i = 0; i < count; ++i) {
        tcp_nfo t;
        std::memcpy(&t, buffer.data() + i * sizeof t, sizeof t);
        int32_t pid = static_cast<int32_t>(t.pid);
        auto known = paths.find(pid);
        if (known == paths.end())
            known = paths.emplace(pid, ProcessPath(pid)).first;
        const std::string& path = known->second;
        // A row is all five strings or none. The empty path stays cached, so the same pid is not
        // looked up again in this call.
        if (path.empty())
            continue;
        result_.push_back(path);
        result_.push_back(std::to_string(pid));
        result_.push_back(std::to_string(ntohs(t.local_port)));
        result_.push_back(std::to_string(ntohs(t.remote_port)));
        result_.push_back(Dotted(t.remote_addr));
    }
    return true;
}

bool CPortsInfo::GetListening() {
    result_.clear();
    LinkPsapi();
    auto device = connector_.OpenInfoDevice();
    if (!device) {
        LogError("Cv_PControl: GetListening: Unable to create filter driver object.");
        PostErrorReport(kErrorDriverMissing);
        return false;
    }
    std::vector<uint8_t> buffer(kListenBufferSize);
    uint32_t got = 0;
    if (!device->Control(IOCTL_CMD_ENUM_LISTEN, {}, buffer, got)) {
        LogError("Cv_PControl: GetListening: Error in IOCTL_CMD_ENUM_LISTEN");
        PostErrorReport(kErrorListenerListFailed);
        return false;
    }
    size_t count = std::min<size_t>(got, buffer.size()) / sizeof(listen_nfo);
    for (size_t i = 0; i < count; ++i) {
        listen_nfo l;
        std::memcpy(&l, buffer.data() + i * sizeof l, sizeof l);
        int32_t pid = static_cast<int32_t>(l.pid);
        // Four strings a row here, and a listener whose path is not known keeps its row with an
        // empty first string.
        result_.push_back(ProcessPath(pid));
        result_.push_back(std::to_string(pid));
        result_.push_back(std::to_string(ntohs(l.port)));
        result_.push_back(ListenProtocol(l.protocol));
    }
    return true;
}

}  // namespace cv
