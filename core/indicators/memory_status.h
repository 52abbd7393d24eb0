// The memory figures of the RAM meter: /proc/meminfo for the physical
// memory (available = MemAvailable, the kernel's estimate of what can be
// had without swapping) and the swap as the page file; the process's
// address space for the virtual memory (its limit RLIMIT_AS, or the user
// address space of the machine, less what the process has mapped).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cv::indicators {

struct MemoryStatus {
    int load = 0;  // percent of physical memory in use
    uint64_t total_physical = 0;
    uint64_t available_physical = 0;
    uint64_t total_page_file = 0;
    uint64_t available_page_file = 0;
    uint64_t total_virtual = 0;
    uint64_t available_virtual = 0;
};

// The /proc/meminfo part (bytes; load rounded to the nearest percent).
std::optional<MemoryStatus> ParseMeminfo(const std::string& text);
// VmSize of a /proc/PID/status text, in bytes.
std::optional<uint64_t> ParseVmSize(const std::string& text);

// Everything, from proc_root ("/proc" or a fixture folder): meminfo and
// self/status.
std::optional<MemoryStatus> ReadMemoryStatus(const std::string& proc_root = "/proc");

// Bytes to the meter's megabytes (shifted right by 20 bits).
inline int Megabytes(uint64_t bytes) {
    return static_cast<int>(bytes >> 20);
}

}  // namespace cv::indicators
