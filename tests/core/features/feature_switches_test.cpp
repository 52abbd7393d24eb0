// The switches' logic on a recording view and a driver session on the
// recording device; the two features are stand-ins that record their calls.
#include <signal.h>
#include <sys/resource.h>

#include "common/ioctl_codes.h"
#include "tests/core/features/fake_features.h"
#include "tests/core/features/switches_fixture.h"

namespace cv::test {
namespace {

using namespace cv::shell;

// Keeps the calls that begin with the prefix, in their recorded order, so a test can check one
// kind of command among others. From {"CLEAR 0", "RULE 0 startup", "ACTIVATE 0"}, the prefix
// "ACTIVATE" leaves {"ACTIVATE 0"}.
std::vector<std::string> Only(const std::vector<std::string>& calls, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& c : calls) {
        // With a start position of 0, rfind can match at index 0 alone, so this is a prefix test
        // that does not search the rest of the string.
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    }
    return out;
}

TEST(FeatureSwitches, TheFirewallSwitchOpensAndClosesTheSession) {
    SwitchesFixture f;
    f.Start();
    f.Switch(kIdFirewallSwitch, true);
    EXPECT_TRUE(f.session().is_open());
    EXPECT_TRUE(f.switches().firewall_on());
    EXPECT_EQ(f.view.tray_icon, kIconFirewallOn);
    EXPECT_TRUE(f.view.timer);
    EXPECT_EQ(f.view.status, "Firewall is Activated!");
    // Take empties the log as it reads it: the comparison after the switch goes off sees the stop
    // line without this one.
    EXPECT_EQ(f.log().Take(), std::vector<std::string>{"LogEvent: Firewall Started."});
    // On already: nothing more.
    f.switches().FirewallSwitch();
    // Still the one open from the switch: calling FirewallSwitch with the session open must not
    // open the device a second time.
    EXPECT_EQ(f.connector.opens(), 1);

    f.Switch(kIdFirewallSwitch, false);
    EXPECT_FALSE(f.session().is_open());
    EXPECT_FALSE(f.switches().firewall_on());
    EXPECT_EQ(f.view.tray_icon, kIconFirewallOff);
    EXPECT_FALSE(f.view.timer);
    EXPECT_EQ(f.view.status, "Firewall is Deactivated!");
    EXPECT_EQ(f.log().Take(), std::vector<std::string>{"LogEvent: Firewall Stopped."});
}

TEST(FeatureSwitches, TheStatusTellsATrafficLogThatCannotBeWritten) {
    SwitchesFixture f;
    f.Start();
    f.Switch(kIdFirewallSwitch, true);
    // Files of this process may not grow past 8 bytes: the line's write fails.
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the test
    // process. The old limit is kept to be put back below.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Copying the saved limits leaves the hard limit as it was. Lowering that too would keep an
    // unprivileged process from raising the soft limit again.
    rlimit small = saved;
    small.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    flt_event ev{};
    ev.size = sizeof ev;
    ev.type = kEventConnect;
    ev.decision = kDecisionAllowed;
    ev.protocol = kProtoTcp;
    ev.pid = -1;
    std::vector<uint8_t> record(sizeof ev);
    std::memcpy(record.data(), &ev, sizeof ev);
    // Queued after the limit is in force, so that the line for this event is the one that cannot
    // be written.
    f.driver.QueueEvent(record);
    // The result is kept and asserted after the limit is restored. An ASSERT here would return
    // from the test on failure and leave the whole process, later tests included, limited to
    // 8-byte files.
    bool failed = test::WaitUntil([&] { return !f.session().traffic_trouble().empty(); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ASSERT_TRUE(failed);
    // The failure happens after the switch has set its status text, so the trouble is expected
    // there once Tick has run.
    f.switches().Tick();
    EXPECT_EQ(f.view.status, "Firewall is Activated! Lines are not written: " +
                                 f.session().traffic_trouble() + ".");
    // "File too large" is the system's text for EFBIG, and the count is 1 because one event was
    // queued.
    EXPECT_NE(f.view.status.find("(File too large): 1 lines not written"), std::string::npos)
        << f.view.status;
    // A write that crosses the limit can still store the bytes that fit, here up to 8, before the
    // next one fails. None of them may remain as the start of a broken line.
    EXPECT_EQ(f.TrafficFile(), "") << "no cut line";
}

TEST(FeatureSwitches, AFailedOpenUnchecksTheSwitch) {
    SwitchesFixture f;
    // Set before the switch goes on, so the very first open fails and no session exists at any
    // point in this test.
    f.connector.SetOpenFails(true);
    f.Start();
    f.Switch(kIdFirewallSwitch, true);
    EXPECT_FALSE(f.view.IsChecked(kIdFirewallSwitch));
    EXPECT_FALSE(f.switches().firewall_on());
    EXPECT_EQ(f.view.tray_icon, 0);
    // The session reports it; the window's report then ends the program.
    EXPECT_EQ(f.TakeReports(), std::vector<int>{kErrorDriverMissing});
}

TEST(FeatureSwitches, StopAllWithNChainsSendsNClearChainCommands) {
    // 0 covers the filters with no program entries, where chain 0 is the sole chain. A new fixture
    // in each round keeps calls and log lines from carrying over.
    for (int programs : {0, 2, 5}) {
        SwitchesFixture f;
        std::string filters = SessionFixture::ReadShippedFilters();
        std::string entries;
        for (int i = 0; i < programs; ++i)
            entries += "/opt/p" + std::to_string(i) + "=allowall\n";
        // The entries go in just before the "[_users_]" header, and so at the end of the section
        // ahead of it. If the header were not found, insert would get npos and throw
        // std::out_of_range.
        filters.insert(filters.find("[_users_]"), entries);
        f.WriteFilters(filters);
        f.Start();
        f.Switch(kIdFirewallSwitch, true);
        int chains = f.session().chain_count();
        // One chain exists without any program, and each entry adds one: 2 programs give 3 chains,
        // numbered 0 to 2.
        ASSERT_EQ(chains, 1 + programs);
        // Opening the session has already sent commands and logged a line. Both records are
        // emptied so that the comparisons below cover the button press alone.
        f.connector.ClearCalls();
        f.log().Take();

        f.switches().StopAllButton();
        std::vector<std::string> expected;
        for (int c = 0; c < chains; ++c)
            expected.push_back("CLEAR " + std::to_string(c));
        EXPECT_EQ(f.SessionCalls(), expected);
        EXPECT_EQ(f.log().Take(),
                  std::vector<std::string>{"LogEvent: Internet Access is disabled."});
        EXPECT_EQ(f.view.stop_all, "Resume All");
        EXPECT_TRUE(f.switches().access_stopped());

        f.connector.ClearCalls();
        f.switches().StopAllButton();
        EXPECT_EQ(f.view.stop_all, "Stop All");
        EXPECT_FALSE(f.switches().access_stopped());
        // The close puts back the start-up rule, the open activates every chain.
        std::vector<std::string> activations{"ACTIVATE 0"};
        // With 2 programs the whole list is ACTIVATE 0, then ACTIVATE 0, 1 and 2: four entries,
        // the first from the close and the rest from the open.
        for (int c = 0; c < chains; ++c)
            activations.push_back("ACTIVATE " + std::to_string(c));
        // Resuming closes and reopens the session, which sends other commands as well. They are
        // filtered out here, and the order of the activations is what is checked.
        EXPECT_EQ(Only(f.SessionCalls(), "ACTIVATE"), activations);
        EXPECT_EQ(f.log().Take(), std::vector<std::string>{"LogEvent: Internet Access is enabled"});
    }
}

TEST(FeatureSwitches, AFailedClearChainIsLoggedAndTheOthersAreStillCleared) {
    SwitchesFixture f;
    std::string filters = SessionFixture::ReadShippedFilters();
    // Two entries make three chains, so the failing chain 1 has one before it and one after it.
    filters.insert(filters.find("[_users_]"), "/opt/a=allowall\n/opt/b=allowall\n");
    f.WriteFilters(filters);
    f.Start();
    f.Switch(kIdFirewallSwitch, true);
    f.connector.ClearCalls();
    f.log().Take();
    // Installed after the session has opened, so the opening runs without it. Returning nullopt
    // makes a call fail, while an empty vector is a success with no output. The first 32-bit value
    // of a clear command's input is its chain number.
    f.connector.SetHandler([](const RecordedCall& c) -> std::optional<std::vector<uint8_t>> {
        if (c.code == IOCTL_CMD_CLEAR_CHAIN && U32(c.input) == 1)
            return std::nullopt;
        return std::vector<uint8_t>{};
    });
    f.switches().StopAllButton();
    // "CLEAR 1" is listed although it failed, and "CLEAR 2" after it shows that the loop went on
    // past the error.
    EXPECT_EQ(f.SessionCalls(), (std::vector<std::string>{"CLEAR 0", "CLEAR 1", "CLEAR 2"}));
    EXPECT_EQ(f.log().Take(),
              (std::vector<std::string>{
                  "Corvane: DriverInterface: Error in sending clear chain command. \n",
                  "LogEvent: Internet Access is disabled."}));
}

TEST(FeatureSwitches, StopAllNeedsTheFirewall) {
    SwitchesFixture f;
    f.Start();
    f.switches().StopAllButton();
    EXPECT_EQ(
        f.view.TakeMessages(),
        std::vector<std::string>{"Firewall Should be Activated to Stop the Internet Access!"});
    EXPECT_EQ(f.view.stop_all, "Stop All");
    // The refusal comes before anything is sent to the driver.
    EXPECT_TRUE(f.SessionCalls().empty());
}

TEST(FeatureSwitches, StopAllThenFirewallOffAndOnLoadsEveryChain) {
    SwitchesFixture f;
    f.Start();
    f.Switch(kIdFirewallSwitch, true);
    f.switches().StopAllButton();
    f.Switch(kIdFirewallSwitch, false);
    EXPECT_EQ(f.view.stop_all, "Stop All");
    EXPECT_FALSE(f.session().is_open());
    // Emptied after the close, which sends an "ACTIVATE 0" of its own. What is counted below
    // therefore comes from the new open.
    f.connector.ClearCalls();
    f.Switch(kIdFirewallSwitch, true);
    EXPECT_TRUE(f.session().is_open());
    // The shipped filters are used without added programs, so chain 0 is every chain there is.
    EXPECT_EQ(Only(f.SessionCalls(), "ACTIVATE"), std::vector<std::string>{"ACTIVATE 0"});
    EXPECT_FALSE(f.session().access_stopped());
}

TEST(FeatureSwitches, TheReloadRuleReopensOnlyAnOpenSessionWithAccessRunning) {
    SwitchesFixture f;
    f.Start();
    f.switches().ReloadRule();
    // A reload with the session closed must not open it.
    EXPECT_EQ(f.connector.opens(), 0);
    f.Switch(kIdFirewallSwitch, true);
    f.switches().ReloadRule();
    // One open from the switch and one from the reload.
    EXPECT_EQ(f.connector.opens(), 2);
    f.switches().StopAllButton();
    f.switches().ReloadRule();
    // A reopen activates the chains again, which would undo the stop, so the count stays at 2
    // while access is stopped.
    EXPECT_EQ(f.connector.opens(), 2);
    EXPECT_TRUE(f.session().access_stopped());
}

TEST(FeatureSwitches, SwitchAllOffEndsEachFeatureAndPutsTheDriverBackInOrder) {
    SwitchesFixture f;
    std::vector<std::string> ips_calls;
    std::vector<std::string> popup_calls;
    f.Start(std::make_unique<FakeIps>(&ips_calls), std::make_unique<FakePopups>(&popup_calls));
    f.Switch(kIdFirewallSwitch, true);
    f.Switch(kIdIntrusionSwitch, true);
    f.Switch(kIdPopupSwitch, true);
    // Switching the three features on has filled all four records. They are emptied so that what
    // follows shows the calls of SwitchAllOff alone.
    f.connector.ClearCalls();
    f.log().Take();
    ips_calls.clear();
    popup_calls.clear();

    f.switches().SwitchAllOff();
    EXPECT_FALSE(f.session().is_open());
    // The driver is back at its start-up rule, then the device is cancelled.
    EXPECT_EQ(f.SessionCalls(),
              (std::vector<std::string>{"CLEAR 0", "RULE 0 startup", "ACTIVATE 0"}));
    EXPECT_EQ(f.connector.cancels(), 1);
    // The fake records the stop and reports no end, so "finished" does not follow.
    EXPECT_EQ(ips_calls, std::vector<std::string>{"stop"});
    EXPECT_EQ(popup_calls, std::vector<std::string>{"stop"});
    for (int id : {kIdFirewallSwitch, kIdIntrusionSwitch, kIdPopupSwitch})
        EXPECT_FALSE(f.view.IsChecked(id)) << id;
    // There is no line for intrusion protection, because that one is logged when IpsFinished
    // handles the end, which this test never reports. Its switch is unchecked all the same.
    EXPECT_EQ(f.log().Take(),
              (std::vector<std::string>{"LogEvent: Firewall Stopped.",
                                        "LogEvent: Popup Prevention System is deactivated."}));
}

TEST(FeatureSwitches, IntrusionProtectionRunsThroughItsFeature) {
    SwitchesFixture f;
    std::vector<std::string> calls;
    f.Start(std::make_unique<FakeIps>(&calls));
    f.Switch(kIdIntrusionSwitch, true);
    EXPECT_EQ(calls, (std::vector<std::string>{"start", "messenger"}));
    EXPECT_TRUE(f.switches().protection_on());
    EXPECT_EQ(f.view.status, "Maximum Intrusion Protection has been Activated!");
    EXPECT_EQ(f.switches().CategoryText(1), "Maximum Intrusion Protection has been Activated!");

    // Alert settings changed: stopped and started again, quietly.
    calls.clear();
    // Cleared so that any status text written during the restart would show up.
    f.view.status.clear();
    f.log().Take();
    f.switches().AlertSettingsChanged();
    // The fake has no thread that could end, so the test reports the end itself.
    f.switches().IpsFinished(0);
    // The restart waits for the reported end: "finished" comes before "restart". No second
    // "messenger" appears, since a restart leaves the messenger alone.
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "finished", "restart"}));
    EXPECT_TRUE(f.switches().protection_on());
    EXPECT_TRUE(f.view.status.empty());
    EXPECT_EQ(f.view.destroy_notifies, 0);
    EXPECT_TRUE(f.log().Take().empty());

    // Switched off: the stop request, then the end the component reports.
    calls.clear();
    f.Switch(kIdIntrusionSwitch, false);
    EXPECT_EQ(calls, std::vector<std::string>{"stop"});
    // The stop is just a request. Protection counts as on until IpsFinished is called.
    EXPECT_TRUE(f.switches().protection_on());
    f.switches().IpsFinished(14);
    EXPECT_FALSE(f.switches().protection_on());
    EXPECT_EQ(f.view.status, "Intrusion Protection is Deactivated!");
    EXPECT_FALSE(f.view.IsChecked(kIdIntrusionSwitch));
    EXPECT_EQ(f.view.destroy_notifies, 1);
    EXPECT_EQ(
        f.view.TakeMessages(),
        std::vector<std::string>{"Sorry! Unable to run Intrusion Protection System.Try Again!"});
    EXPECT_EQ(f.log().Take(),
              std::vector<std::string>{"LogEvent: Intrusion Protection System is deactivated."});
}

TEST(FeatureSwitches, TheEndCodesOfIntrusionProtection) {
    // One end code and what it must bring about: message boxes, codes passed to the report, and
    // log lines. An empty list means that nothing of that kind may appear.
    struct Case {
        int code;
        std::vector<std::string> messages;
        std::vector<int> reports;
        std::vector<std::string> log;
    };
    const std::vector<std::string> kOff{"LogEvent: Intrusion Protection System is deactivated."};
    // Codes 10 and 11 are passed on as reports, and 12, 13 and 60 show a message. Codes 15 and 16
    // log an extra line ahead of the usual one, and 0 does nothing beyond switching off.
    const Case kCases[] = {
        {10, {}, {10}, kOff},
        {11, {}, {11}, kOff},
        {12, {"Security Files are missing ! Run update now!"}, {}, kOff},
        {13, {"Sorry! Unable to check Intrusion with this network configuration!"}, {}, kOff},
        {60, {"Corvane Personal Firewall Components are missing. Please re-install."}, {}, kOff},
        {15, {}, {}, {"LogEvent: Intrusion Protection System abnormal error.", kOff[0]}},
        {16, {}, {}, {"LogEvent: Intrusion Protection System abnormal error.", kOff[0]}},
        {0, {}, {}, kOff},
    };
    for (const Case& c : kCases) {
        SwitchesFixture f;
        std::vector<std::string> calls;
        f.Start(std::make_unique<FakeIps>(&calls));
        f.Switch(kIdIntrusionSwitch, true);
        f.log().Take();
        // No stop was requested, so the end comes while the switch is still on.
        f.switches().IpsFinished(c.code);
        EXPECT_EQ(f.view.TakeMessages(), c.messages) << c.code;
        EXPECT_EQ(f.TakeReports(), c.reports) << c.code;
        EXPECT_EQ(f.log().Take(), c.log) << c.code;
        // Being last, "finished" also shows that no restart followed.
        EXPECT_EQ(calls.back(), "finished") << c.code;
    }
}

TEST(FeatureSwitches, PopUpPreventionLogsItsActivationOncePerRun) {
    SwitchesFixture f;
    std::vector<std::string> calls;
    f.Start(nullptr, std::make_unique<FakePopups>(&calls));
    f.Switch(kIdPopupSwitch, true);
    EXPECT_EQ(calls, std::vector<std::string>{"start Corvane Personal Firewall"});
    EXPECT_EQ(f.view.status, "Pop-up Prevention is Activated!");
    EXPECT_EQ(f.log().Take(),
              std::vector<std::string>{"LogEvent: Popup Prevention System is activated."});

    // The title list changed: a new blocker, not logged again.
    calls.clear();
    f.switches().PopupListChanged();
    // The blocker is started again at once, without waiting for a reported end as intrusion
    // protection does.
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "start Corvane Personal Firewall"}));
    EXPECT_TRUE(f.log().Take().empty());

    f.Switch(kIdPopupSwitch, false);
    EXPECT_FALSE(f.switches().popups_on());
    EXPECT_EQ(f.view.status, "Pop-up Prevention is Deactivated!");
    EXPECT_EQ(f.log().Take(),
              std::vector<std::string>{"LogEvent: Popup Prevention System is deactivated."});

    // A new run logs again.
    f.Switch(kIdPopupSwitch, true);
    EXPECT_EQ(f.log().Take(),
              std::vector<std::string>{"LogEvent: Popup Prevention System is activated."});
}

TEST(FeatureSwitches, FeaturesNotBuiltInLeaveTheirSwitchesOff) {
    SwitchesFixture f;
    // Started without either feature, so the switches have nothing to run.
    f.Start();
    f.Switch(kIdIntrusionSwitch, true);
    f.Switch(kIdPopupSwitch, true);
    EXPECT_FALSE(f.view.IsChecked(kIdIntrusionSwitch));
    EXPECT_FALSE(f.view.IsChecked(kIdPopupSwitch));
    EXPECT_FALSE(f.switches().protection_on());
    EXPECT_FALSE(f.switches().popups_on());
    // With no feature present, both change notices must pass without a status text or a log line.
    f.switches().AlertSettingsChanged();
    f.switches().PopupListChanged();
    EXPECT_TRUE(f.view.status.empty());
    EXPECT_TRUE(f.log().Take().empty());
}

TEST(FeatureSwitches, EachCategoryTellsItsFeatureOff) {
    SwitchesFixture f;
    f.Start();
    EXPECT_EQ(f.switches().CategoryText(0), "Firewall is Deactivated!");
    EXPECT_EQ(f.switches().CategoryText(1), "Intrusion Protection is Deactivated!");
    EXPECT_EQ(f.switches().CategoryText(2), "Pop-up Prevention is Deactivated!");
    // This category has a fixed description here, where the other three give the state of a
    // switch.
    EXPECT_EQ(f.switches().CategoryText(3),
              "Enable and disable programs on your computer. Also view details of local ports "
              "that may be listening or connected to this IP address.");
}

}  // namespace
}  // namespace cv::test
