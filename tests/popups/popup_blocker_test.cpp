// The pop-up blocker on a private X server (no window manager, so the
// windows are the root's children): matching windows are asked to close,
// others and this program's own stay; restarts and stops through the
// program's pop-up threads.
#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <cstring>

#include "common/object_names.h"
#include "core/features/popup_thread.h"
#include "outside/cv_popcontrol/pop_up_checker.h"
#include "platform/lock_file.h"
#include "platform/log_service.h"
#include "platform/main_window_message.h"
#include "tests/e2e/desktop_fixture.h"
#include "tests/popups/window_tool.h"
#include "tests/support/temp_dir.h"

namespace cv::test {
namespace {

class BlockerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!desktop_.ready())
            GTEST_SKIP() << desktop_.why_not();
        ::setenv("DISPLAY", desktop_.display().c_str(), 1);
        SetLogServiceLibraryForTest("libCv_Utils_none.so");
        LockFile::Create(kPopupsLockName, dir_.path());
    }
    void TearDown() override { SetLogServiceLibraryForTest(""); }

    void WriteList(const std::string& text) { dir_.Write("PopUps.dat", text); }
    std::vector<std::string> ClosedEvents() {
        std::vector<std::string> out;
        for (const std::string& m : log_)
            if (m.rfind("Popup Prevention System closed", 0) == 0)
                out.push_back(m);
        return out;
    }

    Desktop desktop_{false};
    TempDir dir_;
    std::vector<std::string> log_;
    ScopedLogObserver observer_{
        [this](const std::string&, const std::string& message) { log_.push_back(message); }};
};

// The checker on a thread of its own, as PopUpThread runs it.
TEST_F(BlockerTest, MatchingWindowsCloseOthersAndThisProgramsStay) {
    WriteList("casino%\nWIN A PRIZE%\n\n%\n");
    WindowTool tool(desktop_.display());
    ASSERT_NE(tool.Map("Casino Royale offers"), 0u);  // open before the start
    ASSERT_NE(tool.Map("Text editor"), 0u);

    // Windows of this process: one matching, one titled as the main window.
    xcb_connection_t* own = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(own));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(own)).data;
    auto atom = [&](const char* n) {
        auto* r = xcb_intern_atom_reply(own, xcb_intern_atom(own, 0, std::strlen(n), n), nullptr);
        xcb_atom_t a = r->atom;
        std::free(r);
        return a;
    };
    const xcb_atom_t pid_atom = atom("_NET_WM_PID");
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    for (const char* title : {"casino of our own", "Corvane Personal Firewall"}) {
        xcb_window_t w = xcb_generate_id(own);
        xcb_create_window(own, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 50, 50, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_change_property(own, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            std::strlen(title), title);
        if (title[0] == 'c')
            xcb_change_property(own, XCB_PROP_MODE_REPLACE, w, pid_atom, XCB_ATOM_CARDINAL, 32, 1,
                                &pid);
        xcb_map_window(own, w);
    }
    std::free(xcb_get_input_focus_reply(own, xcb_get_input_focus(own), nullptr));

    {
        shell::PopUpThreads threads(dir_.path(), dir_.path());
        ASSERT_TRUE(threads.StartThread("Corvane Personal Firewall"));
        EXPECT_EQ(tool.NextClosed(), "Casino Royale offers");
        ASSERT_NE(tool.Map("Mail"), 0u);
        ASSERT_NE(tool.Map("You win a prize today"), 0u);
        EXPECT_EQ(tool.NextClosed(), "You win a prize today");
        EXPECT_TRUE(threads.PostStop());
    }
    // Only the two: the editor, Mail and this process's windows stayed; the
    // stopped thread has ended (joined), so nothing more can close.
    EXPECT_EQ(tool.closed(),
              (std::vector<std::string>{"Casino Royale offers", "You win a prize today"}));
    EXPECT_EQ(ClosedEvents(), (std::vector<std::string>{
                                  "Popup Prevention System closed the window \"Casino Royale "
                                  "offers\".",
                                  "Popup Prevention System closed the window \"You win a prize "
                                  "today\"."}));
    xcb_disconnect(own);
}

TEST_F(BlockerTest, ATitleSetAfterTheWindowShowsIsSeen) {
    WriteList("ads%\n");
    WindowTool tool(desktop_.display());
    shell::PopUpThreads threads(dir_.path(), dir_.path());
    ASSERT_TRUE(threads.StartThread("Corvane Personal Firewall"));
    // A window shown under another title, then named: the name is watched.
    unsigned id = tool.Map("Loading");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(tool.Retitle(id, "Free ADS here"));
    EXPECT_EQ(tool.NextClosed(), "Free ADS here");
}

TEST_F(BlockerTest, ARestartReadsTheNewListAndAStopEndsTheBlocker) {
    WriteList("first%\n");
    WindowTool tool(desktop_.display());
    TempDir sentinel_dir;
    LockFile::Create(kPopupsLockName, sentinel_dir.path());
    sentinel_dir.Write("PopUps.dat", "sentinel%\n");
    {
        shell::PopUpThreads threads(dir_.path(), dir_.path());
        ASSERT_TRUE(threads.StartThread("Corvane Personal Firewall"));
        ASSERT_NE(tool.Map("first pop-up"), 0u);
        EXPECT_EQ(tool.NextClosed(), "first pop-up");

        // The title list changed: stop, start again; the new blocker reads it.
        WriteList("second%\n");
        ASSERT_TRUE(threads.PostStop());
        ASSERT_TRUE(threads.StartThread("Corvane Personal Firewall"));
        ASSERT_NE(tool.Map("second pop-up"), 0u);
        EXPECT_EQ(tool.NextClosed(), "second pop-up");

        // Switched off.
        ASSERT_TRUE(threads.PostStop());
        EXPECT_FALSE(threads.PostStop());
    }
    // A checker of its own on another list shows the display's events got
    // through: "second" stays, "sentinel" closes.
    shell::PopUpThreads sentinel(sentinel_dir.path(), sentinel_dir.path());
    ASSERT_TRUE(sentinel.StartThread("Corvane Personal Firewall"));
    ASSERT_NE(tool.Map("second pop-up again"), 0u);
    ASSERT_NE(tool.Map("sentinel"), 0u);
    EXPECT_EQ(tool.NextClosed(), "sentinel");
    EXPECT_EQ(tool.closed(),
              (std::vector<std::string>{"first pop-up", "second pop-up", "sentinel"}));
}

TEST(BlockerWithoutDisplay, ABlockerWhoseDisplayEndsNoLongerWaitsOnIt) {
    std::optional<Desktop> desktop(std::in_place, false);
    if (!desktop->ready())
        GTEST_SKIP() << desktop->why_not();
    SetLogServiceLibraryForTest("libCv_Utils_none.so");
    ::setenv("DISPLAY", desktop->display().c_str(), 1);
    PopUpChecker on_display;
    ASSERT_TRUE(on_display.Create(PopUpChecker::kDialogId));
    on_display.StartPopUpBlock("Corvane Personal Firewall");
    ASSERT_GE(on_display.WaitHandle(), 0);
    desktop.reset();  // the server ends: its descriptor reads as hung up for ever
    pollfd p{on_display.WaitHandle(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    on_display.OnEvents();
    EXPECT_EQ(on_display.WaitHandle(), -1);
    SetLogServiceLibraryForTest("");
}

TEST(BlockerWithoutDisplay, StartingPostsErrorReport25) {
    std::vector<intptr_t> codes;
    SetMainWindowReceiver([&](unsigned msg, uintptr_t, intptr_t code) {
        if (msg == kWmErrorReport)
            codes.push_back(code);
    });
    const char* old = std::getenv("DISPLAY");
    std::string saved = old ? old : "";
    ::setenv("DISPLAY", ":65000", 1);  // no server there
    {
        PopUpChecker checker;
        EXPECT_FALSE(checker.Create(PopUpChecker::kDialogId));
        checker.StartPopUpBlock("Corvane Personal Firewall");
        EXPECT_EQ(checker.WaitHandle(), -1);
    }
    if (old)
        ::setenv("DISPLAY", saved.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    SetMainWindowReceiver({});
    EXPECT_EQ(codes, std::vector<intptr_t>{kErrorPopupBlockNotStarted});
}

}  // namespace
}  // namespace cv::test
