// A desktop for end-to-end window tests: a private X server (Xvfb) with
// `trayer` as the notification area, `openbox` as window manager when a test
// asks for one, and `xdotool` to find windows by title or class, read their
// place and click or type into them.
//
//   Xvfb :N  ── trayer (notification area, bottom right)
//     │     └── openbox (stacking, focus, transients, minimising)
//     └── the program under test, its windows found and clicked by xdotool
//
// Every process gets DISPLAY=:N; the server listens on its Unix socket only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/piped_child.h"
#include "tests/support/wait_until.h"

namespace cv::test {

// Runs a program found in PATH to its end with extra environment, its
// standard error discarded; one still running after 30 s is killed and
// gives -1.
inline CommandResult RunProgram(const std::vector<std::string>& argv,
                                const std::vector<std::string>& env = {}) {
    ChildOptions options;
    options.env = env;
    options.search_path = true;
    options.error = ChildOptions::Error::kDiscard;
    return RunCommand(argv, std::move(options), 30);
}

inline bool HaveProgram(const char* name) {
    return RunProgram({"sh", "-c", std::string("command -v ") + name}).status == 0;
}

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class Desktop {
  public:
    // Starts Xvfb and, with a tray, trayer, with a window manager openbox;
    // check ready() (and why_not()).
    explicit Desktop(bool with_tray = true, bool with_window_manager = false) {
        std::vector<const char*> needed{"Xvfb"};
        if (with_tray)
            needed.insert(needed.end(), {"trayer", "xdotool"});
        if (with_window_manager)
            needed.insert(needed.end(), {"openbox", "xprop", "import"});
        for (const char* p : needed) {
            if (!HaveProgram(p)) {
                why_not_ = std::string(p) + " is not installed (scripts/deps installs it)";
                return;
            }
        }
        if (!StartServer())
            return;
        if (!with_tray) {
            ready_ = with_window_manager ? StartWindowManager() : true;
            return;
        }
        trayer_.emplace(ChildProcess::Spawn(
            {"/usr/bin/trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
             "--width", "200", "--height", "24", "--SetDockType", "true"},
            env()));
        // trayer's panel is up once its window can be found.
        if (!WaitUntil([&] { return !Windows({"--class", "trayer"}).empty(); })) {
            why_not_ = "trayer did not start on " + display_;
            return;
        }
        // After trayer: a window mapped while openbox starts may stay unmapped.
        ready_ = with_window_manager ? StartWindowManager() : true;
    }
    ~Desktop() {
        trayer_.reset();
        window_manager_.reset();
        if (server_pid_ > 0) {
            ::kill(server_pid_, SIGTERM);
            int status;
            while (::waitpid(server_pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    bool ready() const { return ready_; }
    const std::string& why_not() const { return why_not_; }
    const std::string& display() const { return display_; }
    std::vector<std::string> env() const { return {"DISPLAY=" + display_}; }

    // xdotool with the desktop's display.
    CommandResult Xdo(std::vector<std::string> args) const {
        args.insert(args.begin(), "xdotool");
        return RunProgram(args, env());
    }
    // Ids of the shown windows that an xdotool search finds ({"--name", RE},
    // {"--class", RE}, ...).
    std::vector<std::string> Windows(const std::vector<std::string>& search) const {
        std::vector<std::string> args{"search", "--onlyvisible"};
        args.insert(args.end(), search.begin(), search.end());
        std::istringstream lines(Xdo(args).output);
        std::vector<std::string> ids;
        for (std::string id; std::getline(lines, id);) {
            if (!id.empty())
                ids.push_back(id);
        }
        return ids;
    }
    std::optional<WindowGeometry> Geometry(const std::string& id) const {
        CommandResult r = Xdo({"getwindowgeometry", "--shell", id});
        if (r.status != 0)
            return std::nullopt;
        WindowGeometry g;
        std::istringstream lines(r.output);
        for (std::string line; std::getline(lines, line);) {
            auto eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            int v = std::atoi(line.c_str() + eq + 1);
            std::string key = line.substr(0, eq);
            if (key == "X")
                g.x = v;
            else if (key == "Y")
                g.y = v;
            else if (key == "WIDTH")
                g.width = v;
            else if (key == "HEIGHT")
                g.height = v;
        }
        return g;
    }
    // A click of a mouse button (1 left, 3 right) at a point of the screen.
    // (A synchronous move to where the pointer already is waits 15 s for a
    // motion that never comes: the pointer steps aside first.)
    bool Click(int x, int y, int button = 1) const {
        return Xdo({"mousemove", std::to_string(x + 1), std::to_string(y), "mousemove", "--sync",
                    std::to_string(x), std::to_string(y), "click", std::to_string(button)})
                   .status == 0;
    }
    // Keys as xdotool names them ("Down", "Return"), to the focused window.
    bool Keys(const std::vector<std::string>& keys) const {
        std::vector<std::string> args{"key", "--delay", "50"};
        args.insert(args.end(), keys.begin(), keys.end());
        return Xdo(args).status == 0;
    }

    // A property of the root window (or of a window) as xprop prints it.
    std::string Property(const std::string& name, const std::string& window = "") const {
        std::vector<std::string> args{"xprop"};
        if (window.empty())
            args.push_back("-root");
        else
            args.insert(args.end(), {"-id", window});
        args.push_back(name);
        return RunProgram(args, env()).output;
    }
    // The managed windows from bottom to top (_NET_CLIENT_LIST_STACKING), as
    // decimal ids like xdotool's.
    std::vector<std::string> Stacking() const { return WindowList("_NET_CLIENT_LIST_STACKING"); }
    // The window that has the focus (_NET_ACTIVE_WINDOW), or "0".
    std::string ActiveWindow() const {
        auto list = WindowList("_NET_ACTIVE_WINDOW");
        return list.empty() ? "0" : list[0];
    }

  private:
    std::vector<std::string> WindowList(const std::string& property) const {
        std::string text = Property(property);
        std::vector<std::string> ids;
        auto at = text.find('#');
        if (at == std::string::npos)
            return ids;
        std::istringstream items(text.substr(at + 1));
        for (std::string item; std::getline(items, item, ',');)
            ids.push_back(std::to_string(std::strtoul(item.c_str(), nullptr, 16)));
        return ids;
    }
    bool StartWindowManager() {
        window_manager_.emplace(ChildProcess::Spawn({"/usr/bin/openbox", "--sm-disable"}, env()));
        // openbox manages the screen once it has set its check window.
        if (!WaitUntil([&] {
                return Property("_NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
            })) {
            why_not_ = "openbox did not start on " + display_;
            return false;
        }
        return true;
    }
    bool StartServer() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            why_not_ = "no pipe for Xvfb";
            return false;
        }
        server_pid_ = ::fork();
        if (server_pid_ == 0) {
            ::dup2(fds[1], 3);  // without close-on-exec
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten",
                     "tcp", "-noreset", nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        // Xvfb writes its display number once it accepts clients.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, 30000) > 0) {
            char c;
            ssize_t n = ::read(fds[0], &c, 1);
            if (n <= 0 || c == '\n')
                break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) {
            why_not_ = "Xvfb cannot run here";
            return false;
        }
        display_ = ":" + number;
        return true;
    }

    bool ready_ = false;
    std::string why_not_;
    std::string display_;
    pid_t server_pid_ = -1;
    std::optional<ChildProcess> trayer_;
    std::optional<ChildProcess> window_manager_;
};

}  // namespace cv::test
