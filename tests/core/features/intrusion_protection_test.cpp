// Intrusion protection behind its switch, without a window: IpsProtection
// loads the test's components (with and without "DisableIps") on its thread;
// the "exit" datagram is caught on a port of the test's and the messenger is
// a script that notes each start.
#include "core/features/intrusion_protection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/core/features/ips_component.h"
#include "tests/core/features/switches_fixture.h"

namespace cv::test {
namespace {

using namespace cv::shell;

// The switches with protection switched on, on a component of the test's.
class Harness : public SwitchesFixture {
  public:
    explicit Harness(const std::string& library) {
        IpsProtectionOptions o;
        o.install_folder = install().path();
        o.library = library;
        o.exit_port = exit.port();
        auto made = std::make_unique<IpsProtection>(std::move(o));
        ips = made.get();
        Start(std::move(made));
        Switch(kIdIntrusionSwitch, true);
    }
    // The protection ends while its record and port are still there, and
    // the messenger has run before its folders go.
    ~Harness() {
        End();
        (void)MessengerStarted();
    }

    bool On() { return switches().protection_on(); }
    bool WaitForRecord(const std::string& line, int times = 1) {
        return PumpUntil([&] { return record.Count(line) >= times; });
    }
    // The end handled, and the thread out of the component for good.
    bool WaitUntilOff() {
        return PumpUntil([&] { return !On() && ips->ThreadReturned(); });
    }
    // The messenger runs detached: its line may come a little later.
    bool MessengerStarted(int times = 1) const {
        return WaitUntil([&] { return record.Messengers() >= times; });
    }

    ComponentRecord record{install()};
    Catcher exit = Catcher::Udp();
    IpsProtection* ips = nullptr;
};

TEST(IntrusionProtection, OnAndOffThroughTheComponent) {
    Harness h(kWithDisable);
    ASSERT_TRUE(h.WaitForRecord("enable 1")) << h.record.Text();
    EXPECT_TRUE(h.On());
    EXPECT_TRUE(h.MessengerStarted());
    EXPECT_EQ(h.view.status, "Maximum Intrusion Protection has been Activated!");
    EXPECT_EQ(h.log().Take(),
              std::vector<std::string>{"LogEvent: Intrusion Protection System is activated."});

    h.Switch(kIdIntrusionSwitch, false);
    ASSERT_TRUE(h.WaitUntilOff());
    EXPECT_EQ(h.record.Text(), "enable 1\ndisable\ndisabled\nleft\n");
    EXPECT_EQ(h.exit.Take(), std::vector<std::string>{"exit from 127.0.0.1"});
    EXPECT_EQ(h.view.status, "Intrusion Protection is Deactivated!");
    EXPECT_FALSE(h.view.IsChecked(kIdIntrusionSwitch));
    EXPECT_EQ(h.view.destroy_notifies, 1);
    EXPECT_EQ(h.log().Take(),
              std::vector<std::string>{"LogEvent: Intrusion Protection System is deactivated."});
    EXPECT_TRUE(h.view.messages.empty());
    EXPECT_EQ(h.record.Messengers(), 1);
}

TEST(IntrusionProtection, WithoutDisableIpsTheThreadIsCancelled) {
    Harness h(kWithoutDisable);
    ASSERT_TRUE(h.WaitForRecord("enable 1")) << h.record.Text();
    h.log().Take();

    h.Switch(kIdIntrusionSwitch, false);
    ASSERT_TRUE(h.WaitUntilOff());
    // Left by the cancellation, not by a return after a stop request.
    EXPECT_EQ(h.record.Text(), "enable 1\nleft\n");
    EXPECT_TRUE(h.exit.Take().empty());
    EXPECT_FALSE(h.view.IsChecked(kIdIntrusionSwitch));
    EXPECT_EQ(h.view.destroy_notifies, 1);
    EXPECT_EQ(h.log().Take(),
              std::vector<std::string>{"LogEvent: Intrusion Protection System is deactivated."});
    EXPECT_TRUE(h.view.messages.empty());

    // Switched on again, it runs a new thread and a new messenger.
    h.Switch(kIdIntrusionSwitch, true);
    ASSERT_TRUE(h.WaitForRecord("enable 1", 2)) << h.record.Text();
    EXPECT_TRUE(h.On());
    EXPECT_TRUE(h.MessengerStarted(2));
}

TEST(IntrusionProtection, ChangedAlertSettingsRestartTheComponentQuietly) {
    Harness h(kWithDisable);
    ASSERT_TRUE(h.WaitForRecord("enable 1")) << h.record.Text();
    ASSERT_TRUE(h.MessengerStarted());
    h.log().Take();

    h.switches().AlertSettingsChanged();
    ASSERT_TRUE(h.WaitForRecord("enable 1", 2)) << h.record.Text();
    EXPECT_EQ(h.record.Text(), "enable 1\ndisable\ndisabled\nleft\nenable 1\n");
    EXPECT_TRUE(h.On());
    EXPECT_TRUE(h.view.IsChecked(kIdIntrusionSwitch));
    EXPECT_EQ(h.view.status, "Maximum Intrusion Protection has been Activated!");
    EXPECT_EQ(h.view.destroy_notifies, 0);
    EXPECT_TRUE(h.log().Take().empty());
    EXPECT_EQ(h.record.Messengers(), 1);

    // The restarted component is stopped as the first was.
    h.Switch(kIdIntrusionSwitch, false);
    ASSERT_TRUE(h.WaitUntilOff());
    EXPECT_EQ(h.record.Count("left"), 2);
    EXPECT_EQ(h.view.destroy_notifies, 1);
}

TEST(IntrusionProtection, AComponentThatEndedIsNotAskedToStop) {
    TempDir dir;
    const std::string fifo = dir.File("end");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv("CV_TEST_IPS_FAIL_ON", fifo.c_str(), 1);
    Harness h(kWithDisable);
    ASSERT_TRUE(h.WaitForRecord("enable 1")) << h.record.Text();
    // Read by the component once a writer opens the FIFO.
    { std::ofstream(fifo) << 'x'; }
    ::unsetenv("CV_TEST_IPS_FAIL_ON");
    // Its end is posted but not handled yet when the switch goes off.
    ASSERT_TRUE(WaitUntil([&] { return h.ips->ThreadReturned(); }));
    h.Switch(kIdIntrusionSwitch, false);
    ASSERT_TRUE(h.WaitUntilOff());
    EXPECT_EQ(
        h.view.TakeMessages(),
        std::vector<std::string>{"Sorry! Unable to run Intrusion Protection System.Try Again!"});
    EXPECT_EQ(h.record.Text(), "enable 1\nleft\n");
    EXPECT_TRUE(h.exit.Take().empty());
}

TEST(IntrusionProtection, AMissingComponentIsReported) {
    // No library at all, and a library without "EnableIps".
    const std::string without_enable = std::string(CV_TEST_DIST_DIR) + "/libCv_Utils.so";
    ASSERT_EQ(::access(without_enable.c_str(), R_OK), 0) << without_enable;
    for (const std::string& library : {std::string("libCv_Ips_not_installed.so"), without_enable}) {
        Harness h(library);
        ASSERT_TRUE(h.WaitUntilOff()) << library;
        EXPECT_EQ(h.log().Take(), (std::vector<std::string>{
                                      "Intrusion Protection System is unavailable.",
                                      "LogEvent: Intrusion Protection System is deactivated."}))
            << library;
        EXPECT_EQ(h.view.TakeMessages(), std::vector<std::string>{"Corvane Personal Firewall "
                                                                  "Components are missing. Please "
                                                                  "re-install."});
        EXPECT_FALSE(h.view.IsChecked(kIdIntrusionSwitch));
        EXPECT_EQ(h.view.destroy_notifies, 1);
        EXPECT_TRUE(h.record.Text().empty());
    }
}

TEST(IntrusionProtection, TheProgramsEndStopsARunningProtection) {
    // Switched off by the exit path first, or only ended with the switches.
    for (bool switched_off : {true, false}) {
        Harness h(kWithDisable);
        ASSERT_TRUE(h.WaitForRecord("enable 1")) << h.record.Text();
        if (switched_off)
            h.switches().SwitchAllOff();
        // The end waits for the thread it asked to stop.
        h.End();
        EXPECT_EQ(h.record.Text(), "enable 1\ndisable\ndisabled\nleft\n") << switched_off;
        EXPECT_EQ(h.exit.Take(), std::vector<std::string>{"exit from 127.0.0.1"}) << switched_off;
    }
}

}  // namespace
}  // namespace cv::test
