// The desktop shell's lookup on fixture /proc folders.
#include "core/indicators/desktop_shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace cv::indicators {
namespace {

// In the first case pid 40 wins over the window manager's lower 30, and its capitals show that
// letter case is ignored. With two openbox processes the lower pid, 25, is taken although it is
// written second.
TEST(DesktopShellTest, TheShellBeforeTheWindowManagerThenTheLowestPid) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, const char*>> processes;
        std::optional<pid_t> found;
    } cases[] = {
        {"gnome", {{10, "bash"}, {30, "mutter"}, {40, "Gnome-Shell"}}, 40},
        {"bare X", {{10, "Xorg"}, {31, "openbox"}, {25, "openbox"}}, 25},
        {"none", {{10, "explorer.exe"}, {11, "sh"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        test::TempDir proc;
        for (auto [pid, comm] : c.processes) {
            std::filesystem::create_directories(proc.File(std::to_string(pid)));
            proc.Write(std::to_string(pid) + "/comm", std::string(comm) + "\n");
        }
        // A plain file whose name is no number: the lookup must pass over it.
        proc.Write("self", "not a process");
        EXPECT_EQ(FindDesktopShell(proc.path(), getuid()), c.found) << c.name;
        // The fixture's folders belong to the user running the test, so asking for the next uid
        // must find nothing.
        EXPECT_EQ(FindDesktopShell(proc.path(), getuid() + 1), std::nullopt)
            << c.name << ": another user's shell";
    }
}

}  // namespace
}  // namespace cv::indicators
