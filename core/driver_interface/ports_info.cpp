/*
 * Fetches the driver's connection or listener table and flattens it into result_, a plain run of
 * texts without row marks. Both public calls go through List, which opens the device, reads the
 * table with one control call and passes each record to the caller's row function. Readers have to
 * step by five after GetConected and by four after GetListening, and each call replaces the rows
 * of the one before.
 */
#include "core/driver_interface/ports_info.h"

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

std::string Dotted(uint32_t addr) {
    // The address is in network order, so its bytes in memory are already in reading order on any
    // host.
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

bool CPortsInfo::LinkPsapi() {
    // Asking for a single process is enough to learn whether the process list can be read. List
    // goes on after a failure, with empty paths: listeners still appear, connections are dropped.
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
    // An unreadable path becomes an empty text, the same result as when the process list is not
    // linked.
    return ProcessImagePath(pid, kPathBufferSize - 1, proc_root_).value_or("");
}

template <typename Record, typename Rows>
bool CPortsInfo::List(const char* call, uint32_t ioctl, const char* ioctl_name, size_t size,
                      int failure_report, Rows rows) {
    // Cleared before the first step that can fail, so a failed call leaves no rows of an earlier
    // one.
    result_.clear();
    LinkPsapi();
    auto device = connector_.OpenInfoDevice();
    if (!device) {
        LogError(std::string("Cv_PControl: ") + call + ": Unable to create filter driver object.");
        PostErrorReport(kErrorDriverMissing);
        return false;
    }
    std::vector<uint8_t> buffer(size);
    uint32_t got = 0;
    if (!device->Control(ioctl, {}, buffer, got)) {
        LogError(std::string("Cv_PControl: ") + call + ": Error in " + ioctl_name);
        PostErrorReport(failure_report);
        return false;
    }
    // The reported size is capped at the buffer, and the division drops an incomplete record at
    // the end.
    size_t count = std::min<size_t>(got, buffer.size()) / sizeof(Record);
    // One program often owns many entries: its path is looked up once a call.
    std::unordered_map<int32_t, std::string> paths;
    auto path_of = [&](int32_t pid) -> const std::string& {
        auto known = paths.find(pid);
        // Empty paths are kept too, so a process that cannot be named is not looked up again. The
        // map lives for one call only, so a process id reused later gets a fresh lookup.
        // References into it stay valid when further entries are added.
        if (known == paths.end())
            known = paths.emplace(pid, ProcessPath(pid)).first;
        return known->second;
    };
    for (size_t i = 0; i < count; ++i) {
        Record r;
        // Copied out rather than cast, so the read does not depend on how a record is aligned in
        // the byte buffer.
        std::memcpy(&r, buffer.data() + i * sizeof r, sizeof r);
        rows(r, path_of);
    }
    return true;
}

bool CPortsInfo::GetConected() {
    return List<tcp_nfo>("GetConected", IOCTL_CMD_ENUM_TCP, "IOCTL_CMD_ENUM_TCP", kTcpBufferSize,
                         kErrorConnectionListFailed, [this](const tcp_nfo& t, auto& path_of) {
                             int32_t pid = static_cast<int32_t>(t.pid);
                             const std::string& path = path_of(pid);
                             // Decided before the first push, so a skipped connection cannot leave
                             // a partial row and shift the ones after it.
                             if (path.empty())
                                 return;
                             result_.push_back(path);
                             result_.push_back(std::to_string(pid));
                             // Ports arrive in network order: without the swap, port 80 would show
                             // as 20480 on a little-endian machine.
                             result_.push_back(std::to_string(ntohs(t.local_port)));
                             result_.push_back(std::to_string(ntohs(t.remote_port)));
                             result_.push_back(Dotted(t.remote_addr));
                         });
}

bool CPortsInfo::GetListening() {
    return List<listen_nfo>("GetListening", IOCTL_CMD_ENUM_LISTEN, "IOCTL_CMD_ENUM_LISTEN",
                            kListenBufferSize, kErrorListenerListFailed,
                            [this](const listen_nfo& l, auto& path_of) {
                                int32_t pid = static_cast<int32_t>(l.pid);
                                // Pushed even when empty, since the column has to be there for the
                                // rows to stay four texts long.
                                result_.push_back(path_of(pid));
                                result_.push_back(std::to_string(pid));
                                result_.push_back(std::to_string(ntohs(l.port)));
                                result_.push_back(ListenProtocol(l.protocol));
                            });
}

}  // namespace cv
