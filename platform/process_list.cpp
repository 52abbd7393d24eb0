#include "platform/process_list.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>

#include "platform/full_io.h"
#include "platform/unique_fd.h"

namespace cv {

namespace {

std::string PidDir(const std::string& proc, int32_t pid) {
    return proc + "/" + std::to_string(pid);
}

std::optional<int32_t> ParsePid(const char* name) {
    int32_t pid = 0;
    const char* end = name + std::char_traits<char>::length(name);
    auto [p, ec] = std::from_chars(name, end, pid);
    // The whole name must be a number: "12a" stops before the end and "self" does not start, so
    // both are skipped. A sign is parsed too, hence the test for positive ids.
    if (ec != std::errc{} || p != end || pid <= 0)
        return std::nullopt;
    return pid;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// PF_KTHREAD in the flags field (the ninth) of /proc/PID/stat.
bool IsKernelThread(const std::string& proc, int32_t pid) {
    constexpr unsigned long kKernelThread = 0x00200000;
    auto stat = ReadWholeFile(PidDir(proc, pid) + "/stat");
    if (!stat)
        return false;
    // The name stands in parentheses and may itself hold blanks or ')', so only the last ')'
    // surely ends it.
    size_t at = stat->rfind(')');
    if (at == std::string::npos)
        return false;
    // After the name: state, ppid, pgrp, session, tty, tpgid, then flags.
    const char* p = stat->data() + at + 1;
    const char* end = stat->data() + stat->size();
    for (int field = 0; field < 6; ++field) {
        while (p < end && *p == ' ')
            ++p;
        while (p < end && *p != ' ')
            ++p;
    }
    while (p < end && *p == ' ')
        ++p;
    unsigned long flags = 0;
    auto [q, ec] = std::from_chars(p, end, flags);
    return ec == std::errc{} && q != p && (flags & kKernelThread) != 0;
}

}  // namespace

std::optional<std::vector<int32_t>> EnumProcesses(size_t max, const std::string& proc) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(proc.c_str()));
    if (!dir)
        return std::nullopt;
    std::vector<int32_t> pids;
    while (dirent* e = ::readdir(dir.get())) {
        if (auto pid = ParsePid(e->d_name))
            pids.push_back(*pid);
    }
    // readdir gives no useful order; sorting before the cut means that the lowest ids are the ones
    // kept.
    std::sort(pids.begin(), pids.end());
    if (pids.size() > max)
        pids.resize(max);
    return pids;
}

std::optional<ProcessImage> ReadProcessImage(int32_t pid, size_t max_len, const std::string& proc) {
    if (pid <= 0)
        return std::nullopt;
    std::string link = PidDir(proc, pid) + "/exe";
    // The extra byte reveals a cut path, since readlink truncates silently. With max_len 4 the
    // buffer has 5 bytes; a longer path fills all 5 and is refused below.
    std::string buf(max_len + 1, '\0');
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) {
        // errno is tested before IsKernelThread runs, because reading a file there can change it.
        if (errno == EACCES || errno == EPERM)
            return ProcessImage{ImageKind::kRefused, {}};
        // The link is missing both for a kernel thread and for a process that is gone; the flag in
        // the stat file tells them apart.
        if (errno == ENOENT && IsKernelThread(proc, pid))
            return ProcessImage{ImageKind::kNone, {}};
        return std::nullopt;
    }
    if (static_cast<size_t>(n) > max_len || n == 0)
        return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return ProcessImage{ImageKind::kPath, std::move(buf)};
}

std::optional<std::string> ProcessImagePath(int32_t pid, size_t max_len, const std::string& proc) {
    auto image = ReadProcessImage(pid, max_len, proc);
    if (!image || image->kind == ImageKind::kNone)
        return std::nullopt;
    if (image->kind == ImageKind::kRefused)
        return std::string(kSystemProcessText);
    return std::move(image->path);
}

std::string ImageBaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<uint64_t> ProcessWorkingSet(int32_t pid, const std::string& proc) {
    if (pid <= 0)
        return std::nullopt;
    auto status = ReadWholeFile(PidDir(proc, pid) + "/status");
    if (!status)
        return std::nullopt;
    size_t at = status->find("\nVmRSS:");
    if (at == std::string::npos)
        return std::nullopt;
    // 7 is the length of the search text, whose leading line feed ties the match to the start of a
    // line.
    const char* p = status->data() + at + 7;
    const char* end = status->data() + status->size();
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    uint64_t kb = 0;
    auto [q, ec] = std::from_chars(p, end, kb);
    if (ec != std::errc{} || q == p)
        return std::nullopt;
    // The file counts in units of 1024 bytes: "2048 kB" gives 2097152.
    return kb * 1024;
}

bool TerminateProcessById(int32_t pid) {
    // kill takes 0 and negative ids as process groups or as every process it may signal, so these
    // must not get through.
    if (pid <= 0)
        return false;
    return ::kill(pid, SIGKILL) == 0;
}

std::optional<ProcessStat> ReadProcessStat(int32_t pid, const std::string& proc) {
    if (pid <= 0)
        return std::nullopt;
    auto stat = ReadWholeFile(PidDir(proc, pid) + "/stat");
    if (!stat)
        return std::nullopt;
    size_t at = stat->rfind(')');
    if (at == std::string::npos)
        return std::nullopt;
    // Fields after the name start at 3 (state); start time is 22, rss 24.
    const char* p = stat->data() + at + 1;
    const char* end = stat->data() + stat->size();
    uint64_t start = 0, rss = 0;
    for (int field = 3; field <= 24; ++field) {
        while (p < end && *p == ' ')
            ++p;
        const char* word = p;
        while (p < end && *p != ' ')
            ++p;
        // The line ended before field 24, so no partial result is returned.
        if (word == p)
            return std::nullopt;
        if (field == 22 || field == 24) {
            uint64_t& value = field == 22 ? start : rss;
            auto [q, ec] = std::from_chars(word, p, value);
            if (ec != std::errc{} || q != p)
                return std::nullopt;
        }
    }
    // rss is counted in pages: 3 pages of 4096 bytes give 12288. The page size is asked for once
    // per process.
    static const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    return ProcessStat{start, rss * page};
}

std::optional<uint64_t> ProcessStartTime(int32_t pid, const std::string& proc) {
    auto stat = ReadProcessStat(pid, proc);
    if (!stat)
        return std::nullopt;
    return stat->start_time;
}

bool TerminateProcessIfSame(int32_t pid, uint64_t start_time, const std::string& proc) {
    if (pid <= 0)
        return false;
    // The pidfd holds on to the process that has the pid now, so the check
    // and the signal concern the same process.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // An unreadable start time is an empty optional, which never equals start_time, so no signal
    // is sent in that case either.
    if (!pidfd || ProcessStartTime(pid, proc) != start_time)
        return false;
    return ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) == 0;
}

}  // namespace cv
