/*
 * Finds the folder of the running program by reading its /proc link and cutting the path at the
 * last slash.
 */
#include "platform/install_dir.h"

#include <limits.h>
#include <unistd.h>

namespace cv {

std::string InstallDirOf(std::string_view exe_path) {
    size_t slash = exe_path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    return std::string(exe_path.substr(0, slash));
}

std::string CurrentInstallDir() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    // A full buffer may hold a cut path, so it counts as failure.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof path)
        return {};
    return InstallDirOf(std::string_view(path, static_cast<size_t>(n)));
}

}  // namespace cv
