#include "popups/add_pop_up_dlg.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>

#include "popups/popup_look.h"
#include "skin/skin_button.h"
#include "skin/skin_label.h"

namespace cv {

namespace {

constexpr const char* kTitleText =
    "Here is the list of titles of windows currently running on this computer.\nSelect the "
    "title of the window or just enter the URL of the Pop-up to be banned. ";
constexpr int kCaptionHeight = 29;
constexpr const char* kMainWindowName = "102";  // the program's main dialog

// Finds the main dialog by its object name among the application's top-level widgets. Gives an
// empty string when none has it; the filter in OnInitDialog then excludes nothing extra, because
// empty titles are dropped anyway.
std::string ProgramMainWindowTitle() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String(kMainWindowName))
            return w->windowTitle().toStdString();
    }
    return {};
}

std::string WithoutTrailingBlanks(std::string s) {
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

}  // namespace

AddPopUpDlg::AddPopUpDlg(QWidget* pParent) : CSkinCompanionDialog(kTemplateId, pParent) {
    using popups::MakeButton;
    setFixedSize(DialogRect(0, 0, 249, 174).size());
    popups::MakeLabel(this, kTitleTextId, kTitleText, QRect(24, 38, 326, 50), 400);
    list_ = new QListWidget(this);
    list_->setObjectName(QString::number(kWindowListId));
    list_->setGeometry(QRect(24, 92, 326, 108));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSortingEnabled(true);
    popups::StyleList(list_);
    popups::MakeLabel(this, kEditLabelId, "Title or URL", QRect(24, 211, 96, 20), 900);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QString::number(kEditId));
    edit_->setGeometry(QRect(120, 208, 230, 22));
    edit_->setMaxLength(kMaxText);
    edit_->setStyleSheet(
        QStringLiteral("QLineEdit { color: rgb(240, 220, 0); background: rgb(132, 20, 16);"
                       " border: 1px solid rgb(90, 10, 8); }"));
    add_ = MakeButton(this, kAddId, "Add", QRect(226, 244, 60, 26));
    add_->setEnabled(false);
    auto* cancel = MakeButton(this, popups::kCancelId, "Cancel", QRect(290, 244, 64, 26));
    connect(add_, &QPushButton::clicked, this, &AddPopUpDlg::OnAdd);
    connect(cancel, &QPushButton::clicked, this, [this] { done(popups::kResultCancel); });
    connect(edit_, &QLineEdit::textChanged, this, &AddPopUpDlg::OnEditChanged);
    connect(list_, &QListWidget::currentTextChanged, this, [this](const QString& t) {
        if (!t.isEmpty())
            edit_->setText(t);
    });
    windows_ = [] { return popups::ListDesktopWindows(); };
}

AddPopUpDlg::~AddPopUpDlg() = default;

bool AddPopUpDlg::OnInitDialog() {
    UseWindowLook({.bitmap = kBackgroundId,
                   .caption_height = kCaptionHeight,
                   .close_spot = QRect(QPoint(346, 10), QPoint(362, 25))});
    const std::string main_title = main_title_ ? *main_title_ : ProgramMainWindowTitle();
    std::optional<std::vector<popups::DesktopWindow>> windows = windows_();
    // Without a display the list stays empty, but the dialog still opens and an entry can be
    // typed.
    if (!windows)
        return true;
    for (const popups::DesktopWindow& w : *windows) {
        std::string title = WithoutTrailingBlanks(w.title);
        if (title.empty() || title == main_title || title == "Program Manager")
            continue;
        list_->addItem(popups::FromEntry(title));
    }
    return true;
}

void AddPopUpDlg::OnEditChanged() {
    add_->setEnabled(!edit_->text().trimmed().isEmpty());
}

void AddPopUpDlg::OnAdd() {
    // Stored before done() ends the modal loop, because the caller reads it as soon as exec()
    // returns.
    text = edit_->text().toStdString();
    done(popups::kResultOk);
}

// QDialog sends Escape here and would end with 0; this gives the same code as the Cancel button.
void AddPopUpDlg::reject() {
    done(popups::kResultCancel);
}

}  // namespace cv
