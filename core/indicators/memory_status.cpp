/*
 * Turns proc text into the RAM meter's figures. ReadMemoryStatus reads the files and passes their
 * text to the two parsers, which share KilobyteFields for splitting lines and converting to bytes.
 * Without usable meminfo there is no result at all, while a missing self/status only makes the
 * mapped size count as 0.
 */
#include "core/indicators/memory_status.h"

#include <sys/resource.h>

#include <map>
#include <sstream>

#include "platform/full_io.h"

namespace cv::indicators {

namespace {

// The user address space of x86-64 and arm64 with 4-level tables: 128 TiB.
constexpr uint64_t kUserAddressSpace = uint64_t{1} << 47;

// Lines without a colon or a leading number are left out, so callers can tell an absent field from
// a zero one with count(). "MemTotal: 16 kB" is stored as 16384.
std::map<std::string, uint64_t> KilobyteFields(const std::string& text) {
    std::map<std::string, uint64_t> fields;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::istringstream value(line.substr(colon + 1));
        uint64_t kb = 0;
        if (value >> kb)
            fields[line.substr(0, colon)] = kb * 1024;
    }
    return fields;
}

}  // namespace

std::optional<MemoryStatus> ParseMeminfo(const std::string& text) {
    auto f = KilobyteFields(text);
    // The total is the divisor of the load below, so zero is refused like a missing field.
    if (!f.count("MemTotal") || f["MemTotal"] == 0)
        return std::nullopt;
    MemoryStatus m;
    m.total_physical = f["MemTotal"];
    m.available_physical =
        f.count("MemAvailable") ? f["MemAvailable"] : f["MemFree"] + f["Buffers"] + f["Cached"];
    // Without this cap the unsigned subtraction for used could wrap to a huge number.
    if (m.available_physical > m.total_physical)
        m.available_physical = m.total_physical;
    m.total_page_file = f["SwapTotal"];
    m.available_page_file = f["SwapFree"];
    uint64_t used = m.total_physical - m.available_physical;
    // Adding half the divisor rounds to nearest: 126 used of 1000 gives (12600 + 500) / 1000 = 13.
    m.load = static_cast<int>((used * 100 + m.total_physical / 2) / m.total_physical);
    return m;
}

std::optional<uint64_t> ParseVmSize(const std::string& text) {
    auto f = KilobyteFields(text);
    if (!f.count("VmSize"))
        return std::nullopt;
    return f["VmSize"];
}

std::optional<MemoryStatus> ReadMemoryStatus(const std::string& proc_root) {
    auto meminfo = ReadWholeFile(proc_root + "/meminfo");
    auto m = meminfo ? ParseMeminfo(*meminfo) : std::nullopt;
    if (!m)
        return std::nullopt;
    rlimit limit{};
    m->total_virtual = getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? limit.rlim_cur
                           : kUserAddressSpace;
    auto status = ReadWholeFile(proc_root + "/self/status");
    uint64_t mapped = status ? ParseVmSize(*status).value_or(0) : 0;
    // The limit can be lower than what is already mapped; the result is then 0, not a wrapped
    // difference.
    m->available_virtual = mapped < m->total_virtual ? m->total_virtual - mapped : 0;
    return m;
}

}  // namespace cv::indicators
