/*
 * Lets the user pick one of two choices, held in choice_ as 1 for allow and 0 for deny. The check
 * boxes and their text buttons all lead to Choose, which keeps choice_ and both marks in step.
 * OnApply compares choice_ with initial_, the value read at construction, and touches the filters
 * file only when they differ.
 */
#include "gui/shell/network_dlg.h"

#include "core/driver_interface/filters_file.h"
#include "core/shell/neighbourhood.h"
#include "skin/skin_button.h"
#include "skin/skin_ids.h"

namespace cv::shell {

CNetworkDlg::CNetworkDlg(std::string install_folder, ProgramProfile profile, std::string lock_dir,
                         QWidget* parent)
    : CSkinCompanionDialog(kTemplateId, parent),
      install_folder_(std::move(install_folder)),
      profile_(std::move(profile)),
      lock_dir_(std::move(lock_dir)) {
    setWindowTitle(QStringLiteral("Network Neighborhood"));
    UseWindowLook({.bitmap = skin_id::kNeighbourhoodBackground,
                   .caption_height = 29,
                   .close_spot = QRect(303, 9, 17, 16),
                   .size_to_bitmap = true});

    // These are check boxes, which do not exclude each other; Choose makes them act as a pair.
    auto radio = [this](int id, int y) {
        auto* b = new CSkinButton(this, CSkinButton::kAutoCheckBox);
        b->setObjectName(QString::number(id));
        b->UseWindowLook(skin_id::kHandCursor);
        b->SetIcons(skin_id::kCheckBoxCheckedIcon, 0, 0, skin_id::kCheckBoxIcon, 0, 0);
        b->setGeometry(24, y, 22, 22);
        return b;
    };
    auto button = [this](int id, const char* text, const QRect& where) {
        auto* b = new CSkinButton(QString::fromLatin1(text), this);
        b->setObjectName(QString::number(id));
        b->UseWindowLook(skin_id::kHandCursor);
        b->setGeometry(where);
        return b;
    };
    allow_ = radio(kAllowRadio, 54);
    deny_ = radio(kDenyRadio, 94);
    auto* allow_text =
        button(kAllowText, "Allow traffic from Network Neighborhood", QRect(50, 50, 262, 30));
    auto* deny_text =
        button(kDenyText, "Deny traffic from Network Neighborhood", QRect(50, 90, 262, 30));
    auto* apply = button(kApply, "Apply", QRect(52, 146, 100, 28));
    auto* cancel = button(kCancel, "Cancel", QRect(178, 146, 100, 28));
    connect(allow_, &QPushButton::clicked, this, [this] { Choose(1); });
    connect(allow_text, &QPushButton::clicked, this, [this] { Choose(1); });
    connect(deny_, &QPushButton::clicked, this, [this] { Choose(0); });
    connect(deny_text, &QPushButton::clicked, this, [this] { Choose(0); });
    connect(apply, &QPushButton::clicked, this, &CNetworkDlg::OnApply);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Read before the first Choose, so the dialog opens on the stored choice and OnApply has its
    // point of comparison.
    initial_ = ReadNeighbourhood(profile_);
    Choose(initial_);
}

// Sets both marks every time, so clicking the box that is already on leaves it on. setChecked does
// not emit clicked, so this does not call itself again. A value other than 1 shows as deny.
void CNetworkDlg::Choose(int choice) {
    choice_ = choice;
    allow_->setChecked(choice == 1);
    deny_->setChecked(choice != 1);
    allow_->update();
    deny_->update();
}

void CNetworkDlg::OnApply() {
    // Only the final choice counts: starting at 0, a click on Allow and then on Deny ends at 0
    // again, so Apply closes like Cancel and writes nothing.
    if (choice_ == initial_) {
        reject();
        return;
    }
    // A file that cannot be rewritten is logged; the dialog still ends with
    // OK, so the main window reloads the unchanged file.
    ApplyNeighbourhood(install_folder_ + "/" + kFiltersFileName, choice_ == 1, profile_, lock_dir_);
    accept();
}

}  // namespace cv::shell
