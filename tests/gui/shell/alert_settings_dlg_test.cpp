// The alert settings dialog 134 on a settings store of its own: what it shows
// for the stored values, how the check box drives the slider, and that only
// a changed Apply writes, logs and ends with OK.
#include <QSlider>
#include <QTest>
#include <optional>

#include "gui/shell/alert_settings_dlg.h"
#include "skin/skin_button.h"
#include "skin/skin_label.h"
#include "tests/core/driver_interface/rules_fixture.h"
#include "tests/support/qt_app.h"

namespace cv::test {
namespace {

using shell::CAlertSettingsDlg;

constexpr const char* kMinimal =
    "Minimal alerts - Trojan horses detection, Login attempts and more...";
constexpr const char* kMedium =
    "Medium alerts - Information leaks, System calls detection and more...";
// The space at the end belongs to the text: descriptions are compared exactly.
constexpr const char* kMaximum = "Maximum alerts - Network scans, ICMP events and more... ";
constexpr const char* kOff = "Alerts are Disabled !";
constexpr const char* kChanged =
    "LogEvent: Intrusion Protection System alert settings are changed.";

// One dialog with its own directory, store and log, so cases cannot see each other's values. The
// dialog is made only after the stored values are written, and the tests work it through its real
// controls.
class AlertDialog {
  public:
    // Stored values; nullopt leaves the value out of the store.
    AlertDialog(std::optional<int> level, std::optional<int> alert) {
        // A value left out is really missing from the store, which is how the tests reach the
        // dialog's defaults.
        if (level)
            profile_.Write(Setting::kLevel, *level);
        if (alert)
            profile_.Write(Setting::kAlert, *alert);
        dialog_.emplace(profile_);
        dialog_->show();
        // Taken after the writes above, which would otherwise count as a change made by the
        // dialog.
        stored_ = Stored();
    }
    // Controls are found by their id, which is their object name in decimal.
    QSlider* Slider() const {
        return dialog_->findChild<QSlider*>(QString::number(CAlertSettingsDlg::kLevelSlider));
    }
    CSkinButton* Button(int id) const {
        return dialog_->findChild<CSkinButton*>(QString::number(id));
    }
    std::string Description() const {
        return dialog_->findChild<CSkinLabel*>(QString::number(CAlertSettingsDlg::kDescription))
            ->text()
            .toStdString();
    }
    bool Checked() const { return Button(CAlertSettingsDlg::kAlertBox)->isChecked(); }
    void Click(int id) { QTest::mouseClick(Button(id), Qt::LeftButton); }
    // The result once the dialog has ended.
    int Result() const { return dialog_->isVisible() ? -1 : dialog_->result(); }
    // The store's file: changed only by a write.
    std::string Stored() const { return dir_.Read("Corvane.reg"); }
    // Compares the whole text of the file with the copy from the end of the constructor, so a
    // value added under another key shows up as well.
    bool Unwritten() const { return Stored() == stored_; }
    int Read(Setting s) const { return profile_.Read(s); }
    CAlertSettingsDlg& dialog() { return *dialog_; }
    LogCapture& log() { return log_; }

  private:
    // The order of the members matters: the store's path comes from dir_, so dir_ must be built
    // first. Destruction runs backwards, so the dialog goes before the profile, the log and the
    // directory it works with.
    TempDir dir_;
    LogCapture log_;
    ProgramProfile profile_{RegistryStore(kCurrentUserRoot, dir_.File("Corvane.reg"))};
    std::optional<CAlertSettingsDlg> dialog_;
    std::string stored_;
};

TEST(AlertSettingsDialog, ShowsTheStoredValues) {
    struct Case {
        std::optional<int> level, alert;
        int slider;
        bool checked;
        const char* description;
    };
    // Missing values show as level 2 with alerts on. For the alert value anything but 0 counts as
    // on, as the 7 shows. With alerts off the slider keeps its level of 3, but is disabled and the
    // description changes.
    const Case kCases[] = {
        {std::nullopt, std::nullopt, 2, true, kMedium},
        {1, 1, 1, true, kMinimal},
        {2, 1, 2, true, kMedium},
        {3, 1, 3, true, kMaximum},
        {3, 0, 3, false, kOff},
        {1, 7, 1, true, kMinimal},
    };
    for (const Case& c : kCases) {
        AlertDialog d(c.level, c.alert);
        // A value left out appears as -1, so the first case is called "-1/-1".
        const std::string name =
            std::to_string(c.level.value_or(-1)) + "/" + std::to_string(c.alert.value_or(-1));
        EXPECT_EQ(d.Slider()->value(), c.slider) << name;
        EXPECT_EQ(d.Slider()->minimum(), 1);
        EXPECT_EQ(d.Slider()->maximum(), 3);
        EXPECT_EQ(d.Slider()->isEnabled(), c.checked) << name;
        EXPECT_EQ(d.Checked(), c.checked) << name;
        EXPECT_EQ(d.Description(), c.description) << name;
        EXPECT_EQ(d.Button(CAlertSettingsDlg::kAlertText)->text().toStdString(),
                  "Alert me when threat is detected !");
        EXPECT_EQ(d.Button(CAlertSettingsDlg::kApply)->text().toStdString(), "Apply");
        EXPECT_EQ(d.Button(CAlertSettingsDlg::kCancel)->text().toStdString(), "Cancel");
    }
}

TEST(AlertSettingsDialog, TheCheckBoxDrivesTheSlider) {
    AlertDialog d(1, 1);
    d.Click(CAlertSettingsDlg::kAlertBox);
    EXPECT_FALSE(d.Checked());
    EXPECT_FALSE(d.Slider()->isEnabled());
    EXPECT_EQ(d.Description(), kOff);
    // The text beside the box toggles it too.
    d.Click(CAlertSettingsDlg::kAlertText);
    EXPECT_TRUE(d.Checked());
    EXPECT_TRUE(d.Slider()->isEnabled());
    // The slider stood on 1 while it was disabled, so the description returns to that level
    // without being set again.
    EXPECT_EQ(d.Description(), kMinimal);
    d.Slider()->setValue(3);
    EXPECT_EQ(d.Description(), kMaximum);
    // Off by the text, on again by the box: both work on one state, and the 3 set before survives.
    d.Click(CAlertSettingsDlg::kAlertText);
    d.Click(CAlertSettingsDlg::kAlertBox);
    EXPECT_EQ(d.Description(), kMaximum) << "the level the slider stands on";
}

TEST(AlertSettingsDialog, ApplyWithoutAChangeIsCancel) {
    // Untouched; the slider moved away and back; the box toggled twice.
    const std::vector<std::function<void(AlertDialog&)>> kEdits = {
        [](AlertDialog&) {},
        [](AlertDialog& d) {
            // Only the final position counts: level 2 is where the slider starts with an empty
            // store.
            d.Slider()->setValue(3);
            d.Slider()->setValue(2);
        },
        [](AlertDialog& d) {
            d.Click(CAlertSettingsDlg::kAlertBox);
            d.Click(CAlertSettingsDlg::kAlertText);
        },
    };
    for (size_t i = 0; i < kEdits.size(); ++i) {
        // With nothing stored, a change is measured against the defaults shown, level 2 and alerts
        // on. Apply must not write these defaults into the store.
        AlertDialog d(std::nullopt, std::nullopt);
        kEdits[i](d);
        d.Click(CAlertSettingsDlg::kApply);
        // Result gives -1 while the dialog is visible, and Rejected is 0, so this also proves that
        // the dialog has closed.
        EXPECT_EQ(d.Result(), QDialog::Rejected) << i;
        EXPECT_TRUE(d.Unwritten()) << i;
        EXPECT_TRUE(d.log().Take().empty()) << i;
    }
}

TEST(AlertSettingsDialog, ApplyStoresAChange) {
    struct Case {
        std::function<void(AlertDialog&)> edit;
        int level, alert;
    };
    // Each case starts from level 2 with alerts on, and both values are checked, so the one not
    // edited must keep its value. The last case shows that a new level is stored even when alerts
    // are switched off in the same edit.
    const Case kCases[] = {
        {[](AlertDialog& d) { d.Slider()->setValue(3); }, 3, 1},
        {[](AlertDialog& d) { d.Click(CAlertSettingsDlg::kAlertText); }, 2, 0},
        {[](AlertDialog& d) {
             d.Slider()->setValue(1);
             d.Click(CAlertSettingsDlg::kAlertBox);
         },
         1, 0},
    };
    for (const Case& c : kCases) {
        AlertDialog d(2, 1);
        c.edit(d);
        d.Click(CAlertSettingsDlg::kApply);
        EXPECT_EQ(d.Result(), QDialog::Accepted);
        EXPECT_EQ(d.Read(Setting::kLevel), c.level);
        EXPECT_EQ(d.Read(Setting::kAlert), c.alert);
        // One line for each Apply, also when both values have changed.
        EXPECT_EQ(d.log().Take(), std::vector<std::string>{kChanged});
    }
}

TEST(AlertSettingsDialog, CancelAndTheCloseSpotWriteNothing) {
    for (bool close_spot : {false, true}) {
        AlertDialog d(2, 1);
        // A pending change, so that there is something to discard. An untouched dialog would leave
        // the store alone in any case.
        d.Slider()->setValue(3);
        if (close_spot) {
            // The close spot is an area of the dialog itself and not a button, so press and
            // release go to the dialog, at the same point in its own coordinates.
            QTest::mousePress(&d.dialog(), Qt::LeftButton, {}, QPoint(364, 17));
            QTest::mouseRelease(&d.dialog(), Qt::LeftButton, {}, QPoint(364, 17));
        } else {
            d.Click(CAlertSettingsDlg::kCancel);
        }
        EXPECT_EQ(d.Result(), QDialog::Rejected) << close_spot;
        EXPECT_TRUE(d.Unwritten()) << close_spot;
        EXPECT_TRUE(d.log().Take().empty());
    }
}

}  // namespace
}  // namespace cv::test
