// Opening a log to append to, in a folder that others may write (the log
// folder is the group's): the last component is never followed as a link
// and must be a regular file, so that a member of the group can neither
// point a log of a root session at a file of its choice nor make it a FIFO
// that blocks the writer. Header-only, for the outside components that do
// not load the platform library.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/unique_fd.h"

namespace cv {

// Opens `path` for appending (readable too: the writer may look at its end),
// creating it with `mode` (less the umask). On failure the descriptor is
// invalid and `why` says why, path first.
inline UniqueFd OpenForAppend(const std::string& path, mode_t mode, std::string* why = nullptr,
                              bool readable = false) {
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    auto fail = [&](const std::string& reason) {
        if (why)
            *why = path + ": " + reason;
        return UniqueFd();
    };
    UniqueFd folder(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return fail(std::strerror(errno));
    UniqueFd fd(::openat(
        folder.get(), leaf.c_str(),
        (readable ? O_RDWR : O_WRONLY) | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
        mode));
    if (!fd)
        return fail(errno == ELOOP   ? "is a link, refused"
                    : errno == ENXIO ? "is not a regular file, refused"  // a FIFO
                                     : std::strerror(errno));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return fail("is not a regular file, refused");
    ::fcntl(fd.get(), F_SETFL, O_APPEND);
    return fd;
}

}  // namespace cv
