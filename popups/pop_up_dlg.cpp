#include "popups/pop_up_dlg.h"

#include <QListWidget>
#include <algorithm>

#include "platform/install_dir.h"
#include "platform/log_service.h"
#include "popups/add_pop_up_dlg.h"
#include "popups/popup_file.h"
#include "popups/popup_look.h"
#include "skin/skin_button.h"
#include "skin/skin_label.h"

namespace cv {

namespace {

constexpr const char* kTitleText =
    "Here is the list of Ads and Pop-ups banned. \nYou can also add more Ad and Pop-up titles  "
    "or URLs.\nJust add the title of the window or the URL of the Ad or Pop-up to be banned.";
constexpr int kCaptionHeight = 29;

// Entries sort as the list box sorts: alphabetically, case ignored. Each
// keeps its bytes as read, so what the window cannot show is still written
// back unchanged.
class EntryItem : public QListWidgetItem {
  public:
    // The base class is initialised first, so the display text is made from bytes before the
    // string is moved into bytes_.
    explicit EntryItem(std::string bytes)
        : QListWidgetItem(popups::FromEntry(bytes)), bytes_(std::move(bytes)) {}
    // QListWidget calls this to place items when sorting is on. It compares the shown text, not
    // the raw bytes.
    bool operator<(const QListWidgetItem& other) const override {
        return text().compare(other.text(), Qt::CaseInsensitive) < 0;
    }
    const std::string& bytes() const { return bytes_; }

  private:
    std::string bytes_;
};

}  // namespace

PopUpDlg::PopUpDlg(QWidget* pParent) : CSkinCompanionDialog(kTemplateId, pParent) {
    using popups::MakeButton;
    setFixedSize(DialogRect(0, 0, 249, 225).size());
    list_ = new QListWidget(this);
    list_->setObjectName(QString::number(kListId));
    list_->setGeometry(QRect(24, 112, 326, 186));
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSortingEnabled(true);
    popups::StyleList(list_);
    popups::MakeLabel(this, kTitleTextId, kTitleText, QRect(24, 38, 326, 66), 400);
    auto* add = MakeButton(this, kAddId, "Add Pop-up", QRect(20, 310, 110, 26));
    delete_ = MakeButton(this, kDeleteId, "Delete Pop-up", QRect(132, 310, 118, 26));
    delete_->setEnabled(false);
    auto* apply = MakeButton(this, kApplyId, "Apply", QRect(252, 310, 50, 26));
    auto* cancel = MakeButton(this, popups::kCancelId, "Cancel", QRect(302, 310, 56, 26));
    connect(add, &QPushButton::clicked, this, &PopUpDlg::OnAddPopup);
    connect(delete_, &QPushButton::clicked, this, &PopUpDlg::OnDeletePopup);
    connect(apply, &QPushButton::clicked, this, &PopUpDlg::OnApply);
    connect(cancel, &QPushButton::clicked, this, [this] { done(popups::kResultCancel); });
    connect(list_, &QListWidget::itemSelectionChanged, this, &PopUpDlg::OnSelchangePopupList);
    add_dialog_ = []() -> std::optional<std::string> {
        AddPopUpDlg dialog(nullptr);
        if (dialog.exec() != popups::kResultOk)
            return std::nullopt;
        return dialog.text;
    };
}

PopUpDlg::~PopUpDlg() = default;

bool PopUpDlg::OnInitDialog() {
    UseWindowLook({.bitmap = kBackgroundId,
                   .caption_height = kCaptionHeight,
                   .close_spot = QRect(QPoint(347, 8), QPoint(363, 23))});
    // Kept in path_ so that OnApply writes to the very file that was read, even if the install
    // folder setting changes later.
    path_ = popups::PopUpFilePath(install_folder_.empty() ? CurrentInstallDir() : install_folder_);
    std::vector<std::string> entries;
    switch (popups::ReadPopUpFile(path_, lock_folder_, entries)) {
        case popups::PopUpFileResult::kDone:
            // Items are added directly rather than through AddEntry, so loading neither sets
            // changed nor logs an addition for each line.
            for (std::string& e : entries)
                list_->addItem(new EntryItem(std::move(e)));
            break;
        case popups::PopUpFileResult::kOpenFailed:
            LogError("Cv_PopUps: OninitDialog: Unable to open popup file");
            break;
        case popups::PopUpFileResult::kNoLock:
            break;
    }
    return true;
}

void PopUpDlg::reject() {
    done(popups::kResultCancel);
}

void PopUpDlg::AddEntry(const std::string& entry) {
    list_->addItem(new EntryItem(entry));
    changed = 1;
    LogEvent("One popup title to Popup Blocking System is added.");
}

void PopUpDlg::OnAddPopup() {
    std::optional<std::string> text = add_dialog_();
    if (!text)
        return;
    // What was typed is brought into the stored form first: " Ads%% " becomes "Ads%". Blank input
    // gives an empty string and adds nothing.
    std::string entry = popups::NormalisePopUpEntry(*text);
    if (!entry.empty())
        AddEntry(entry);
}

void PopUpDlg::OnDeletePopup() {
    std::vector<int> rows;
    for (QListWidgetItem* item : list_->selectedItems())
        rows.push_back(list_->row(item));
    // selectedItems() promises no row order, and the shift below works only on ascending rows.
    // Each removal moves later rows up by one, so rows 1, 3 and 4 are taken at 1, 2 and 2.
    std::sort(rows.begin(), rows.end());
    for (size_t k = 0; k < rows.size(); ++k) {
        // takeItem hands the item over to the caller, so it has to be deleted here.
        delete list_->takeItem(rows[k] - static_cast<int>(k));
        changed = 1;
        LogEvent("One popup title from Popup Blocking System is removed.");
    }
    OnSelchangePopupList();
}

void PopUpDlg::OnSelchangePopupList() {
    delete_->setEnabled(!list_->selectedItems().isEmpty());
}

std::vector<std::string> PopUpDlg::Entries() const {
    std::vector<std::string> entries;
    // The cast holds because OnInitDialog and AddEntry, the two places that fill the list, both
    // insert EntryItem. An item of another type would break it.
    for (int i = 0; i < list_->count(); ++i)
        entries.push_back(static_cast<const EntryItem*>(list_->item(i))->bytes());
    return entries;
}

void PopUpDlg::OnApply() {
    // With no edits the file is left alone and the caller sees the cancel code. Adding an entry
    // and deleting it again still counts as a change.
    if (!changed) {
        done(popups::kResultCancel);
        return;
    }
    if (popups::WritePopUpFile(path_, lock_folder_, Entries()) ==
        popups::PopUpFileResult::kOpenFailed)
        LogError("Cv_PopUps: OnApply: unable to open popup file.");
    done(popups::kResultOk);
}

}  // namespace cv
