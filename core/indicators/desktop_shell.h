// The process whose share the CPU meter shows as "I Explorer Usage": the
// desktop's shell. Rule: among the processes of the given user, the one
// whose command name (case ignored) comes first in the list of desktop
// shells and then window managers below; among equals the lowest pid. So
// a GNOME session shows gnome-shell, KDE plasmashell, a bare X session
// its window manager. Looked up at every sample, so a restarted shell is
// found again.
#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>

namespace cv::indicators {

std::span<const char* const> DesktopShellNames();

std::optional<pid_t> FindDesktopShell(const std::string& proc_root, uid_t user);

}  // namespace cv::indicators
