// PopUpDlg, the pop-up title list of libCv_PopUps.so: the banned titles and
// URLs of PopUps.dat, sorted; entries are added (from the titles of the open
// windows or typed) and deleted, and Apply rewrites the file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "skin/skin_companion_dialog.h"
#include "skin/skin_ids.h"

#define CV_POPUPS_EXPORT __attribute__((visibility("default")))

class QListWidget;

namespace cv {

class CSkinButton;

class CV_POPUPS_EXPORT PopUpDlg : public CSkinCompanionDialog {
    Q_OBJECT

  public:
    static constexpr int kTemplateId = 5001;
    static constexpr int kBackgroundId = skin_id::kPopUpListBackground;
    static constexpr int kListId = 5003;
    static constexpr int kAddId = 5001;
    static constexpr int kDeleteId = 5002;
    static constexpr int kApplyId = 5000;
    static constexpr int kTitleTextId = 5008;

    explicit PopUpDlg(QWidget* pParent = nullptr);
    ~PopUpDlg() override;

    // Non-zero once an entry was added or removed; never goes back to 0.
    int32_t changed = 0;

    void OnAddPopup();
    void OnDeletePopup();
    void OnApply();
    void OnSelchangePopupList();

    // Where PopUps.dat and the lock are (the program's install folder and
    // session object directory unless set before the window shows).
    void SetInstallFolder(std::string folder) { install_folder_ = std::move(folder); }
    void SetLockFolder(std::string folder) { lock_folder_ = std::move(folder); }
    // How "Add Pop-up" asks for a text (AddPopUpDlg run modally unless set):
    // the text on OK, nothing on cancel.
    using AddDialog = std::function<std::optional<std::string>()>;
    void SetAddDialog(AddDialog dialog) { add_dialog_ = std::move(dialog); }
    // The entries as the list holds them, in list order.
    std::vector<std::string> Entries() const;

  protected:
    bool OnInitDialog() override;
    void reject() override;

  private:
    void AddEntry(const std::string& entry);

    std::string install_folder_;
    std::string lock_folder_;
    std::string path_;
    AddDialog add_dialog_;
    QListWidget* list_ = nullptr;
    CSkinButton* delete_ = nullptr;
};

}  // namespace cv
