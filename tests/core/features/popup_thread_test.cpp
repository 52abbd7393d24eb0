// Pop-up prevention's threads behind the switch: without an X display the
// checker reports it and the thread still ends on its stop message; on a
// private X server (no window manager) the switch's blockers close what the
// list names, a changed list is read by the next blocker.
#include "core/features/popup_thread.h"

#include <cstdlib>

#include "common/object_names.h"
#include "platform/lock_file.h"
#include "tests/core/features/switches_fixture.h"
#include "tests/e2e/desktop_fixture.h"
#include "tests/popups/window_tool.h"

namespace cv::test {
namespace {

using namespace cv::shell;

// DISPLAY set for the test's time.
class ScopedDisplay {
  public:
    explicit ScopedDisplay(const std::string& display) {
        if (const char* old = std::getenv("DISPLAY"))
            old_ = old;
        ::setenv("DISPLAY", display.c_str(), 1);
    }
    ~ScopedDisplay() {
        if (old_)
            ::setenv("DISPLAY", old_->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }

  private:
    std::optional<std::string> old_;
};

class PopUpFixture : public SwitchesFixture {
  public:
    PopUpFixture() { LockFile::Create(kPopupsLockName, SessionFixture::session().path()); }
    void WriteList(const std::string& text) { install().Write("PopUps.dat", text); }
    void StartPopUps() {
        Start(nullptr,
              std::make_unique<PopUpThreads>(install().path(), SessionFixture::session().path()));
    }
};

TEST(PopUpThread, WithoutADisplayItReportsAndStillEndsOnItsStop) {
    ScopedDisplay display(":65000");  // no server there
    PostedReports reports;
    PopUpThread thread(kWindowTitle, "", "");
    ASSERT_TRUE(thread.started());
    std::vector<int> codes;
    ASSERT_TRUE(WaitUntil([&] {
        auto taken = reports.Take();
        codes.insert(codes.end(), taken.begin(), taken.end());
        return !codes.empty();
    }));
    EXPECT_EQ(codes, std::vector<int>{kErrorPopupBlockNotStarted});
    EXPECT_FALSE(thread.ended());
    ASSERT_TRUE(thread.PostThreadMessage(kWmStopPopupBlock, 0, 1));
    EXPECT_TRUE(WaitUntil([&] { return thread.ended(); }));
}

TEST(PopUpThread, WithoutADisplayTheSwitchGoesOnAndOffAsTheReportAsks) {
    ScopedDisplay display(":65000");
    PopUpFixture f;
    f.StartPopUps();
    f.Switch(kIdPopupSwitch, true);
    EXPECT_TRUE(f.switches().popups_on());
    EXPECT_EQ(f.view.status, "Pop-up Prevention is Activated!");
    std::vector<int> codes;
    ASSERT_TRUE(f.PumpUntil([&] {
        codes = f.TakeReports();
        return !codes.empty();
    }));
    EXPECT_EQ(codes, std::vector<int>{kErrorPopupBlockNotStarted});
    // The window's answer to report 25: the switch off.
    f.Switch(kIdPopupSwitch, false);
    EXPECT_FALSE(f.switches().popups_on());
    EXPECT_EQ(f.view.status, "Pop-up Prevention is Deactivated!");
    EXPECT_EQ(f.log().Take(),
              (std::vector<std::string>{"LogEvent: Popup Prevention System is activated.",
                                        "LogEvent: Popup Prevention System is deactivated."}));
    // The switches' end joins the stopped thread.
    f.End();
}

TEST(PopUpThread, OnADisplayTheSwitchesBlockersCloseWhatTheListNames) {
    Desktop desktop(false);
    if (!desktop.ready())
        GTEST_SKIP() << desktop.why_not();
    ScopedDisplay display(desktop.display());
    PopUpFixture f;
    f.WriteList("first%\n");
    WindowTool tool(desktop.display());
    f.StartPopUps();
    f.Switch(kIdPopupSwitch, true);
    ASSERT_NE(tool.Map("first pop-up"), 0u);
    EXPECT_EQ(tool.NextClosed(), "first pop-up");

    // The title list changed: the next blocker reads it.
    f.WriteList("second%\n");
    f.switches().PopupListChanged();
    ASSERT_NE(tool.Map("Mail"), 0u);
    ASSERT_NE(tool.Map("second pop-up"), 0u);
    EXPECT_EQ(tool.NextClosed(), "second pop-up");

    f.Switch(kIdPopupSwitch, false);
    f.End();
    EXPECT_EQ(tool.closed(), (std::vector<std::string>{"first pop-up", "second pop-up"}));
    EXPECT_TRUE(f.TakeReports().empty());
    // The blockers log each close on their threads, the switch its steps.
    std::vector<std::string> closes;
    std::vector<std::string> steps;
    for (const std::string& line : f.log().Take())
        (line.find(" closed the window ") != std::string::npos ? closes : steps).push_back(line);
    EXPECT_EQ(closes,
              (std::vector<std::string>{
                  "LogEvent: Popup Prevention System closed the window \"first pop-up\".",
                  "LogEvent: Popup Prevention System closed the window \"second pop-up\"."}));
    EXPECT_EQ(steps,
              (std::vector<std::string>{"LogEvent: Popup Prevention System is activated.",
                                        "LogEvent: Popup Prevention System is deactivated."}));
}

}  // namespace
}  // namespace cv::test
