// The window program on a private desktop: the firewall's folders, corvane's
// environment and the helpers that find, wait for and click its windows.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <chrono>

#include "gui/shell/connection_prompt_layout.h"
#include "options/program_profile.h"
#include "tests/e2e/desktop_fixture.h"
#include "tests/e2e/firewall_fixture.h"
#include "tests/e2e/stored_settings.h"
#include "tests/support/filters_text.h"
#include "tests/support/network_environment.h"

namespace cv {

inline const std::string kDesktopFilters =
    test::FiltersText("allowall", std::string(test::kAllowAllChain) + test::kDenyAllChain);

inline constexpr const char* kMainWindowTitle = "^Corvane Personal Firewall$";
inline constexpr const char* kPromptTitle = "application is trying to connect to";

inline bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

class DesktopTest : public ::testing::Test {
  protected:
    explicit DesktopTest(bool window_manager = false) : desktop_(true, window_manager) {}

    void SetUp() override {
        if (::geteuid() == 0 && !test::PrivateNetwork::entered)
            GTEST_SKIP() << "as root this test needs a network namespace of its own";
        if (!desktop_.ready())
            GTEST_SKIP() << "no desktop for the window test: " << desktop_.why_not();
    }

    // The program's windows on the screen.
    std::vector<std::string> ProgramWindows() const {
        return desktop_.Windows({"--class", "^corvane$"});
    }
    // The tray icon: a program window inside trayer's strip at the bottom.
    std::optional<test::WindowGeometry> TrayIcon() const {
        for (const std::string& id : ProgramWindows()) {
            auto g = desktop_.Geometry(id);
            if (g && g->y >= 768 - 24 && g->height <= 24)
                return g;
        }
        return std::nullopt;
    }
    // Opens the tray menu and picks an item with the keyboard (the menu
    // takes the keyboard while it is open).
    bool TrayMenu(const std::vector<std::string>& keys) const {
        auto icon = TrayIcon();
        size_t before = ProgramWindows().size();
        if (!icon || !desktop_.Click(icon->x + icon->width / 2, icon->y + icon->height / 2, 3))
            return false;
        // The menu is one more program window.
        if (!test::WaitUntil([&] { return ProgramWindows().size() > before; }))
            return false;
        return desktop_.Keys(keys);
    }
    // The prompt window's place as soon as it is shown.
    std::optional<test::WindowGeometry> FindPrompt(std::string* id = nullptr) const {
        std::optional<test::WindowGeometry> g;
        test::WaitUntil([&] {
            auto ids = desktop_.Windows({"--name", kPromptTitle});
            if (ids.size() == 1) {
                g = desktop_.Geometry(ids[0]);
                if (id)
                    *id = ids[0];
            }
            return g && g->width == prompt_layout::kWidth;
        });
        return g;
    }
    // The prompt window's place once it takes clicks: it ignores input for a
    // fixed time after it is shown, which was before it was found.
    std::optional<test::WindowGeometry> WaitForPrompt() const {
        auto g = FindPrompt();
        auto armed = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(prompt_layout::kInputGuardMs);
        test::WaitUntil([&] { return std::chrono::steady_clock::now() >= armed; });
        return g;
    }
    bool ClickIn(const test::WindowGeometry& window, const prompt_layout::Rect& r) const {
        return desktop_.Click(window.x + r.center_x(), window.y + r.center_y());
    }
    // The environment of corvane on this desktop with the firewall's folders.
    test::ChildOptions CorvaneEnv(const test::Firewall& fw) const {
        ::mkdir(fw.Dir("home").c_str(), 0700);
        // Intrusion protection has an end-to-end test of its own.
        EXPECT_TRUE(test::StoreSetting(fw, Setting::kIntrusion, 0));
        std::vector<std::string> env = fw.env();
        for (const std::string& e : desktop_.env())
            env.push_back(e);
        env.push_back("HOME=" + fw.Dir("home"));
        env.push_back("QT_QPA_PLATFORM=xcb");
        return test::OwnEnvironment(env);
    }
    // A program window of this size once it is shown.
    std::optional<test::WindowGeometry> WaitForWindow(
        int width, int height, std::chrono::milliseconds bound = test::kPatience) const {
        std::optional<test::WindowGeometry> found;
        test::WaitUntil(
            [&] {
                for (const std::string& id : ProgramWindows()) {
                    auto g = desktop_.Geometry(id);
                    if (g && g->width == width && g->height == height)
                        found = g;
                }
                return found.has_value();
            },
            bound);
        return found;
    }
    bool ClickAt(const test::WindowGeometry& window, int x, int y) const {
        return desktop_.Click(window.x + x, window.y + y);
    }
    // The pop-up blockers running: their hidden windows, shown or not.
    size_t Blockers() const {
        std::istringstream ids(desktop_.Xdo({"search", "--name", "^Pop-up Checker$"}).output);
        size_t n = 0;
        for (std::string id; std::getline(ids, id);)
            n += !id.empty();
        return n;
    }

    test::Desktop desktop_;
};

}  // namespace cv
