/*
 * Walks the numeric folders of a proc tree once and keeps the best shell candidate seen so far.
 * Each folder must pass the pid, owner and command-name tests before its rank, the position in
 * kNames, is compared.
 */
#include "core/indicators/desktop_shell.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace cv::indicators {

namespace {

// Shells first, then window managers.
constexpr const char* kNames[] = {
    "gnome-shell", "plasmashell",   "cinnamon",    "xfdesktop", "mate-panel",   "budgie-panel",
    "lxqt-panel",  "lxpanel",       "xfce4-panel", "kwin_x11",  "kwin_wayland", "mutter",
    "xfwm4",       "marco",         "muffin",      "metacity",  "openbox",      "fluxbox",
    "icewm",       "enlightenment", "i3",          "sway",      "awesome",      "bspwm",
    "fvwm",        "jwm",           "weston",      "twm",
};

// A lower index is a better match, so reordering kNames changes which process wins; -1 means the
// name is not listed.
int Rank(const std::string& name) {
    for (size_t i = 0; i < std::size(kNames); ++i) {
        if (strcasecmp(name.c_str(), kNames[i]) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

std::span<const char* const> DesktopShellNames() {
    return kNames;
}

std::optional<pid_t> FindDesktopShell(const std::string& proc_root, uid_t user) {
    DIR* dir = opendir(proc_root.c_str());
    if (!dir)
        return std::nullopt;
    std::optional<pid_t> best;
    int best_rank = 0;
    while (dirent* e = readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // A name such as "self" stops strtol at its first letter, so only wholly numeric names get
        // past this test.
        if (*end != '\0' || pid <= 0)
            continue;
        std::string folder = proc_root + "/" + e->d_name;
        struct stat st {};
        // A process may end during the scan; a failed stat, or a failed read of comm below, merely
        // skips it.
        if (stat(folder.c_str(), &st) != 0 || st.st_uid != user)
            continue;
        std::ifstream comm(folder + "/comm");
        std::string name;
        if (!std::getline(comm, name))
            continue;
        int rank = Rank(name);
        if (rank < 0)
            continue;
        // readdir promises no order, so the pid settles ties: gnome-shell (rank 0) beats mutter
        // (rank 11) whatever their pids.
        if (!best || rank < best_rank || (rank == best_rank && pid < *best)) {
            best = static_cast<pid_t>(pid);
            best_rank = rank;
        }
    }
    closedir(dir);
    return best;
}

}  // namespace cv::indicators
