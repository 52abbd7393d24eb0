// The options window and the pop-up title list as the program installs them,
// opened from the main window's buttons and the tray menu (offscreen): what
// they show, what they store, and what the main window does with the result.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "common/object_names.h"
#include "options/cv_main_app.h"
#include "options/cv_opt_prop_sheet.h"
#include "platform/lock_file.h"
#include "popups/add_pop_up_dlg.h"
#include "popups/pop_up_dlg.h"
#include "tests/gui/shell/shell_fixture.h"

namespace cv::test {
namespace {

using namespace cv::shell;

// Runs act on the modal window of type W once its loop runs; *ran tells
// whether it found one.
template <typename W>
void WhenModal(bool* ran, std::function<void(W&)> act) {
    QTimer::singleShot(0, [ran, act] {
        if (auto* w = dynamic_cast<W*>(QApplication::activeModalWidget())) {
            *ran = true;
            act(*w);
        }
    });
}

QPushButton* ButtonOf(QWidget* parent, int id) {
    return parent->findChild<QPushButton*>(QString::number(id));
}

class CompanionWindowsTest : public ::testing::Test {
  protected:
    CompanionWindowsTest() {
        // The lock folder of the session (ShellFixture's session() is the driver's).
        const std::string& locks = static_cast<const SessionFixture&>(f_).session().path();
        ::setenv("CV_REGISTRY_DIR", f_.registry_dir().c_str(), 1);
        ::setenv("CV_SESSION_DIR", locks.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", config_.path().c_str(), 1);
        ::unsetenv("DISPLAY");  // the add dialog lists no desktop windows
        LockFile::Create(kPopupsLockName, locks);
        f_.SetSwitches(0, 0, 0);
    }
    ~CompanionWindowsTest() override {
        for (const char* v :
             {"CV_REGISTRY_DIR", "CV_SESSION_DIR", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
            ::unsetenv(v);
    }
    void Start() { f_.Start(InstalledCompanionWindows({f_.install().path()})); }
    std::string DefaultLine() const {
        const std::string filters = f_.Filters();
        const size_t at = filters.find("default=");
        return filters.substr(at, filters.find('\n', at) - at);
    }

    ShellFixture f_;
    TempDir config_;
};

TEST_F(CompanionWindowsTest, TheOptionsWindowFromItsButtonAndTheTrayMenuIsApplied) {
    CvOptPropSheet::SetRegInt("Firewall", "allow", 1);
    f_.profile().Write(Setting::kTop, 1);
    Start();
    ASSERT_EQ(DefaultLine(), "default=loopback custom localnet allowall");
    QAction* tray_item = nullptr;
    for (QAction* a : f_.window().tray().menu()->actions()) {
        if (a->objectName() == QString::number(kCmdOptions))
            tray_item = a;
    }
    ASSERT_NE(tray_item, nullptr);

    struct Case {
        std::function<void()> open;
        bool shown_allow_top;  // what both boxes show: the stored values
        const char* line;      // the default chain line after OK
    };
    const Case kCases[] = {
        {[&] { f_.Click(kIdOptions); }, true, "default=loopback custom localnet  denyall"},
        {[&] { tray_item->trigger(); }, false, "default=loopback custom localnet allowall"},
    };
    for (const Case& c : kCases) {
        bool ran = false;
        int flag = -1;
        bool shown_allow = !c.shown_allow_top, shown_top = !c.shown_allow_top;
        WhenModal<CMainApp>(&ran, [&](CMainApp& w) {
            flag = f_.Flag();
            QPushButton* allow = ButtonOf(w.security(), 15021);
            QPushButton* top = ButtonOf(w.general(), 15014);
            shown_allow = allow->isChecked();
            shown_top = top->isChecked();
            allow->click();
            top->click();
            ButtonOf(&w, CMainApp::kOkId)->click();
        });
        c.open();
        f_.Pump();
        ASSERT_TRUE(ran);
        EXPECT_EQ(flag, 1);
        EXPECT_EQ(f_.Flag(), 0);
        EXPECT_EQ(shown_allow, c.shown_allow_top);
        EXPECT_EQ(shown_top, c.shown_allow_top);
        // Stored by the window (allow) and by the main window (top).
        EXPECT_EQ(CvOptPropSheet::GetRegInt("Firewall", "allow"), c.shown_allow_top ? 0 : 1);
        EXPECT_EQ(f_.profile().Read(Setting::kTop), c.shown_allow_top ? 0 : 1);
        EXPECT_EQ(f_.window().caption_menu()->actions().front()->isChecked(), !c.shown_allow_top);
        EXPECT_EQ(DefaultLine(), c.line);
    }
}

TEST_F(CompanionWindowsTest, ThePopUpListFromItsButtonShowsAndStoresTheFile) {
    f_.install().Write("PopUps.dat", "zebra%\nads%\n");
    Start();
    bool ran = false, added = false;
    std::vector<std::string> shown;
    WhenModal<PopUpDlg>(&ran, [&](PopUpDlg& list) {
        shown = list.Entries();
        WhenModal<AddPopUpDlg>(&added, [](AddPopUpDlg& add) {
            add.findChild<QLineEdit*>(QString::number(AddPopUpDlg::kEditId))->setText("Casino");
            ButtonOf(&add, AddPopUpDlg::kAddId)->click();
        });
        ButtonOf(&list, PopUpDlg::kAddId)->click();
        ButtonOf(&list, PopUpDlg::kApplyId)->click();
    });
    f_.log().Take();
    f_.Click(kIdCustomPopups);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(added);
    EXPECT_EQ(shown, (std::vector<std::string>{"ads%", "zebra%"}));
    EXPECT_EQ(f_.install().Read("PopUps.dat"), "ads%\nCasino%\nzebra%\n");
    EXPECT_EQ(f_.log().Take(), std::vector<std::string>{
                                   "LogEvent: One popup title to Popup Blocking System is added."});
    EXPECT_EQ(f_.Flag(), 0);
}

}  // namespace
}  // namespace cv::test
