#include "common/ioctl_codes.h"
#include "tests/gui/shell/shell_fixture.h"

namespace cv::test {
namespace {

using namespace cv::shell;

std::vector<std::string> Only(const std::vector<std::string>& calls, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& c : calls) {
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    }
    return out;
}

TEST(Switches, WithEverySwitchOffOnlyTheTrayIconStarts) {
    ShellFixture f;
    f.SetSwitches(0, 0, 0);
    f.Start();
    EXPECT_EQ(f.connector.opens(), 0);
    EXPECT_FALSE(f.Button(kIdFirewallSwitch)->isChecked());
    EXPECT_FALSE(f.Button(kIdIntrusionSwitch)->isChecked());
    EXPECT_FALSE(f.Button(kIdPopupSwitch)->isChecked());
    EXPECT_EQ(f.Status(), "Firewall is Deactivated!");
    EXPECT_EQ(f.window().tray().icon_id(), kIconFirewallOff);
    EXPECT_EQ(f.Text(kIdStopAll), "Stop All");
    EXPECT_TRUE(f.log().Take().empty());
}

TEST(Switches, TheFirewallSwitchOpensAndClosesTheSession) {
    ShellFixture f;
    f.SetSwitches(1, 0, 0);
    f.Start();
    EXPECT_TRUE(f.session().is_open());
    EXPECT_TRUE(f.Button(kIdFirewallSwitch)->isChecked());
    EXPECT_EQ(f.window().tray().icon_id(), kIconFirewallOn);
    EXPECT_EQ(f.Status(), "Firewall is Activated!");
    EXPECT_EQ(f.log().Take(), std::vector<std::string>{"LogEvent: Firewall Started."});

    f.Click(kIdFirewallSwitch);
    EXPECT_FALSE(f.session().is_open());
    EXPECT_EQ(f.window().tray().icon_id(), kIconFirewallOff);
    EXPECT_EQ(f.Status(), "Firewall is Deactivated!");
    EXPECT_EQ(f.log().Take(), std::vector<std::string>{"LogEvent: Firewall Stopped."});
}

TEST(Switches, AFailedOpenUnchecksTheSwitch) {
    ShellFixture f;
    f.SetSwitches(1, 0, 0);
    f.connector.SetOpenFails(true);
    f.Start();
    EXPECT_FALSE(f.Button(kIdFirewallSwitch)->isChecked());
    EXPECT_FALSE(f.window().switches().firewall_on());
    // The session's report 42 then ends the program.
    EXPECT_TRUE(f.window().ended_already());
    EXPECT_EQ(f.TakeBoxes(),
              std::vector<std::string>{"Corvane Personal Firewall Components are missing. Please "
                                       "re-install."});
}

TEST(Switches, StopAllWithNChainsSendsNClearChainCommands) {
    for (int programs : {0, 2, 5}) {
        ShellFixture f;
        std::string filters = ShellFixture::ReadShippedFilters();
        std::string entries;
        for (int i = 0; i < programs; ++i)
            entries += "/opt/p" + std::to_string(i) + "=allowall\n";
        filters.insert(filters.find("[_users_]"), entries);
        f.WriteFilters(filters);
        f.SetSwitches(1, 0, 0);
        f.Start();
        int chains = f.session().chain_count();
        ASSERT_EQ(chains, 1 + programs);
        f.connector.ClearCalls();
        f.log().Take();

        f.Click(kIdStopAll);
        std::vector<std::string> expected;
        for (int c = 0; c < chains; ++c)
            expected.push_back("CLEAR " + std::to_string(c));
        EXPECT_EQ(f.SessionCalls(), expected);
        EXPECT_EQ(f.log().Take(),
                  std::vector<std::string>{"LogEvent: Internet Access is disabled."});
        EXPECT_EQ(f.Text(kIdStopAll), "Resume All");

        f.connector.ClearCalls();
        f.Click(kIdStopAll);
        EXPECT_EQ(f.Text(kIdStopAll), "Stop All");
        // The close puts back the start-up rule, the open activates every chain.
        std::vector<std::string> activations{"ACTIVATE 0"};
        for (int c = 0; c < chains; ++c)
            activations.push_back("ACTIVATE " + std::to_string(c));
        EXPECT_EQ(Only(f.SessionCalls(), "ACTIVATE"), activations);
        EXPECT_EQ(f.log().Take(), std::vector<std::string>{"LogEvent: Internet Access is enabled"});
    }
}

TEST(Switches, AFailedClearChainIsLoggedAndTheOthersAreStillCleared) {
    ShellFixture f;
    std::string filters = ShellFixture::ReadShippedFilters();
    filters.insert(filters.find("[_users_]"), "/opt/a=allowall\n/opt/b=allowall\n");
    f.WriteFilters(filters);
    f.SetSwitches(1, 0, 0);
    f.Start();
    f.connector.ClearCalls();
    f.log().Take();
    f.connector.SetHandler([](const RecordedCall& c) -> std::optional<std::vector<uint8_t>> {
        if (c.code == IOCTL_CMD_CLEAR_CHAIN && U32(c.input) == 1)
            return std::nullopt;
        return std::vector<uint8_t>{};
    });
    f.Click(kIdStopAll);
    EXPECT_EQ(f.SessionCalls(), (std::vector<std::string>{"CLEAR 0", "CLEAR 1", "CLEAR 2"}));
    EXPECT_EQ(f.log().Take(),
              (std::vector<std::string>{
                  "Corvane: DriverInterface: Error in sending clear chain command. \n",
                  "LogEvent: Internet Access is disabled."}));
}

TEST(Switches, StopAllNeedsTheFirewall) {
    ShellFixture f;
    f.SetSwitches(0, 0, 0);
    f.Start();
    f.Click(kIdStopAll);
    EXPECT_EQ(f.TakeBoxes(), std::vector<std::string>{
                                 "Firewall Should be Activated to Stop the Internet Access!"});
    EXPECT_EQ(f.Text(kIdStopAll), "Stop All");
    EXPECT_TRUE(f.SessionCalls().empty());
}

TEST(Switches, StopAllThenFirewallOffAndOnLoadsEveryChain) {
    ShellFixture f;
    f.SetSwitches(1, 0, 0);
    f.Start();
    f.Click(kIdStopAll);
    f.Click(kIdFirewallSwitch);
    EXPECT_EQ(f.Text(kIdStopAll), "Stop All");
    EXPECT_FALSE(f.session().is_open());
    f.connector.ClearCalls();
    f.Click(kIdFirewallSwitch);
    EXPECT_TRUE(f.session().is_open());
    EXPECT_EQ(Only(f.SessionCalls(), "ACTIVATE"), std::vector<std::string>{"ACTIVATE 0"});
    EXPECT_FALSE(f.session().access_stopped());
}

TEST(Switches, ExitLogsAndResetsTheDriverInOrder) {
    ShellFixture f;
    f.SetSwitches(1, 0, 0);
    f.Start();
    f.connector.ClearCalls();
    f.log().Take();
    bool ended = false;
    QObject::connect(&f.window(), &CCorvaneDlg::ended, [&] { ended = true; });
    f.window().OnCommand(kCmdExit);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(f.session().is_open());
    EXPECT_EQ(f.log().Take(), std::vector<std::string>{"LogEvent: Firewall Stopped."});
    // The driver is back at its start-up rule, then the device is cancelled.
    EXPECT_EQ(f.SessionCalls(),
              (std::vector<std::string>{"CLEAR 0", "RULE 0 startup", "ACTIVATE 0"}));
    EXPECT_EQ(f.connector.cancels(), 1);
    EXPECT_TRUE(f.window().tray().removed() || !f.window().tray().enabled());
    EXPECT_FALSE(f.window().isVisible());
    // A second Exit finds nothing left to do.
    f.window().OnCommand(kCmdExit);
    EXPECT_TRUE(f.log().Take().empty());
}

// Stand-ins for the two outside features, recording the calls they get.
struct FakeIps : IntrusionProtection {
    std::vector<std::string>* calls;
    bool stop_works = true;
    explicit FakeIps(std::vector<std::string>* c) : calls(c) {}
    bool StartThread(bool restart) override {
        calls->push_back(restart ? "restart" : "start");
        return true;
    }
    void StartMessenger() override { calls->push_back("messenger"); }
    bool RequestStop() override {
        calls->push_back("stop");
        return stop_works;
    }
    void Finished() override { calls->push_back("finished"); }
};

struct FakePopups : PopUpPrevention {
    std::vector<std::string>* calls;
    explicit FakePopups(std::vector<std::string>* c) : calls(c) {}
    bool StartThread(const std::string& title) override {
        calls->push_back("start " + title);
        return true;
    }
    bool PostStop() override {
        calls->push_back("stop");
        return true;
    }
};

TEST(Switches, IntrusionProtectionRunsThroughItsFeature) {
    ShellFixture f;
    f.SetSwitches(0, 1, 0);
    std::vector<std::string> calls;
    CompanionWindows w;
    w.intrusion_protection = [&] { return std::make_unique<FakeIps>(&calls); };
    w.alert_settings = [] { return kDialogOk; };
    f.Start(std::move(w));
    EXPECT_EQ(calls, (std::vector<std::string>{"start", "messenger"}));
    EXPECT_TRUE(f.window().switches().protection_on());
    f.Click(kIdIntrusionCategory);
    EXPECT_EQ(f.Status(), "Maximum Intrusion Protection has been Activated!");

    // Alert settings changed: stopped and started again, quietly.
    calls.clear();
    f.log().Take();
    f.Click(kIdCustomAlerts);
    f.window().OnMessage(kWmIpsFinished, 0, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "finished", "restart"}));
    EXPECT_EQ(f.Status(), "Maximum Intrusion Protection has been Activated!");
    EXPECT_TRUE(f.log().Take().empty());

    // Switched off: the stop request, then the end the component reports.
    calls.clear();
    f.Click(kIdIntrusionSwitch);
    EXPECT_EQ(calls, std::vector<std::string>{"stop"});
    EXPECT_TRUE(f.window().switches().protection_on());
    f.window().OnMessage(kWmIpsFinished, 0, 14);
    EXPECT_FALSE(f.window().switches().protection_on());
    EXPECT_EQ(f.Status(), "Intrusion Protection is Deactivated!");
    EXPECT_FALSE(f.Button(kIdIntrusionSwitch)->isChecked());
    EXPECT_EQ(f.TakeBoxes(), std::vector<std::string>{
                                 "Sorry! Unable to run Intrusion Protection System.Try Again!"});
    EXPECT_EQ(f.log().Take(),
              std::vector<std::string>{"LogEvent: Intrusion Protection System is deactivated."});
}

TEST(Switches, TheEndCodesOfIntrusionProtection) {
    struct Case {
        int code;
        std::vector<std::string> boxes;
        std::vector<std::string> log;
    };
    const std::vector<std::string> kOff{"LogEvent: Intrusion Protection System is deactivated."};
    const Case kCases[] = {
        {12, {"Security Files are missing ! Run update now!"}, kOff},
        {13, {"Sorry! Unable to check Intrusion with this network configuration!"}, kOff},
        {60, {"Corvane Personal Firewall Components are missing. Please re-install."}, kOff},
        {15, {}, {"LogEvent: Intrusion Protection System abnormal error.", kOff[0]}},
        {16, {}, {"LogEvent: Intrusion Protection System abnormal error.", kOff[0]}},
        {0, {}, kOff},
    };
    for (const Case& c : kCases) {
        ShellFixture f;
        f.SetSwitches(0, 1, 0);
        std::vector<std::string> calls;
        CompanionWindows w;
        w.intrusion_protection = [&] { return std::make_unique<FakeIps>(&calls); };
        f.Start(std::move(w));
        f.log().Take();
        f.window().OnMessage(kWmIpsFinished, 0, c.code);
        EXPECT_EQ(f.TakeBoxes(), c.boxes) << c.code;
        EXPECT_EQ(f.log().Take(), c.log) << c.code;
    }
}

TEST(Switches, PopUpPreventionLogsItsActivationOncePerRun) {
    ShellFixture f;
    f.SetSwitches(0, 0, 1);
    std::vector<std::string> calls;
    CompanionWindows w;
    w.popup_prevention = [&] { return std::make_unique<FakePopups>(&calls); };
    w.popup_list = [] { return ListDialogResult{kDialogOk, true}; };
    f.Start(std::move(w));
    EXPECT_EQ(calls, std::vector<std::string>{"start Corvane Personal Firewall"});
    EXPECT_EQ(f.log().Take(),
              std::vector<std::string>{"LogEvent: Popup Prevention System is activated."});

    calls.clear();
    f.Click(kIdCustomPopups);
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "start Corvane Personal Firewall"}));
    EXPECT_TRUE(f.log().Take().empty());

    f.Click(kIdPopupSwitch);
    EXPECT_FALSE(f.window().switches().popups_on());
    EXPECT_EQ(f.Status(), "Pop-up Prevention is Deactivated!");
    EXPECT_EQ(f.log().Take(),
              std::vector<std::string>{"LogEvent: Popup Prevention System is deactivated."});
}

TEST(Switches, FeaturesNotBuiltInLeaveTheirSwitchesOff) {
    ShellFixture f;
    f.SetSwitches(0, 1, 1);
    f.Start();
    EXPECT_FALSE(f.Button(kIdIntrusionSwitch)->isChecked());
    EXPECT_FALSE(f.Button(kIdPopupSwitch)->isChecked());
    f.Click(kIdIntrusionSwitch);
    f.Click(kIdPopupSwitch);
    EXPECT_FALSE(f.Button(kIdIntrusionSwitch)->isChecked());
    EXPECT_FALSE(f.Button(kIdPopupSwitch)->isChecked());
    EXPECT_TRUE(f.log().Take().empty());
}

}  // namespace
}  // namespace cv::test
