/*
 * Takes a snapshot of the processes and ends one picked from it later. A process may exit between
 * the separate reads, so a failed step just drops that entry. The start time stored with each
 * entry is what a later termination compares.
 */
#include "pcontrol/process_table.h"

#include <signal.h>

#include <limits>

namespace cv::pcontrol {

std::vector<ListedProcess> LoadProcessTable(std::string_view own_name, const std::string& proc) {
    std::vector<ListedProcess> table;
    auto pids = EnumProcesses(std::numeric_limits<size_t>::max(), proc);
    if (!pids)
        return table;
    table.reserve(pids->size());
    for (int32_t pid : *pids) {
        // Signal 0 delivers nothing; it only tests that the process exists and may be signalled.
        if (::kill(pid, 0) != 0)
            continue;
        auto image = ReadProcessImage(pid, 4095, proc);
        if (!image || image->kind != ImageKind::kPath)
            continue;
        auto stat = ReadProcessStat(pid, proc);
        if (!stat)
            continue;
        std::string name = ImageBaseName(image->path);
        if (name == own_name)
            continue;
        table.push_back({std::move(name), std::move(image->path), pid, stat->start_time,
                         stat->resident_bytes / 1024});
    }
    return table;
}

bool TerminateListedProcess(const ListedProcess& process, const std::string& proc) {
    return TerminateProcessIfSame(process.pid, process.start_time, proc);
}

}  // namespace cv::pcontrol
