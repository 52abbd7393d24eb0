#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/full_io.h"
#include "platform/unique_fd.h"

namespace cv {

namespace {

// The file a path names once its symbolic links are followed (the path
// itself when it is no link): an installed data file is a link into the
// data folder, and its rewrite must replace the file, not the link.
std::string LinkTarget(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        char buf[4096];
        ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        if (n <= 0 || static_cast<size_t>(n) == sizeof buf)
            break;
        std::string target(buf, static_cast<size_t>(n));
        size_t slash = path.rfind('/');
        path = target.front() == '/' || slash == std::string::npos
                   ? target
                   : path.substr(0, slash + 1) + target;
    }
    return path;
}

}  // namespace

bool WriteFileAtomically(const std::string& link_or_path, std::string_view content) {
    std::string path = LinkTarget(link_or_path);
    std::string tmpl = path + ".tmp.XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    UniqueFd fd(::mkstemp(name.data()));
    if (!fd)
        return false;
    // Keep the old file's mode; a new file gets rw-r--r--.
    struct stat st;
    mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    bool ok = ::fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), content.data(), content.size()) &&
              ::fsync(fd.get()) == 0;
    ok = ::close(fd.release()) == 0 && ok;
    if (ok && ::rename(name.data(), path.c_str()) == 0)
        return true;
    ::unlink(name.data());
    return false;
}

}  // namespace cv
