// The process table of the running-processes view: every process this user
// may signal, with its image name, id, identity and memory. The table is not
// cut at any count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_list.h"

namespace cv::pcontrol {

struct ListedProcess {
    std::string name;  // the image's file name
    std::string path;  // the image's path
    int32_t pid = 0;
    uint64_t start_time = 0;  // with the pid, the identity of the process
    uint64_t memory_kb = 0;   // the working set (resident set) in KB
};

// The processes in ascending id order. Left out: a process that cannot be
// signalled (the "all access" open fails), one whose image cannot be read
// (named "<unknown>": kernel threads, refused images) and the one named
// own_name (the program itself).
std::vector<ListedProcess> LoadProcessTable(std::string_view own_name,
                                            const std::string& proc = kProcRoot);

// Ends the listed process, but only while its pid still names that process
// (same start time): a pid reused since the listing is left alone.
bool TerminateListedProcess(const ListedProcess& process, const std::string& proc = kProcRoot);

}  // namespace cv::pcontrol
