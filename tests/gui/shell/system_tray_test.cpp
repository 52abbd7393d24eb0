#include <QAction>
#include <QMenu>
#include <QSignalSpy>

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
    EXPECT_TRUE(menu->actions()[2]->isSeparator());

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
    EXPECT_EQ(f.told(), std::vector<std::string>{
                            "corvane: no notification area: the window is shown instead of "
                            "parked in the tray"});
    // The registered message of a notification area that appears is handled
    // without an area still there: nothing is added, nothing breaks.
    BroadcastRegisteredMessage(kTaskbarCreatedMessage);
    f.Pump();
    EXPECT_FALSE(f.window().tray().enabled());
}

TEST(AboutBox, ShowsTheVersionValues) {
    struct Case {
        const char* stored;
        const char* shown;
    };
    const Case kCases[] = {{"3, 1, 0, 7", "3.1.0.7"}, {"3,1,0,7", "3.1.0.7"}, {"3107", ""},
                           {" 1, 2 ", "1.2"}};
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
