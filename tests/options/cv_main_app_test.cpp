// The options window offscreen on a settings fixture: what the pages show,
// what OK stores and logs, and that every other way out stores nothing.
#include "options/cv_main_app.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTest>

#include "capture/capture_device.h"
#include "options/adapter_list.h"
#include "options/cv_opt_prop_sheet.h"
#include "options/settings_table.h"
#include "platform/log_service.h"
#include "platform/registry_store.h"
#include "tests/capture/veth_namespace.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"

namespace cv {
namespace {

using Lines = std::vector<std::string>;

// Returns the thread to the network namespace it started in.
class NamespaceReturn {
  public:
    // Opening the namespace file keeps a handle on the starting namespace, so the object must be
    // made before the thread moves to another one.
    NamespaceReturn() : fd_(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)) {}
    // A negative descriptor means that the open failed; then there is nothing to go back to and
    // nothing to close.
    ~NamespaceReturn() {
        if (fd_ >= 0) {
            ::setns(fd_, CLONE_NEWNET);
            ::close(fd_);
        }
    }

  private:
    int fd_;
};

// Gives each test its own settings store and start-up folder, filled with known values, and
// collects what the window logs.
class MainAppTest : public ::testing::Test {
  protected:
    MainAppTest()
        : observer_([this](const std::string& k, const std::string& m) {
              // Each entry reads "kind: message", for example "LogEvent: Alert". The observer is
              // declared after log_, so it is gone before the list it writes to.
              log_.push_back(k + ": " + m);
          }) {
        SetLogServiceLibraryForTest("libCv_Utils_none.so");
        qputenv("CV_REGISTRY_DIR", registry_.path().c_str());
        // Start-up entries live in the autostart folder below this path. Pointing it at a
        // temporary folder keeps the machine's own entries out of the tests; it starts empty, so
        // the start-up box starts unchecked.
        qputenv("XDG_CONFIG_DIRS", autostart_.path().c_str());
        ::mkdir(autostart_.File("autostart").c_str(), 0755);
        for (const char* s : {"", "\\Firewall", "\\Intrusion", "\\Popup", "\\Network"})
            RegistryStore::CurrentUser().CreateKey(std::string(kSettingsRootKey) + s);
        // These are the values the tests count from: firewall 2 shows as an unchecked box, level 3
        // is the highest alert level, and adapter 1 is the second device of the default list.
        Set("Firewall", "firewall", 2);
        Set("Firewall", "allow", 1);
        Set("Intrusion", "intrusion", 0);
        Set("Intrusion", "alert", 1);
        Set("Intrusion", "level", 3);
        Set("Popup", "popup", 1);
        Set("", "top", 1);
        Set("", "updates", 0);
        Set("Network", "network", 1);
        Set("Network", "adapter", 1);
    }
    ~MainAppTest() override {
        SetLogServiceLibraryForTest("");
        qunsetenv("CV_REGISTRY_DIR");
        qunsetenv("XDG_CONFIG_DIRS");
    }
    static void Set(const char* section, const char* name, int v) {
        CvOptPropSheet::SetRegInt(section, name, v);
    }
    static int Get(const char* section, const char* name) {
        return CvOptPropSheet::GetRegInt(section, name);
    }
    std::unique_ptr<CMainApp> Open(std::vector<std::string> devices = {"eth0", "wlan0"}) {
        auto w = std::make_unique<CMainApp>();
        w->SetInstallFolder("/opt/corvane");
        // The lambda owns a copy of the list, so the window may ask for the devices after this
        // function has returned.
        w->SetDeviceSource([devices] { return std::optional<std::vector<std::string>>(devices); });
        w->show();
        // Drops what was logged while the window opened, so a test sees only the lines its own
        // steps cause.
        log_.clear();
        return w;
    }
    // Controls are named by their decimal id. An id can occur on two pages, as 15021 does on the
    // security and updates pages, so the search must start at the right page.
    static QPushButton* Button(QWidget* page, int id) {
        return page->findChild<QPushButton*>(QString::number(id));
    }
    std::string RegistryText() { return registry_.Read("Corvane.reg"); }

    test::TempDir registry_;
    test::TempDir autostart_;
    Lines log_;
    ScopedLogObserver observer_;
};

// Each control is checked against a value set by the fixture, so a change to those values has to
// be followed here.
TEST_F(MainAppTest, PagesShowTheStoredSettings) {
    auto w = Open();
    EXPECT_EQ(w->PageOnShow(), CMainApp::kGeneral);
    QWidget* g = w->general();
    EXPECT_FALSE(Button(g, 15010)->isChecked());  // no start-up entry
    EXPECT_FALSE(Button(g, 15011)->isChecked());  // firewall 2
    EXPECT_FALSE(Button(g, 15012)->isChecked());
    EXPECT_TRUE(Button(g, 15013)->isChecked());
    EXPECT_TRUE(Button(g, 15014)->isChecked());
    QWidget* s = w->security();
    EXPECT_TRUE(Button(s, 15019)->isChecked());
    EXPECT_TRUE(Button(s, 15021)->isChecked());
    EXPECT_EQ(s->findChild<QSlider*>("15020")->value(), 3);
    EXPECT_EQ(s->findChild<QLabel*>("15037")->text(),
              "Maximum alerts - Network scans, ICMP events and more... ");
    auto* list = w->network()->findChild<QListWidget*>("15017");
    ASSERT_EQ(list->count(), 2);
    // The stored adapter is a position in the device list, and 1 is valid here because the list
    // has two entries.
    EXPECT_EQ(w->network()->SelectedAdapter(), 1);
    EXPECT_FALSE(Button(w->updates(), 15021)->isChecked());
}

// "Low" stands at the slider's top: the handle at the top is level 1, at
// the bottom ("High") level 3; the Up key moves it towards "Low".
TEST_F(MainAppTest, TheAlertSliderRunsFromLowAtTheTopToHighAtTheBottom) {
    auto w = Open();
    w->show();
    auto* slider = w->security()->findChild<QSlider*>("15020");
    auto handle_y = [&](int level) {
        slider->setValue(level);
        // The option is filled by hand because the slider's own function for it is protected. The
        // style needs it to work out where the handle is drawn.
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = option.sliderValue = slider->value();
        // A vertical slider normally has its smallest value at the bottom, which the style calls
        // upside down. With inverted appearance the comparison gives false and level 1 moves to
        // the top.
        option.upsideDown = slider->invertedAppearance() != (slider->orientation() == Qt::Vertical);
        return slider->style()
            ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider)
            .center()
            .y();
    };
    // Widget coordinates grow downwards, so a smaller y is higher on the screen.
    EXPECT_LT(handle_y(1), handle_y(2));
    EXPECT_LT(handle_y(2), handle_y(3));
    EXPECT_LT(w->security()->findChild<QLabel*>("15047")->y(), slider->y()) << "Low on top";
    // Starting from the middle level leaves room both ways, so a key that worked the wrong way
    // round would give 3 and not 1.
    slider->setValue(2);
    QTest::keyClick(slider, Qt::Key_Up);
    EXPECT_EQ(slider->value(), 1);
}

TEST_F(MainAppTest, OkWithoutChangesStoresOnlyTheAdapterAndLogsNothing) {
    auto w = Open();
    const std::string before = RegistryText();
    Button(w.get(), CMainApp::kOkId)->click();
    EXPECT_EQ(w->result(), 2);
    EXPECT_TRUE(log_.empty());
    // The adapter is written even without a change, but it is the same position 1, so the stored
    // text stays the same.
    EXPECT_EQ(RegistryText(), before);
    EXPECT_EQ(w->allowChanged, 0);
    EXPECT_EQ(w->topChanged, 0);
}

TEST_F(MainAppTest, OkStoresExactlyTheChangesInOrderAndLogsEach) {
    // No click is needed for the adapter to change: the invalid position falls back to 0, which
    // differs from the stored 1 and is both stored and logged.
    auto w = Open({"lo"});  // one device: position 0, the stored 1 is invalid
    QWidget* g = w->general();
    Button(g, 15031)->click();  // firewall 2 -> 1, by its label
    Button(g, 15034)->click();  // top 1 -> 0
    // The boxes are compared with the stored values at OK, not counted by clicks, so the popup
    // gets no log line and keeps its 1.
    Button(g, 15013)->click();  // popup 1 -> 0 ...
    Button(g, 15013)->click();  // ... and back: nothing
    QWidget* s = w->security();
    Button(s, 15021)->click();  // allow 1 -> 0
    Button(s, 15019)->click();  // alerts off: slider off, level kept
    EXPECT_FALSE(s->findChild<QSlider*>("15020")->isEnabled());
    EXPECT_EQ(s->findChild<QLabel*>("15037")->text(), "Alerts are disabled");
    Button(w->updates(), 15024)->click();  // updates 0 -> 1
    Button(w.get(), CMainApp::kOkId)->click();
    // The lines come in the window's own order, not in that of the clicks: the alerts were
    // switched off after the traffic default was changed, yet their line comes first.
    EXPECT_EQ(
        log_,
        (Lines{"LogEvent: Firewall is set to run at startup.",
               "LogEvent: Corvane Personal Firewall is removed from to be on top always.",
               "LogEvent: Intrusion detection system alerts are disabled.",
               "LogEvent: Default settings for traffic has been changed",
               "LogEvent: Network Interface Card for Corvane Personal Firewall has been changed.",
               "LogEvent: Live update is set to run at startup."}));
    EXPECT_EQ(Get("Firewall", "firewall"), 1);
    EXPECT_EQ(Get("Popup", "popup"), 1);
    // The new top value is not stored here but handed over through topChanged and topValue, so the
    // setting still reads 1.
    EXPECT_EQ(Get("", "top"), 1);  // the main window stores it
    EXPECT_EQ(Get("Intrusion", "alert"), 0);
    EXPECT_EQ(Get("Intrusion", "level"), 3);
    EXPECT_EQ(Get("Firewall", "allow"), 0);
    EXPECT_EQ(Get("Network", "adapter"), 0);
    EXPECT_EQ(Get("", "updates"), 1);
    // The traffic default goes both ways: it is stored, and also handed to the caller.
    EXPECT_EQ(w->allowChanged, 1);
    EXPECT_EQ(w->allowValue, 0);
    EXPECT_EQ(w->topChanged, 1);
    EXPECT_EQ(w->topValue, 0);
}

// Two settings are changed first in each round, so a way out that did store would show in the
// registry text, the log or the hand-over fields.
TEST_F(MainAppTest, CancelEscAndTheCloseSpotStoreNothing) {
    for (int way = 0; way < 3; ++way) {
        auto w = Open();
        const std::string before = RegistryText();
        Button(w->security(), 15036)->click();
        Button(w->general(), 15029)->click();
        if (way == 0)
            Button(w.get(), CMainApp::kCancelId)->click();
        // Called through the base class, where reject is public; it is virtual, so the window's
        // own handling would still run.
        if (way == 1)
            static_cast<QDialog*>(w.get())->reject();
        // The close spot is hit by its position in the window's coordinates, so a change to the
        // layout has to be followed here.
        if (way == 2) {
            QTest::mouseClick(w.get(), Qt::LeftButton, {}, QPoint(504, 16));
        }
        // OK gives the same result, 2, so the code alone does not tell whether anything was
        // stored.
        EXPECT_EQ(w->result(), 2) << way;
        EXPECT_EQ(RegistryText(), before) << way;
        EXPECT_EQ(w->allowChanged, 0);
        EXPECT_EQ(w->topChanged, 0);
        EXPECT_TRUE(log_.empty());
    }
}

// Goes through a full round with two windows: the first writes the entry, the second must find it
// and show the box checked, and unchecking it removes the entry again. The stored word follows,
// from "success" to "failure".
TEST_F(MainAppTest, TheStartUpEntryIsWrittenAndRemoved) {
    auto w = Open();
    Button(w->general(), 15029)->click();
    Button(w.get(), CMainApp::kOkId)->click();
    EXPECT_EQ(CvOptPropSheet::GetRegString("", ""), "success");
    auto again = Open();
    EXPECT_TRUE(Button(again->general(), 15010)->isChecked());
    Button(again->general(), 15010)->click();
    Button(again.get(), CMainApp::kOkId)->click();
    EXPECT_EQ(CvOptPropSheet::GetRegString("", ""), "failure");
}

TEST_F(MainAppTest, AFailedDeviceListIsLoggedAndStoresNoAdapter) {
    // Built without Open, which would clear the log line this test looks for.
    auto w = std::make_unique<CMainApp>();
    // An optional without a value stands for a failed listing, which is not the same as a list
    // with no devices.
    w->SetDeviceSource([] { return std::optional<std::vector<std::string>>(); });
    w->show();
    EXPECT_EQ(log_, Lines{"LogError: Cv_Options: Network: Unable to find Network Interface Card."});
    Button(w.get(), CMainApp::kOkId)->click();
    // Without a list nothing can be selected, so OK writes -1 over the stored 1.
    EXPECT_EQ(Get("Network", "adapter"), -1);
}

// The description "Wireless" is not used, and the brackets appear only when there is an address.
TEST(AdapterText, NameAndAddress) {
    EXPECT_EQ(AdapterText({"eth0", "", false, "192.168.1.5"}), "eth0 (192.168.1.5)");
    EXPECT_EQ(AdapterText({"wlan0", "Wireless", false, ""}), "wlan0");
}

// The page's list is the capture library's device list: the position chosen
// there is the one the traffic meter's device lookup takes.
TEST_F(MainAppTest, TheNetworkPageListsTheCaptureDevicesTheAdapterIndexes) {
    // Declared before the test namespace, so it is destroyed after it and the thread goes home
    // last, also when the test is skipped.
    NamespaceReturn home;
    test::VethNamespace ns;
    if (!ns.ready())
        GTEST_SKIP() << ns.why();
    auto devices = capture::ListCaptureDevices();
    ASSERT_TRUE(devices);
    auto w = std::make_unique<CMainApp>();  // the window's own device source
    w->show();
    auto* list = w->network()->findChild<QListWidget*>("15017");
    // The loop reads a list item for each device, so the counts must match before it starts.
    ASSERT_EQ(list->count(), static_cast<int>(devices->size()));
    int chosen = -1;
    for (size_t i = 0; i < devices->size(); ++i) {
        const capture::CaptureDevice& d = (*devices)[i];
        EXPECT_EQ(list->item(static_cast<int>(i))->text().toStdString(), AdapterText(d));
        // if_nametoindex gives 0 for a name that is no interface of the current namespace, so an
        // entry that is merely a capture source would fail here.
        EXPECT_NE(::if_nametoindex(d.name.c_str()), 0u) << d.name << ": no pseudo-device";
        if (d.name == test::VethNamespace::kPeer)
            chosen = static_cast<int>(i);
    }
    // Without the peer in the list chosen would stay -1, and selecting that row would clear the
    // selection and prove nothing.
    ASSERT_GE(chosen, 0);
    list->setCurrentRow(chosen);
    Button(w.get(), CMainApp::kOkId)->click();
    EXPECT_EQ(Get("Network", "adapter"), chosen);
    // Closes the circle: the stored position, looked up in the same device list, must lead back to
    // the interface that was picked.
    EXPECT_EQ(capture::DeviceAtIndex(*devices, Get("Network", "adapter"))->name,
              test::VethNamespace::kPeer);
}

}  // namespace
}  // namespace cv
