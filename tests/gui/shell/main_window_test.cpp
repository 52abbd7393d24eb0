/*
 * Drives a CCorvaneDlg through clicks, OnCommand ids, keys and messages, and checks captions,
 * visible controls, the stored child-window flag, message boxes, log lines and how often the
 * session is opened. Switches and companion windows have to be ready before the fixture's Start,
 * which hands them to the window it builds. Companions are lambdas or fakes that record what they
 * see, so no real dialog has to be operated. What the window posts to itself is handled only when
 * events are processed: Click does that by itself, while a direct OnCommand or a posted message
 * needs a Pump.
 */
#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include "core/shell/reload_request.h"
#include "tests/gui/shell/shell_fixture.h"
#include "tests/support/wait_until.h"

namespace cv::test {
namespace {

using namespace cv::shell;

struct ControlText {
    // The control's object name is this number in decimal, which is how the fixture finds it.
    int id;
    const char* text;
};

TEST(MainWindow, EveryControlIsFoundByItsIdWithItsText) {
    ShellFixture f;
    f.SetSwitches(0, 0, 0);
    f.Start();
    // Texts are compared whole, so the space before Logs counts. The last entry depends on the
    // switches: with the firewall stored as 0 it reads Deactivated.
    const ControlText kControls[] = {
        {1000, "FireWall"},
        {1002, "Intrusion Protection"},
        {1007, "Ad and Pop-up"},
        {1005, "Program Control"},
        {1020, "Stop All"},
        {1023, "Indicators"},
        {1015, " Logs"},
        {1021, "Options"},
        {1018, "Help"},
        {1017, "Enable Firewall"},
        {1024, "Network Neighborhood"},
        {1025, "Custom Control"},
        {1029, "Enable Intrusion Protection System"},
        {1033, "Customize Alerts"},
        {1035, "Enable Pop-up Prevention System"},
        {1040, "Customize Pop-ups"},
        {1028, "Customize Programs"},
        {1031, "Local Ports"},
        {1095, "Firewall is Deactivated!"},
    };
    // Text looks for a button with the id first and for a label second, so captions and plain
    // texts can share one table.
    for (const auto& c : kControls)
        EXPECT_EQ(f.Text(c.id), c.text) << c.id;
    EXPECT_EQ(f.window().windowTitle().toStdString(), "Corvane Personal Firewall");
    // These buttons hold an on or off state, so a plain push button in their place would not do
    // even with the right caption.
    for (int id : {1017, 1029, 1035})
        EXPECT_TRUE(f.Button(id)->isCheckable()) << id;
}

TEST(MainWindow, EachCategoryShowsOnlyItsControlsAndItsText) {
    ShellFixture f;
    // Only the firewall is on, so the status texts below cover both wordings: Activated for
    // category 0, Deactivated for 1 and 2.
    f.SetSwitches(1, 0, 0);
    f.Start();
    struct Case {
        int button;
        int category;
        const char* status;
    };
    // The firewall comes last, so its click has to bring the window back from category 3 to 0.
    const Case kCases[] = {
        {1002, 1, "Intrusion Protection is Deactivated!"},
        {1007, 2, "Pop-up Prevention is Deactivated!"},
        {1005, 3,
         "Enable and disable programs on your computer. Also view details of local ports that "
         "may be listening or connected to this IP address."},
        {1000, 0, "Firewall is Activated!"},
    };
    for (const Case& c : kCases) {
        // Twice in a row leaves exactly that category's controls.
        for (int twice = 0; twice < 2; ++twice) {
            f.Click(c.button);
            EXPECT_EQ(f.window().category(), c.category);
            EXPECT_EQ(f.Status(), c.status);
            // With category 1 chosen, the controls of list 1 must be visible and those of 0, 2 and
            // 3 hidden. An id in two lists would be expected both visible and hidden, so the lists
            // have to be disjoint. isVisibleTo answers as if the window were shown, so the check
            // does not depend on the window being on screen.
            for (int other = 0; other < 4; ++other) {
                for (int id : CCorvaneDlg::CategoryControls(other))
                    EXPECT_EQ(f.Button(id)->isVisibleTo(&f.window()), other == c.category)
                        << "category " << c.category << " control " << id;
            }
        }
    }
}

// Without a mouse: Tab moves the focus from button to button, Space and
// Return press the one that has it.
TEST(MainWindow, TheButtonsAreReachedAndPressedWithTheKeyboard) {
    ShellFixture f;
    f.SetSwitches(1, 0, 0);
    f.Start();
    // Keyboard focus needs a visible, active window. Without these two steps focusWidget() could
    // be null, and the key clicks would have no target.
    f.window().OnCommand(kCmdShow);
    QApplication::setActiveWindow(&f.window());
    f.Button(1000)->setFocus();
    // Sends Tab to whichever widget has the focus at that moment. The limit of 20 presses turns a
    // broken tab chain into a failed assertion instead of an endless loop.
    auto tab_to = [&](int id) {
        for (int i = 0; i < 20 && QApplication::focusWidget() != f.Button(id); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        return QApplication::focusWidget() == f.Button(id);
    };
    ASSERT_TRUE(tab_to(1002));
    QTest::keyClick(f.Button(1002), Qt::Key_Space);
    EXPECT_EQ(f.window().category(), 1);
    // The search goes on from 1002 with category 1 now shown, so Tab may pass that category's own
    // controls on the way to 1005.
    ASSERT_TRUE(tab_to(1005));
    QTest::keyClick(f.Button(1005), Qt::Key_Return);
    EXPECT_EQ(f.window().category(), 3);
    EXPECT_TRUE(f.window().isVisible()) << "Return pressed the button, not the dialog's default";
}

TEST(MainWindow, ErrorReportsShowTheirTextAndTwoCodesEndTheProgram) {
    const std::string kMissing =
        "Corvane Personal Firewall Components are missing. Please re-install.";
    const std::string kAdapter =
        "Set Valid Network Interface Card.\nYou can do it by selecting the Interface Card in "
        "Options.";
    // The box text alone does not decide the outcome: 11, 42, 41, 43 and 50 share one text, but
    // only 11 and 42 end the program.
    struct Case {
        intptr_t code;
        std::string box;  // empty: ignored
        bool ends;
    };
    const Case kCases[] = {
        {10, kAdapter, false},
        {70, kAdapter, false},
        {11, kMissing, true},
        {42, kMissing, true},
        {25, "Pop-up Prevention System was not started.Try Again!", false},
        {40, "Program Control was not started.Try Again!", false},
        {41, kMissing, false},
        {43, kMissing, false},
        {50, kMissing, false},
        {44, "Unable to load PSAPI.dll.\n report to system Administartor.", false},
        {45, "Firewall configuration files are missing.\nPlease run live update.", false},
        {12, "", false},
        {0, "", false},
    };
    for (const Case& c : kCases) {
        // Each code gets a fresh window and session, because a code that ends the program also
        // closes the session.
        ShellFixture f;
        f.SetSwitches(1, 0, 0);
        f.Start();
        ASSERT_TRUE(f.session().is_open());
        bool ended = false;
        QObject::connect(&f.window(), &CCorvaneDlg::ended, [&] { ended = true; });
        // Posting only queues the report; the box and the ended signal can be checked after the
        // Pump.
        PostMainWindowMessage(kWmErrorReport, 0, c.code);
        f.Pump();
        // For codes 12 and 0 this list stays empty, so a box of any kind fails the comparison.
        std::vector<std::string> expected;
        if (!c.box.empty())
            expected.push_back(c.box);
        EXPECT_EQ(f.TakeBoxes(), expected) << c.code;
        EXPECT_EQ(ended, c.ends) << c.code;
        // Ending and closing go together: after 11 the session is closed, after 41 it is still
        // open although the box is the same.
        EXPECT_EQ(f.session().is_open(), !c.ends) << c.code;
    }
}

// A companion window that records the child-window flag while it runs.
struct FlagProbe {
    const ShellFixture* f;
    std::vector<int>* seen;
    int Run() const {
        // Reads the stored flag at the moment the companion is called, so it shows what the window
        // wrote before handing over control.
        seen->push_back(f->Flag());
        return kDialogOk;
    }
};

TEST(MainWindow, ModalWindowsRunBetweenChildFlagsOneAndZero) {
    ShellFixture f;
    f.SetSwitches(0, 0, 0);
    std::vector<int> seen;
    FlagProbe probe{&f, &seen};
    CompanionWindows w;
    w.options = [&] {
        probe.Run();
        return OptionsResult{};
    };
    // Records two numbers, the stored program control setting and then the flag. Two buttons open
    // this same companion and differ in the setting: kIdCustomPrograms gives {1, 1}, kIdLocalPorts
    // gives {0, 1}. The setting must therefore be stored before the companion is called.
    w.program_control = [&] {
        seen.push_back(f.profile().Read(Setting::kProgramControl));
        probe.Run();
        return ListDialogResult{kDialogOk, false};
    };
    w.popup_list = [&] { return ListDialogResult{probe.Run(), false}; };
    w.custom_rules = [&] { return ListDialogResult{probe.Run(), false}; };
    w.network_neighbourhood = [&] { return probe.Run(); };
    w.alert_settings = [&] { return probe.Run(); };
    f.Start(std::move(w));
    EXPECT_EQ(f.Flag(), 0);

    struct Case {
        int id;
        std::vector<int> seen;
    };
    // kIdOptions and kCmdOptions are separate ids that must both lead to the options companion.
    const Case kCases[] = {
        {kIdOptions, {1}},       {kCmdOptions, {1}},     {kIdCustomPrograms, {1, 1}},
        {kIdLocalPorts, {0, 1}}, {kIdCustomPopups, {1}}, {kIdCustomControl, {1}},
        {kIdNeighbourhood, {1}}, {kIdCustomAlerts, {1}},
    };
    for (const Case& c : kCases) {
        seen.clear();
        f.window().OnCommand(c.id);
        EXPECT_EQ(seen, c.seen) << c.id;
        // The flag has to be back at 0 once the companion has returned, before the next one is
        // opened.
        EXPECT_EQ(f.Flag(), 0) << c.id;
    }
}

TEST(MainWindow, TheLogViewerClearsTheFlagOnlyAfterAResultOfZero) {
    for (int result : {0, 1}) {
        ShellFixture f;
        f.SetSwitches(0, 0, 0);
        // Starts at a value the check below does not accept, so a viewer that was never called
        // fails the test.
        int seen = -1;
        CompanionWindows w;
        // The viewer's own exit has cleared the flag and ends with 1; the
        // flag it leaves is the one that stays.
        w.log_viewer = [&] {
            seen = f.Flag();
            // 7 is neither of the values the window uses for the flag, so it shows whether the
            // window wrote afterwards: result 0 turns it into 0, result 1 leaves it at 7.
            f.profile().Write(Setting::kChilds, 7);
            return result;
        };
        f.Start(std::move(w));
        f.Click(kIdLogs);
        EXPECT_EQ(seen, 1);
        EXPECT_EQ(f.Flag(), result == 0 ? 0 : 7);
    }
}

TEST(MainWindow, ButtonsOfWindowsNotBuiltInDoNothing) {
    ShellFixture f;
    f.SetSwitches(0, 0, 0);
    // Started without companions, so the entries of CompanionWindows are empty and the window has
    // to cope with that for each id below.
    f.Start();
    // Drops the lines logged during the start, so that an empty log at the end means the commands
    // logged nothing.
    f.log().Take();
    for (int id : {kIdLogs, kIdOptions, kIdIndicators, kIdNeighbourhood, kIdCustomControl,
                   kIdCustomAlerts, kIdCustomPopups, kIdCustomPrograms, kIdLocalPorts}) {
        f.window().OnCommand(id);
        f.Pump();
        EXPECT_EQ(f.Flag(), 0) << id;
    }
    EXPECT_TRUE(f.log().Take().empty());
    EXPECT_TRUE(f.TakeBoxes().empty());
}

TEST(MainWindow, AWindowThatChangedRulesReloadsTheSession) {
    ShellFixture f;
    f.SetSwitches(1, 0, 0);
    CompanionWindows w;
    // The true in the result reports changed rules. The first click then costs exactly one more
    // open of the connector.
    w.custom_rules = [] { return ListDialogResult{kDialogOk, true}; };
    w.network_neighbourhood = [] { return 2; };
    f.Start(std::move(w));
    // Counted after Start, so the opens of the start itself do not matter.
    int opens = f.connector.opens();
    f.log().Take();
    f.Click(kIdCustomControl);
    EXPECT_EQ(f.connector.opens(), opens + 1);
    // A neighbourhood dialog that was cancelled changes nothing.
    f.Click(kIdNeighbourhood);
    EXPECT_EQ(f.connector.opens(), opens + 1);
    // Stopped access is not reloaded until Resume All.
    f.Click(kIdStopAll);
    f.Click(kIdCustomControl);
    EXPECT_EQ(f.connector.opens(), opens + 1);
}

TEST(MainWindow, AReloadRequestReloadsTheSessionWhileTheWindowRuns) {
    ShellFixture f;
    f.SetSwitches(1, 0, 0);
    f.Start();
    // ShellFixture::session() returns the driver interface and hides the base class's function of
    // the same name. The cast reaches the base's session folder, the same one Start passes to the
    // window as session_dir.
    const std::string dir = static_cast<SessionFixture&>(f).session().path();
    const int opens = f.connector.opens();
    ASSERT_TRUE(RequestReload(dir));
    // The window takes the request in through its event loop, which runs in this thread, so each
    // round of the wait has to pump.
    EXPECT_TRUE(WaitUntil([&] {
        f.Pump();
        return f.connector.opens() == opens + 1;
    }));
    // Only the window is destroyed here, while the session object stays. The refused request
    // therefore shows that listening is tied to the window.
    f.EndWindow();
    EXPECT_FALSE(RequestReload(dir)) << "the socket goes with the window";
}

TEST(MainWindow, TheOptionsResultSwapsTheDefaultAnswerAndAsksForTopmost) {
    ShellFixture f;
    f.SetSwitches(0, 0, 0);
    // allowall appears twice, in the default line and for /opt/a, so a replacement that is too
    // broad would show.
    f.WriteFilters(
        "[_main_]\ndefault=loopback custom localnet allowall\n/opt/a=allowall\n"
        "[_users_]\n*=*\n");
    OptionsResult result;
    result.default_changed = true;
    result.default_allow = false;
    result.top_changed = true;
    result.top_value = 0;
    CompanionWindows w;
    // Captures result by reference, so changing default_allow further down changes what the second
    // click receives.
    w.options = [&] { return result; };
    f.Start(std::move(w));
    f.Click(kIdOptions);
    // Only the last word of the default line is swapped. Going to deny leaves two spaces before
    // denyall, and going back leaves one before allowall; the comparison is exact about both.
    EXPECT_EQ(f.Filters(),
              "[_main_]\ndefault=loopback custom localnet  denyall\n/opt/a=allowall\n"
              "[_users_]\n*=*\n");
    EXPECT_EQ(f.profile().Read(Setting::kTop), 0);
    EXPECT_FALSE(f.window().caption_menu()->actions().front()->isChecked());

    result.default_allow = true;
    f.Click(kIdOptions);
    EXPECT_EQ(f.Filters(),
              "[_main_]\ndefault=loopback custom localnet allowall\n/opt/a=allowall\n"
              "[_users_]\n*=*\n");
}

TEST(MainWindow, AlwaysOnTopTogglesTheStoredValueAndShowAppliesItUnwritten) {
    ShellFixture f;
    f.SetSwitches(0, 0, 0);
    f.Start();
    // The action's object name is its command number in decimal.
    QAction* item = f.window().caption_menu()->findChild<QAction*>("272");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text().toStdString(), "Always on top");
    EXPECT_EQ(f.profile().Read(Setting::kTop), 1);
    item->trigger();
    f.Pump();
    EXPECT_EQ(f.profile().Read(Setting::kTop), 0);
    EXPECT_FALSE(item->isChecked());
    // Any command whose value without its low four bits is 272.
    f.window().OnCommand(kCmdAlwaysOnTop + 5);
    f.Pump();
    // 272 + 5 is 277, or 0x115; with the low four bits cleared it is 0x110, which is 272 again.
    // The command therefore toggles 0 back to 1.
    EXPECT_EQ(f.profile().Read(Setting::kTop), 1);
    EXPECT_TRUE(item->isChecked());
    EXPECT_TRUE(f.window().windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    // Changes the store behind the window's back. The show command has to read the value again and
    // apply it, not toggle it, so it must still be 0 afterwards.
    f.profile().Write(Setting::kTop, 0);
    f.window().OnCommand(kCmdShow);
    f.Pump();
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(f.window().windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(f.profile().Read(Setting::kTop), 0);
}

TEST(MainWindow, TheCloseBoxAndTheCloseSpotParkTheWindowAndTheProgramRuns) {
    ShellFixture f;
    f.SetSwitches(1, 0, 0);
    f.Start();
    f.window().OnCommand(kCmdShow);
    ASSERT_TRUE(f.window().isVisible());
    // The tray's default item offers the opposite of the present state: parking while the window
    // is shown, showing while it is parked.
    EXPECT_EQ(f.window().tray().default_item(), kCmdRunInTray);

    // Closing a window normally ends it; here it only hides, and both the session and the program
    // carry on.
    f.window().close();
    EXPECT_FALSE(f.window().isVisible());
    EXPECT_FALSE(f.window().ended_already());
    EXPECT_TRUE(f.session().is_open());
    EXPECT_EQ(f.window().tray().default_item(), kCmdShow);

    // Pressed on the close spot, released elsewhere: nothing.
    f.window().OnCommand(kCmdShow);
    QTest::mousePress(&f.window(), Qt::LeftButton, {}, QPoint(530, 10));
    QTest::mouseRelease(&f.window(), Qt::LeftButton, {}, QPoint(300, 150));
    EXPECT_TRUE(f.window().isVisible());
    // Pressed and released on it: parked.
    QTest::mousePress(&f.window(), Qt::LeftButton, {}, QPoint(530, 10));
    QTest::mouseRelease(&f.window(), Qt::LeftButton, {}, QPoint(532, 12));
    EXPECT_FALSE(f.window().isVisible());
    EXPECT_TRUE(f.session().is_open());

    // Escape is ignored.
    f.window().OnCommand(kCmdShow);
    // QDialog rejects itself on Escape by default, which would hide the window.
    QTest::keyClick(&f.window(), Qt::Key_Escape);
    EXPECT_TRUE(f.window().isVisible());
}

TEST(MainWindow, HelpOpensThePageOfTheInstallFolder) {
    ShellFixture f;
    f.SetSwitches(0, 0, 0);
    f.Start();
    // The button and the menu command open the same page, so its path is recorded twice.
    f.Click(kIdHelp);
    f.window().OnCommand(kCmdHelpFinder);
    EXPECT_EQ(f.help_opened(), (std::vector<std::string>{f.install().File("Corvane.html"),
                                                         f.install().File("Corvane.html")}));
    EXPECT_TRUE(f.TakeBoxes().empty());

    // Nothing to open it with: the user is told, with the file.
    f.set_help_opens(false);
    // The fixture's open_help still records the path but returns false, and the window has to
    // build its message from that.
    f.Click(kIdHelp);
    EXPECT_EQ(f.TakeBoxes(),
              std::vector<std::string>{"The help page " + f.install().File("Corvane.html") +
                                       " cannot be opened: no web browser or desktop launcher is "
                                       "set up to open it."});
}

}  // namespace
}  // namespace cv::test

namespace cv::test {
namespace {

using namespace cv::shell;

// Panels that record the steps the main window asks of them.
struct FakePanels : IndicatorPanels {
    // The list belongs to the test, because the panels themselves are handed over to the window.
    std::vector<std::string>* steps;
    // 0 means a usable adapter; another value is the code the window reports.
    int adapter_code = 0;
    FakePanels(std::vector<std::string>* s, int code) : steps(s), adapter_code(code) {}
    int CheckAdapter() override {
        steps->push_back("check");
        return adapter_code;
    }
    void OpenMemoryPanel() override { steps->push_back("open memory"); }
    void OpenTrafficAndCpu(uintptr_t memory) override {
        // Keeps the number that was passed in, so a test can see which value the window handed on.
        steps->push_back("open traffic cpu " + std::to_string(memory));
    }
    void CloseTrafficAndCpu() override { steps->push_back("close traffic cpu"); }
    void CloseMemoryPanel() override { steps->push_back("close memory"); }
    void ShowPanels(bool shown) override { steps->push_back(shown ? "show" : "hide"); }
};

TEST(MainWindow, IndicatorsOpenAndCloseInTheirSteps) {
    ShellFixture f;
    f.SetSwitches(0, 0, 0);
    std::vector<std::string> steps;
    CompanionWindows w;
    w.indicators = [&](QWidget*) { return std::make_unique<FakePanels>(&steps, 0); };
    f.Start(std::move(w));
    // Forgets what the start may have asked of the panels, so only the clicks count.
    steps.clear();
    f.log().Take();
    f.Click(kIdIndicators);
    // The fake does not report back by itself, so the test sends the done message. Its value 77
    // returns in the step "open traffic cpu 77": the second stage opens only with what the first
    // one delivered. Closing runs the other way round, traffic and CPU first, memory last.
    f.window().OnMessage(kWmIndicatorDone, 0, 77);  // the memory panel is out
    f.Click(kIdIndicators);
    f.window().OnMessage(kWmIndicatorDone, 0, 0);  // the traffic panel is in
    // The adapter is checked once a run, until it is found usable.
    EXPECT_EQ(steps, (std::vector<std::string>{"check", "open memory", "open traffic cpu 77",
                                               "close traffic cpu", "close memory"}));
    // One line is logged for each direction, not one for each step.
    EXPECT_EQ(f.log().Take(), (std::vector<std::string>{"LogEvent: Indicators are opened.",
                                                        "LogEvent: Indicators are closed."}));
}

TEST(MainWindow, IndicatorsWithoutAnAdapterReportItsCode) {
    ShellFixture f;
    f.SetSwitches(0, 0, 0);
    std::vector<std::string> steps;
    CompanionWindows w;
    w.indicators = [&](QWidget*) { return std::make_unique<FakePanels>(&steps, 70); };
    f.Start(std::move(w));
    steps.clear();
    f.log().Take();
    f.Click(kIdIndicators);
    f.Pump();
    // The check fails, so no panel is opened. Code 70 ends in the same box as an error report
    // posted with 70.
    EXPECT_EQ(steps, std::vector<std::string>{"check"});
    EXPECT_EQ(f.log().Take(), std::vector<std::string>{"Interface Card is not available."});
    EXPECT_EQ(f.TakeBoxes(), std::vector<std::string>{
                                 "Set Valid Network Interface Card.\nYou can do it by selecting "
                                 "the Interface Card in Options."});
}

}  // namespace
}  // namespace cv::test
