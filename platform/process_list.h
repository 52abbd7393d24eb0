// The process list from /proc: process ids, image paths, resident set sizes.
// Every call takes the proc root so tests can point it elsewhere.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cv {

inline constexpr const char* kProcRoot = "/proc";
// The text of a process that exists but whose image path cannot be read.
inline constexpr const char* kSystemProcessText = "System";

// Ids of the running processes, at most max of them (ascending); nullopt when
// /proc cannot be listed.
std::optional<std::vector<int32_t>> EnumProcesses(size_t max, const std::string& proc = kProcRoot);

// Image path of pid: the target of /proc/PID/exe. "System" when reading it is
// refused (EACCES, EPERM); nullopt for any other failure (no such process, a
// kernel thread, a path that does not fit max_len characters).
std::optional<std::string> ProcessImagePath(int32_t pid, size_t max_len = 4095,
                                            const std::string& proc = kProcRoot);

// What naming a process can learn of its image.
enum class ImageKind {
    kPath,     // path: the image's path
    kNone,     // a kernel thread: it has no image
    kRefused,  // it has one, but this process may not read it
};
struct ProcessImage {
    ImageKind kind = ImageKind::kPath;
    std::string path;
};
// nullopt when the process is gone or its path does not fit max_len characters.
std::optional<ProcessImage> ReadProcessImage(int32_t pid, size_t max_len = 4095,
                                             const std::string& proc = kProcRoot);

// File name part of an image path.
std::string ImageBaseName(const std::string& path);

// Resident set size of pid in bytes (the working set).
std::optional<uint64_t> ProcessWorkingSet(int32_t pid, const std::string& proc = kProcRoot);

// Ends pid at once (SIGKILL).
bool TerminateProcessById(int32_t pid);

// What /proc/PID/stat tells of a process: its start time (clock ticks since
// boot; with the pid, the process's identity) and its resident set size.
struct ProcessStat {
    uint64_t start_time = 0;
    uint64_t resident_bytes = 0;
};
// nullopt when the process is gone.
std::optional<ProcessStat> ReadProcessStat(int32_t pid, const std::string& proc = kProcRoot);
std::optional<uint64_t> ProcessStartTime(int32_t pid, const std::string& proc = kProcRoot);

// Ends the process with SIGKILL only while pid still names the process that
// started at start_time (a pid reused since is left alone); false when it is
// not that process any more or the signal is refused.
bool TerminateProcessIfSame(int32_t pid, uint64_t start_time, const std::string& proc = kProcRoot);

}  // namespace cv
