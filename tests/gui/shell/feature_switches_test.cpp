// The main window's wiring of its switches: the stored switches at the start,
// the clicks, WM_IPS_FINISHED and the two companion dialogs reach
// FeatureSwitches, and what it sets shows in the window. The switches' own
// logic is tested in tests/core/features.
#include "tests/core/features/fake_features.h"
#include "tests/gui/shell/shell_fixture.h"

namespace cv::test {
namespace {

using namespace cv::shell;

// Starts the main window through ShellFixture with stored switches, acts on it by clicks, commands
// and messages, and compares buttons, status line, tray, message boxes and log. SetSwitches takes
// the firewall, intrusion and pop-up values in that order and must precede Start, which acts on
// them. For the intrusion and pop-up switches, the window gets factories that build fakes, and
// these append each call to a vector owned by the test. Comparing that vector as a whole checks
// the order of the calls and that there were no extra ones.
TEST(Switches, WithEverySwitchOffOnlyTheTrayIconStarts) {
    ShellFixture f;
    f.SetSwitches(0, 0, 0);
    f.Start();
    // The driver is not even tried when its switch is stored off.
    EXPECT_EQ(f.connector.opens(), 0);
    EXPECT_FALSE(f.Button(kIdFirewallSwitch)->isChecked());
    EXPECT_FALSE(f.Button(kIdIntrusionSwitch)->isChecked());
    EXPECT_FALSE(f.Button(kIdPopupSwitch)->isChecked());
    EXPECT_EQ(f.Status(), "Firewall is Deactivated!");
    EXPECT_EQ(f.window().tray().icon_id(), kIconFirewallOff);
    EXPECT_EQ(f.Text(kIdStopAll), "Stop All");
    EXPECT_TRUE(f.log().Take().empty());
}

TEST(Switches, TheFirewallSwitchShowsInTheWindowAndTheTray) {
    ShellFixture f;
    f.SetSwitches(1, 0, 0);
    f.Start();
    EXPECT_TRUE(f.session().is_open());
    EXPECT_TRUE(f.Button(kIdFirewallSwitch)->isChecked());
    EXPECT_EQ(f.window().tray().icon_id(), kIconFirewallOn);
    EXPECT_EQ(f.window().tray().tooltip(), "Corvane Personal Firewall\nThe firewall is on");
    EXPECT_EQ(f.Status(), "Firewall is Activated!");

    // The same button that showed the open session closes it; the session, icon, tooltip and
    // status line must all follow.
    f.Click(kIdFirewallSwitch);
    EXPECT_FALSE(f.session().is_open());
    EXPECT_EQ(f.window().tray().icon_id(), kIconFirewallOff);
    EXPECT_EQ(f.window().tray().tooltip(), "Corvane Personal Firewall\nThe firewall is off");
    EXPECT_EQ(f.Status(), "Firewall is Deactivated!");
}

TEST(Switches, AFailedOpenUnchecksTheSwitch) {
    ShellFixture f;
    f.SetSwitches(1, 0, 0);
    // Set before Start, because that is when the stored switch makes the window open the driver.
    f.connector.SetOpenFails(true);
    f.Start();
    EXPECT_FALSE(f.Button(kIdFirewallSwitch)->isChecked());
    // The session's report 42 then ends the program.
    EXPECT_TRUE(f.window().ended_already());
    EXPECT_EQ(f.TakeBoxes(),
              std::vector<std::string>{"Corvane Personal Firewall Components are missing. Please "
                                       "re-install."});
}

TEST(Switches, AFirstLoadThatFailsSaysWhyTheFirewallIsOff) {
    ShellFixture f;
    f.WriteFilters(
        "[_main_]\ndefault=allowall\n[_users_]\n*=*\nnosuchuser=allowall\n"
        "[allowall]\nALLOW * * FROM ANY TO ANY\n");
    f.SetSwitches(1, 0, 0);
    f.Start();
    EXPECT_FALSE(f.Button(kIdFirewallSwitch)->isChecked());
    // One reason in three places: after a space in the status line, after a colon in the tooltip,
    // and bare in load_fault().
    const std::string why = "filters.dat:[_users_]:2: no such user: nosuchuser";
    EXPECT_EQ(f.Status(), "Firewall is Deactivated! " + why);
    EXPECT_EQ(f.window().tray().tooltip().toStdString(),
              "Corvane Personal Firewall\nThe firewall is off: " + why);
    auto log = f.log().Take();
    // Searched for rather than compared whole, so other log entries don't matter here.
    EXPECT_NE(std::find(log.begin(), log.end(), "LogEvent: Firewall Stopped."), log.end());
    EXPECT_EQ(f.session().load_fault(), why);
}

TEST(Switches, StopAllShowsItsStateOnTheButton) {
    ShellFixture f;
    f.SetSwitches(0, 0, 0);
    f.Start();
    // With the firewall off the click is refused: a box appears, the caption stays, and the
    // session gets no call at all.
    f.Click(kIdStopAll);
    EXPECT_EQ(f.TakeBoxes(), std::vector<std::string>{
                                 "Firewall Should be Activated to Stop the Internet Access!"});
    EXPECT_EQ(f.Text(kIdStopAll), "Stop All");
    EXPECT_TRUE(f.SessionCalls().empty());

    f.Click(kIdFirewallSwitch);
    f.Click(kIdStopAll);
    EXPECT_EQ(f.Text(kIdStopAll), "Resume All");
    EXPECT_TRUE(f.session().access_stopped());
    f.Click(kIdStopAll);
    EXPECT_EQ(f.Text(kIdStopAll), "Stop All");
    // Stops access once more, so that the next click switches the firewall off in the stopped
    // state.
    f.Click(kIdStopAll);
    // The firewall switched off while access is stopped: back to Stop All.
    f.Click(kIdFirewallSwitch);
    EXPECT_EQ(f.Text(kIdStopAll), "Stop All");
}

TEST(Switches, ExitSwitchesEverythingOffOnce) {
    ShellFixture f;
    f.SetSwitches(1, 0, 0);
    f.Start();
    // Discards what the start logged, so the comparison after Exit sees the entries of the exit
    // alone.
    f.log().Take();
    bool ended = false;
    QObject::connect(&f.window(), &CCorvaneDlg::ended, [&] { ended = true; });
    f.window().OnCommand(kCmdExit);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(f.session().is_open());
    EXPECT_EQ(f.log().Take(), std::vector<std::string>{"LogEvent: Firewall Stopped."});
    // Either state will do: an icon that was taken away, or a tray that isn't enabled.
    EXPECT_TRUE(f.window().tray().removed() || !f.window().tray().enabled());
    EXPECT_FALSE(f.window().isVisible());
    // A second Exit finds nothing left to do.
    f.window().OnCommand(kCmdExit);
    EXPECT_TRUE(f.log().Take().empty());
}

TEST(Switches, IntrusionProtectionRunsThroughItsFeature) {
    ShellFixture f;
    f.SetSwitches(0, 1, 0);
    std::vector<std::string> calls;
    CompanionWindows w;
    w.intrusion_protection = [&] { return std::make_unique<FakeIps>(&calls); };
    // Stands in for the alert settings dialog and returns OK at once, which is what triggers the
    // restart below.
    w.alert_settings = [] { return kDialogOk; };
    f.Start(std::move(w));
    EXPECT_EQ(calls, (std::vector<std::string>{"start", "messenger"}));
    f.Click(kIdIntrusionCategory);
    EXPECT_EQ(f.Status(), "Maximum Intrusion Protection has been Activated!");

    // Alert settings changed: stopped and started again, quietly.
    calls.clear();
    f.Click(kIdCustomAlerts);
    // Plays the component's report that it has ended. The restart waits for it: the dialog's OK
    // just requests the stop, and "finished" and "restart" follow from this message.
    f.window().OnMessage(kWmIpsFinished, 0, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "finished", "restart"}));
    EXPECT_EQ(f.Status(), "Maximum Intrusion Protection has been Activated!");

    // Switched off: the stop request, then the end the component reports.
    calls.clear();
    f.Click(kIdIntrusionSwitch);
    EXPECT_EQ(calls, std::vector<std::string>{"stop"});
    // This end carries 14 where the earlier one carried 0, and it brings up the box checked below.
    f.window().OnMessage(kWmIpsFinished, 0, 14);
    EXPECT_FALSE(f.window().switches().protection_on());
    EXPECT_EQ(f.Status(), "Intrusion Protection is Deactivated!");
    EXPECT_FALSE(f.Button(kIdIntrusionSwitch)->isChecked());
    // The boxes have not been taken before in this test, so a single entry also shows that the
    // quiet restart raised none.
    EXPECT_EQ(f.TakeBoxes(), std::vector<std::string>{
                                 "Sorry! Unable to run Intrusion Protection System.Try Again!"});
}

TEST(Switches, PopUpPreventionRunsThroughItsFeature) {
    ShellFixture f;
    f.SetSwitches(0, 0, 1);
    std::vector<std::string> calls;
    CompanionWindows w;
    w.popup_prevention = [&] { return std::make_unique<FakePopups>(&calls); };
    w.popup_list = [] { return ListDialogResult{kDialogOk, true}; };
    f.Start(std::move(w));
    // The blocker is given the window's title.
    EXPECT_EQ(calls, std::vector<std::string>{"start Corvane Personal Firewall"});

    calls.clear();
    f.Click(kIdCustomPopups);
    // Here stop and start follow directly from the click, with no finishing message in between as
    // intrusion protection needs.
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "start Corvane Personal Firewall"}));

    f.Click(kIdPopupSwitch);
    EXPECT_FALSE(f.Button(kIdPopupSwitch)->isChecked());
    EXPECT_EQ(f.Status(), "Pop-up Prevention is Deactivated!");
}

TEST(Switches, FeaturesNotBuiltInLeaveTheirSwitchesOff) {
    ShellFixture f;
    f.SetSwitches(0, 1, 1);
    // Started without companion windows, so there is no factory for either feature; the stored 1s
    // must not leave the buttons checked.
    f.Start();
    EXPECT_FALSE(f.Button(kIdIntrusionSwitch)->isChecked());
    EXPECT_FALSE(f.Button(kIdPopupSwitch)->isChecked());
    // A click can't turn them on either: the button has to fall back to unchecked instead of
    // keeping the state the click gave it.
    f.Click(kIdIntrusionSwitch);
    f.Click(kIdPopupSwitch);
    EXPECT_FALSE(f.Button(kIdIntrusionSwitch)->isChecked());
    EXPECT_FALSE(f.Button(kIdPopupSwitch)->isChecked());
}

}  // namespace
}  // namespace cv::test
