/*
 * Drives the tray icon, its menu and the About box the way a user or the desktop would, and
 * compares the visible outcome. The tray tests that need the main window build their own fixture,
 * set the switches, start it, and then send commands or mouse notifications straight to the window
 * or tray. Reactions may be queued, so the event loop is pumped before the window is looked at.
 * The test of the daemon's notices puts its own handler behind the fixture's connector and lets
 * the window's timer do the asking.
 */
#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QSignalSpy>
#include <atomic>
#include <mutex>

#include "common/ioctl_codes.h"
#include "core/driver_interface/refused_sockets.h"
#include "gui/shell/about_dlg.h"
#include "gui/shell/window_messages.h"
#include "tests/gui/shell/shell_fixture.h"

namespace cv::test {
namespace {

using namespace cv::shell;

TEST(SystemTray, TheMenuHasItsItemsAndTheDefaultFollowsTheWindow) {
    ShellFixture f;
    f.SetSwitches(0, 0, 0);
    f.Start();
    QMenu* menu = f.window().tray().menu();
    EXPECT_EQ(menu->objectName().toStdString(), "161");
    std::vector<std::pair<std::string, std::string>> items;
    for (QAction* a : menu->actions())
        items.emplace_back(a->objectName().toStdString(), a->text().toStdString());
    const std::vector<std::pair<std::string, std::string>> kItems = {
        {"32782", "Run in System Tray"},
        {"32781", "Show Corvane Personal Firewall"},
        {"", ""},
        {"32783", "Options..."},
        {"32784", "About..."},
        {"32780", "Exit Corvane Personal Firewall"},
    };
    EXPECT_EQ(items, kItems);
    // A separator has neither name nor text, so the comparison above sees just two empty strings
    // and its kind needs a check of its own.
    EXPECT_TRUE(menu->actions()[2]->isSeparator());

    // The default entry names the opposite of the present state: parked gives 32781 (show), shown
    // gives 32782 (run in tray).
    f.window().OnCommand(kCmdRunInTray);
    EXPECT_EQ(menu->defaultAction()->objectName().toStdString(), "32781");
    f.window().OnCommand(kCmdShow);
    EXPECT_EQ(menu->defaultAction()->objectName().toStdString(), "32782");
}

TEST(SystemTray, DoubleClicksShowAndParkTheWindowUnlessAChildWindowIsOpen) {
    ShellFixture f;
    f.SetSwitches(0, 0, 0);
    f.Start();
    f.window().OnCommand(kCmdRunInTray);
    ASSERT_FALSE(f.window().isVisible());
    CSystemTray& tray = f.window().tray();

    // With this setting at 1 both mouse notifications are dropped. The pump comes before the
    // checks because a queued reaction would otherwise go unnoticed.
    f.profile().Write(Setting::kChilds, 1);
    tray.Notify(kTrayMenu, CSystemTray::Mouse::kLeftDoubleClick);
    tray.Notify(kTrayMenu, CSystemTray::Mouse::kRightButtonUp);
    f.Pump();
    EXPECT_FALSE(f.window().isVisible());
    EXPECT_FALSE(tray.menu()->isVisible());

    f.profile().Write(Setting::kChilds, 0);
    // Another icon's notification is not ours.
    tray.Notify(kTrayMenu + 1, CSystemTray::Mouse::kLeftDoubleClick);
    f.Pump();
    EXPECT_FALSE(f.window().isVisible());
    // The same notification works as a toggle: the hidden window is shown here, and the next
    // double click hides it again.
    tray.Notify(kTrayMenu, CSystemTray::Mouse::kLeftDoubleClick);
    f.Pump();
    EXPECT_TRUE(f.window().isVisible());
    tray.Notify(kTrayMenu, CSystemTray::Mouse::kLeftDoubleClick);
    f.Pump();
    EXPECT_FALSE(f.window().isVisible());

    tray.Notify(kTrayMenu, CSystemTray::Mouse::kRightButtonUp);
    EXPECT_TRUE(tray.menu()->isVisible());
    tray.menu()->hide();
}

TEST(SystemTray, ATooltipIsCutTo63Characters) {
    // The target is declared before the tray, so it is destroyed after the tray that was given its
    // address.
    QWidget target;
    CSystemTray tray([] { return false; });
    tray.Create(&target, QString(80, 'x'), kIconFirewallOff);
    EXPECT_EQ(tray.tooltip(), QString(63, 'x'));
    EXPECT_EQ(tray.icon_id(), kIconFirewallOff);
}

TEST(SystemTray, WithoutANotificationAreaTheWindowIsShownAndThatIsToldOnce) {
    ShellFixture f;
    f.SetSwitches(0, 0, 0);
    f.Start();
    EXPECT_TRUE(f.window().isVisible());
    EXPECT_FALSE(f.window().tray().enabled());
    // The whole list is compared with one element, so a repeated message fails as well as a
    // missing one.
    EXPECT_EQ(f.told(), std::vector<std::string>{
                            "corvane: no notification area: the window is shown instead of "
                            "parked in the tray"});
    // The registered message of a notification area that appears is handled
    // without an area still there: nothing is added, nothing breaks.
    BroadcastRegisteredMessage(kTaskbarCreatedMessage);
    f.Pump();
    EXPECT_FALSE(f.window().tray().enabled());
}

// The daemon's notices come on the window's one-second timer; each program
// is told once, in the event log and from the tray icon.
TEST(SystemTray, EachProgramRefusedAnIpv6SocketIsNoticedOnce) {
    ShellFixture f;
    f.SetSwitches(1, 0, 0);
    f.Start();
    // Empties the log of entries made during the start, since the last check compares the log
    // exactly.
    f.log().Take();
    // Guards notices, which the handler reads and the test extends later; polls is atomic because
    // the test reads it without the lock.
    std::mutex lock;
    std::vector<std::string> notices = {"1\t42\t/opt/a\n", "2\t43\t/opt/a\n", "3\t44\t/opt/b\n"};
    std::atomic<int> polls{0};
    f.connector.SetHandler([&](const RecordedCall& c) -> std::optional<std::vector<uint8_t>> {
        if (c.code != IOCTL_CMD_GET_REFUSED_SOCKETS)
            return std::vector<uint8_t>{};
        std::lock_guard g(lock);
        std::string text;
        // The request carries the number from which to go on: with three notices, an input of 2
        // yields only the third, and an input of 3 yields an empty reply.
        for (size_t n = U32(c.input); n < notices.size(); ++n)
            text += notices[n];
        ++polls;
        return std::vector<uint8_t>(text.begin(), text.end());
    });
    // The timer needs a running event loop, so waiting means processing events. After 30 seconds
    // the wait gives up, and the condition is asked once more for the result.
    auto pump_until = [](const std::function<bool()>& done) {
        QElapsedTimer bound;
        bound.start();
        while (!done() && bound.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return done();
    };
    const CSystemTray& tray = f.window().tray();
    ASSERT_TRUE(pump_until([&] { return tray.notices().size() >= 2; }));
    {
        std::lock_guard g(lock);
        notices.push_back("4\t45\t/opt/a\n");
    }
    // The count rises while a reply is still being built, so one more poll would not show that the
    // new notice was handled. Waiting for two gives the window time to take the first reply.
    int seen = polls;
    ASSERT_TRUE(pump_until([&] { return polls >= seen + 2; }));
    // Four records name two programs. /opt/a keeps the number of its first record, 42; those with
    // 43 and 45 add nothing.
    const QStringList kTold = {QString::fromStdString(RefusedSocketText("/opt/a", 42)),
                               QString::fromStdString(RefusedSocketText("/opt/b", 44))};
    EXPECT_EQ(tray.notices(), kTold);
    EXPECT_EQ(f.log().Take(), (std::vector<std::string>{"LogEvent: " + kTold[0].toStdString(),
                                                        "LogEvent: " + kTold[1].toStdString()}));
}

TEST(AboutBox, ShowsTheVersionValues) {
    struct Case {
        const char* stored;
        const char* shown;
    };
    // Commas become dots and blanks are dropped, so " 1, 2 " gives "1.2"; a value without a comma,
    // such as "3107", gives an empty text.
    const Case kCases[] = {
        {"3, 1, 0, 7", "3.1.0.7"}, {"3,1,0,7", "3.1.0.7"}, {"3107", ""}, {" 1, 2 ", "1.2"}};
    for (const Case& c : kCases)
        EXPECT_EQ(ShownVersion(c.stored), c.shown) << c.stored;
    EXPECT_EQ(AboutText(),
              "Personal firewall for Linux\nCorvane Personal Firewall Version : 3.1.0.7 [3.1.0.7]");
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle().toStdString(), "About Corvane Personal Firewall");
    EXPECT_EQ(about.objectName().toStdString(), "100");
    auto* text = about.findChild<QLabel*>("1097");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text().toStdString(), AboutText());
    auto* ok = about.findChild<QAbstractButton*>("1");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text().toStdString(), "OK");
}

}  // namespace
}  // namespace cv::test
