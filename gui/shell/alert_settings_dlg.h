// CAlertSettingsDlg, dialog 134: how many intrusion alerts the protection
// raises (a slider of three levels) and whether they are shown at all. Apply
// stores a change and ends with OK, so the main window restarts a running
// protection; without a change it ends as Cancel and writes nothing.
#pragma once

#include "core/shell/alert_settings.h"
#include "skin/skin_dialog.h"

class QSlider;

namespace cv {
class CSkinButton;
class CSkinLabel;
}  // namespace cv

namespace cv::shell {

class CAlertSettingsDlg : public CSkinDialog {
    Q_OBJECT

  public:
    static constexpr int kTemplateId = 134;
    static constexpr int kLevelSlider = 1042;
    static constexpr int kDescription = 1055;
    static constexpr int kAlertBox = 1043;
    static constexpr int kAlertText = 1056;
    static constexpr int kApply = 1032;
    static constexpr int kCancel = 2;

    explicit CAlertSettingsDlg(ProgramProfile profile = ProgramProfile::CurrentUser(),
                               QWidget* parent = nullptr);

    const AlertSettings& settings() const { return settings_; }

  private:
    // The slider and the description follow the check box.
    void Update();
    void OnApply();

    AlertSettings settings_;
    QSlider* slider_ = nullptr;
    CSkinLabel* description_ = nullptr;
    CSkinButton* alert_box_ = nullptr;
};

}  // namespace cv::shell
