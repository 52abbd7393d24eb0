// The main window's intrusion-protection switch on IpsProtection and a
// component of the test's: the end the protection thread posts reaches the
// window, which shows it and tells CV_DESTROY_NOTIFY (caught on a socket in
// the session's windows/ folder); the window's end stops a running
// protection. The feature's own steps are tested in tests/core/features.
#include <optional>

#include "core/features/intrusion_protection.h"
#include "tests/core/features/ips_component.h"
#include "tests/gui/shell/shell_fixture.h"
#include "tests/support/wait_until.h"

namespace cv::test {
namespace {

using namespace cv::shell;

// The main window with protection stored on and the component with "DisableIps".
class Harness {
  public:
    Harness() {
        ::setenv("CV_SESSION_DIR", SessionDir().c_str(), 1);
        f->SetSwitches(0, 1, 0);
        CompanionWindows w;
        w.intrusion_protection = [this] {
            IpsProtectionOptions o;
            o.install_folder = f->install().path();
            o.library = kWithDisable;
            o.exit_port = exit.port();
            return std::make_unique<IpsProtection>(std::move(o));
        };
        f->Start(std::move(w));
    }
    ~Harness() {
        // The messenger runs detached: it has run before its folders go.
        (void)WaitUntil([&] { return record.Messengers() > 0; });
        f.reset();
        // A WM_IPS_FINISHED still queued for this window is dropped here,
        // not delivered to the next test's window.
        QCoreApplication::processEvents();
        ::unsetenv("CV_SESSION_DIR");
    }

    bool WaitForEnable() const {
        return ProcessEventsUntil([&] { return record.Count("enable 1") >= 1; });
    }
    bool WaitUntilOff() {
        return ProcessEventsUntil([&] { return !f->window().switches().protection_on(); });
    }
    std::string SessionDir() const {
        return static_cast<const SessionFixture&>(*f).session().path();
    }

    std::optional<ShellFixture> f{std::in_place};
    ComponentRecord record{f->install()};
    Catcher exit = Catcher::Udp();
    Catcher notices = Catcher::InWindowsFolder(SessionDir());
};

TEST(IntrusionSwitch, OnAndOffThroughTheComponent) {
    Harness h;
    ASSERT_TRUE(h.WaitForEnable()) << h.record.Text();
    EXPECT_TRUE(h.f->Button(kIdIntrusionSwitch)->isChecked());
    h.f->Click(kIdIntrusionCategory);
    EXPECT_EQ(h.f->Status(), "Maximum Intrusion Protection has been Activated!");

    h.f->Click(kIdIntrusionSwitch);
    ASSERT_TRUE(h.WaitUntilOff());
    EXPECT_EQ(h.f->Status(), "Intrusion Protection is Deactivated!");
    EXPECT_FALSE(h.f->Button(kIdIntrusionSwitch)->isChecked());
    EXPECT_EQ(h.notices.Take(), std::vector<std::string>{"CV_DESTROY_NOTIFY"});
    EXPECT_TRUE(h.f->TakeBoxes().empty());
}

TEST(IntrusionSwitch, TheProgramsEndStopsARunningProtection) {
    Harness h;
    ASSERT_TRUE(h.WaitForEnable()) << h.record.Text();
    h.f->window().OnCommand(kCmdExit);
    EXPECT_EQ(h.notices.Take(), std::vector<std::string>{"CV_DESTROY_NOTIFY"});
    // The window's end waits for the thread the exit path asked to stop.
    h.f.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(h.record.Text(), "enable 1\ndisable\ndisabled\nleft\n");
}

}  // namespace
}  // namespace cv::test
