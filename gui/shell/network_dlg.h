// CNetworkDlg, dialog 133: allow or deny traffic from the network
// neighbourhood. Apply rewrites [localnet] with the chosen block and stores
// the choice; it ends with OK only when the choice changed, so the main
// window then logs the change and reloads the driver.
#pragma once

#include <string>

#include "options/program_profile.h"
#include "skin/skin_companion_dialog.h"

namespace cv {
class CSkinButton;
}

namespace cv::shell {

class CNetworkDlg : public CSkinCompanionDialog {
    Q_OBJECT

  public:
    static constexpr int kTemplateId = 133;
    static constexpr int kAllowRadio = 1039;
    static constexpr int kAllowText = 1052;
    static constexpr int kDenyRadio = 1041;
    static constexpr int kDenyText = 1054;
    static constexpr int kApply = 1044;
    static constexpr int kCancel = 2;

    // install_folder holds filters.dat; lock_dir the filters lock (empty:
    // the session's).
    CNetworkDlg(std::string install_folder, ProgramProfile profile = ProgramProfile::CurrentUser(),
                std::string lock_dir = {}, QWidget* parent = nullptr);

    // 1 allow, 0 deny.
    int Choice() const { return choice_; }
    void Choose(int choice);
    void OnApply();

  private:
    std::string install_folder_;
    ProgramProfile profile_;
    std::string lock_dir_;
    int initial_ = 1;
    int choice_ = 1;
    CSkinButton* allow_ = nullptr;
    CSkinButton* deny_ = nullptr;
};

}  // namespace cv::shell
