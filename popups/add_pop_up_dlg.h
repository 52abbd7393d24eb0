// AddPopUpDlg: the titles of the windows open on the desktop, one of which
// (or a typed title or URL) becomes a new pop-up list entry.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "popups/desktop_windows.h"
#include "popups/pop_up_dlg.h"
#include "skin/skin_companion_dialog.h"

class QLineEdit;
class QListWidget;

namespace cv {

class CSkinButton;

class CV_POPUPS_EXPORT AddPopUpDlg : public CSkinCompanionDialog {
    Q_OBJECT

  public:
    static constexpr int kTemplateId = 5002;
    static constexpr int kBackgroundId = skin_id::kAddPopUpBackground;
    static constexpr int kWindowListId = 5007;
    static constexpr int kEditId = 5005;
    static constexpr int kAddId = 5004;
    static constexpr int kTitleTextId = 5008;
    static constexpr int kEditLabelId = 5010;
    // The edit box takes what fits PopUps.dat's line with the '%' appended.
    static constexpr int kMaxText = 97;

    explicit AddPopUpDlg(QWidget* pParent = nullptr);
    ~AddPopUpDlg() override;

    // The edit box's text when "Add" was pressed.
    std::string text;

    // The desktop's windows (the X display's unless set before the window
    // shows) and the main window's title (the program's main window's
    // unless set).
    using WindowSource = std::function<std::optional<std::vector<popups::DesktopWindow>>()>;
    void SetWindowSource(WindowSource source) { windows_ = std::move(source); }
    void SetMainWindowTitle(std::string title) { main_title_ = std::move(title); }

  protected:
    bool OnInitDialog() override;
    void reject() override;

  private:
    void OnEditChanged();
    void OnAdd();

    WindowSource windows_;
    std::optional<std::string> main_title_;
    QListWidget* list_ = nullptr;
    QLineEdit* edit_ = nullptr;
    CSkinButton* add_ = nullptr;
};

}  // namespace cv
