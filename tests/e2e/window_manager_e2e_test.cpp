// The desktop program under a real window manager (openbox), where stacking,
// focus and minimising are the window manager's: the companion windows come
// up in front of the main window, a prompt leaves the focus where it was and
// ignores a key sent to it at once, Show brings back a minimised window.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/desktop_session.h"
#include "tests/popups/window_tool.h"

namespace cv {
namespace {

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

class WindowManagerTest : public DesktopTest {
  protected:
    WindowManagerTest() : DesktopTest(true) {}

    // Starts corvane with the companion libraries and shows its main window.
    void StartWithMainWindow(test::Firewall& fw) {
        for (const char* f : {"corvane", "libCv_Options.so", "libCv_Logs.so", "libCv_PControl.so",
                              "libCv_PopUps.so", "libCv_PopControl.so"})
            fw.Install(f);
        ASSERT_TRUE(fw.StartDaemon()) << fw.daemon().output().Text();
        corvane_.emplace(std::vector<std::string>{fw.Dir("inst") + "/corvane"}, CorvaneEnv(fw));
        ASSERT_TRUE(test::WaitUntil([&] { return TrayIcon().has_value(); }))
            << corvane_->output().Text();
        ASSERT_TRUE(TrayMenu({"Down", "Down", "Return"}));
        ASSERT_TRUE(test::WaitUntil([&] { return MainWindowShown(); }));
    }
    bool MainWindowShown() {
        auto ids = desktop_.Windows({"--name", kMainWindowTitle});
        main_id_ = ids.empty() ? "" : ids[0];
        main_ = ids.empty() ? std::nullopt : desktop_.Geometry(ids[0]);
        return main_ && main_->width == 550;
    }
    // Where a window stands in the window manager's stacking, bottom first.
    long StackPlace(const std::string& id) const {
        auto stack = desktop_.Stacking();
        auto at = std::find(stack.begin(), stack.end(), id);
        return at == stack.end() ? -1 : at - stack.begin();
    }
    // Whether a rectangle of the real X screen is black all over (a window
    // not drawn), from a screenshot of the root window.
    bool Black(const test::WindowGeometry& g) const {
        std::string crop = std::to_string(g.width) + "x" + std::to_string(g.height) + "+" +
                           std::to_string(g.x) + "+" + std::to_string(g.y);
        test::CommandResult r = test::RunProgram(
            {"import", "-window", "root", "-crop", crop, "-format", "%[fx:maxima]", "info:"},
            desktop_.env());
        return r.status != 0 || std::atof(r.output.c_str()) < 0.1;
    }
    void Exit(test::Firewall& fw) {
        ASSERT_TRUE(TrayMenu({"Up", "Return"}));
        EXPECT_EQ(corvane_->Wait(), 0) << corvane_->output().Text();
        fw.daemon().Signal(SIGTERM);
        EXPECT_EQ(fw.daemon().Wait(), 0);
    }

    std::optional<test::PipedChild> corvane_;
    std::optional<test::WindowGeometry> main_;
    std::string main_id_;
};

TEST_F(WindowManagerTest, CompanionWindowsInFrontAndShowAfterMinimise) {
    test::Firewall fw(kDesktopFilters);
    ASSERT_NO_FATAL_FAILURE(StartWithMainWindow(fw));
    ASSERT_NE(desktop_.Property("_NET_WM_STATE", main_id_).find("_NET_WM_STATE_ABOVE"),
              std::string::npos)
        << "the main window is always on top";

    // The category (left) to select, then the control that opens the window.
    struct Case {
        const char* name;
        int category_y;  // 0: none
        int x, y;
    } cases[] = {
        {"Network Neighborhood", 65, 210, 102},
        {"Custom Control", 65, 210, 140},
        {"Customize Alerts", 117, 210, 102},
        {"Customize Pop-ups", 169, 210, 102},
        {"Customize Programs", 221, 210, 60},
        {"Logs", 0, 275, 293},
        {"Options", 0, 379, 293},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.category_y) {
            ASSERT_TRUE(ClickAt(*main_, 91, c.category_y));
        }
        auto before = ProgramWindows();
        ASSERT_TRUE(ClickAt(*main_, c.x, c.y));
        std::string opened;
        ASSERT_TRUE(test::WaitUntil([&] {
            for (const std::string& id : ProgramWindows()) {
                if (std::find(before.begin(), before.end(), id) == before.end() &&
                    StackPlace(id) >= 0)
                    opened = id;
            }
            return !opened.empty();
        })) << "a window opens";
        EXPECT_GT(StackPlace(opened), StackPlace(main_id_)) << "above the main window";
        auto g = desktop_.Geometry(opened);
        ASSERT_TRUE(g);
        EXPECT_TRUE(g->x >= 0 && g->y >= 0 && g->x + g->width <= kScreenWidth &&
                    g->y + g->height <= kScreenHeight)
            << g->x << "," << g->y << " " << g->width << "x" << g->height;
        EXPECT_EQ(desktop_.ActiveWindow(), opened) << "it has the keyboard";
        EXPECT_TRUE(test::WaitUntil([&] { return !Black(*g); })) << "drawn on the real screen";
        ASSERT_TRUE(desktop_.Keys({"Escape"}));
        ASSERT_TRUE(test::WaitUntil([&] { return StackPlace(opened) < 0; })) << "Escape ends it";
    }

    // The minimise spot, then Show from the tray menu; then minimised again,
    // a double click on the tray icon.
    for (bool by_menu : {true, false}) {
        SCOPED_TRACE(by_menu ? "Show" : "double click");
        ASSERT_TRUE(ClickAt(*main_, 512, 12));
        ASSERT_TRUE(test::WaitUntil([&] {
            return desktop_.Windows({"--name", kMainWindowTitle}).empty();
        })) << "minimised";
        if (by_menu) {
            ASSERT_TRUE(TrayMenu({"Down", "Down", "Return"}));
        } else {
            auto icon = TrayIcon();
            ASSERT_TRUE(icon);
            ASSERT_EQ(desktop_
                          .Xdo({"mousemove", "--sync", std::to_string(icon->x + icon->width / 2),
                                std::to_string(icon->y + icon->height / 2), "click", "--repeat",
                                "2", "--delay", "80", "1"})
                          .status,
                      0);
        }
        EXPECT_TRUE(test::WaitUntil([&] { return MainWindowShown(); })) << "shown again";
        EXPECT_EQ(desktop_.Property("_NET_WM_STATE", main_id_).find("_NET_WM_STATE_HIDDEN"),
                  std::string::npos);
    }
    Exit(fw);
}

TEST_F(WindowManagerTest, APromptLeavesTheFocusAndIgnoresAKeyAtOnce) {
    test::Firewall fw(kDesktopFilters);
    test::LoopbackServer server(test::LoopbackServer::Mode::kAndClose);
    ASSERT_GT(server.port(), 0);
    std::string web = fw.Program("web_client");
    ASSERT_NO_FATAL_FAILURE(StartWithMainWindow(fw));

    // Another program's window has the keyboard when the prompt comes.
    test::WindowTool tool(desktop_.display());
    std::string editor = std::to_string(tool.Map("Text editor"));
    ASSERT_TRUE(test::WaitUntil([&] { return desktop_.ActiveWindow() == editor; }));
    auto client = fw.Start(web, {server.port_text()});
    std::string prompt_id;
    auto prompt = FindPrompt(&prompt_id);
    ASSERT_TRUE(prompt) << corvane_->output().Text();
    EXPECT_EQ(desktop_.ActiveWindow(), editor) << "the prompt left the keyboard where it was";
    EXPECT_NE(desktop_.Property("_NET_WM_STATE", prompt_id).find("_NET_WM_STATE_DEMANDS_ATTENTION"),
              std::string::npos)
        << "it asks for attention instead";
    // A Deny by Escape the moment it is shown is not taken.
    ASSERT_EQ(desktop_.Xdo({"windowfocus", "--sync", prompt_id, "key", "Escape"}).status, 0);
    EXPECT_GT(StackPlace(prompt_id), StackPlace(main_id_)) << "in front of the main window";
    auto armed = WaitForPrompt();
    ASSERT_TRUE(armed);
    EXPECT_TRUE(test::WaitUntil([&] { return !Black(*armed); })) << "drawn on the real screen";
    ASSERT_TRUE(ClickIn(*armed, prompt_layout::kAllow));
    EXPECT_EQ(client.Wait(), 0) << "the Escape was ignored, the later Allow taken";
    Exit(fw);
}

}  // namespace
}  // namespace cv
