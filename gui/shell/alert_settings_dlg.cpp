/*
 * Lets the user pick an alert level and switch alerts on or off, working on an AlertSettings
 * object that the controls keep up to date. Moving the slider sets the level; a click on the check
 * box or on the text beside it goes through Update, which brings the slider, the settings and the
 * description in line. OnApply is the one place that calls Apply on the settings, so Cancel just
 * drops the changes held in the dialog.
 */
#include "gui/shell/alert_settings_dlg.h"

#include <QSlider>

#include "skin/skin_button.h"
#include "skin/skin_ids.h"
#include "skin/skin_label.h"

namespace cv::shell {

CAlertSettingsDlg::CAlertSettingsDlg(ProgramProfile profile, QWidget* parent)
    : CSkinDialog(kTemplateId, parent), settings_(std::move(profile)) {
    setWindowTitle(QStringLiteral("Customize Alerts"));
    SetBitmap(skin_id::kAlertSettingsBackground);
    setFixedSize(BitmapWidth(), BitmapHeight());
    SetRoundedRegion(25, 25);
    SetCaptionStrip(QRect(0, 0, width(), 29));
    SetCloseHotSpot(QRect(356, 10, 17, 16));

    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(QString::number(kLevelSlider));
    slider_->setGeometry(34, 48, 316, 28);
    // The range has to be set before the value further down, since a slider clamps its value to
    // the range it has at that moment.
    slider_->setRange(AlertSettings::kMinLevel, AlertSettings::kMaxLevel);
    // Qt's default page step is 10, which would carry a click in the groove straight to the end of
    // this short scale.
    slider_->setPageStep(1);
    slider_->setTickPosition(QSlider::TicksBelow);
    slider_->setTickInterval(1);
    slider_->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal { height: 6px; background: rgb(90, 10, 8);"
        " border: 1px solid rgb(60, 6, 4); border-radius: 3px; }"
        "QSlider::handle:horizontal { width: 14px; margin: -6px 0; border-radius: 4px;"
        " background: rgb(240, 220, 0); border: 1px solid rgb(150, 120, 0); }"
        "QSlider::handle:horizontal:disabled { background: rgb(150, 110, 90);"
        " border-color: rgb(110, 60, 50); }"));

    description_ = new CSkinLabel(
        QStringLiteral("Descrption about the level of Intrusion Prevension System"), this);
    description_->setObjectName(QString::number(kDescription));
    description_->setGeometry(24, 84, 336, 44);
    description_->SetTransparent(true);
    description_->SetTextColor(QColor(240, 220, 0));

    alert_box_ = new CSkinButton(QString(), this, CSkinButton::kAutoCheckBox);
    alert_box_->setObjectName(QString::number(kAlertBox));
    alert_box_->setGeometry(24, 142, 22, 22);
    alert_box_->UseWindowLook(skin_id::kHandCursor);
    alert_box_->SetIcons(skin_id::kCheckBoxCheckedIcon, 0, 0, skin_id::kCheckBoxIcon, 0, 0);

    auto button = [this](int id, const char* text, const QRect& where) {
        auto* b = new CSkinButton(QString::fromLatin1(text), this);
        b->setObjectName(QString::number(id));
        b->UseWindowLook(skin_id::kHandCursor);
        b->setGeometry(where);
        return b;
    };
    auto* alert_text =
        button(kAlertText, "Alert me when threat is detected !", QRect(48, 138, 250, 30));
    alert_text->setStyleSheet(QStringLiteral("text-align: left;"));
    auto* apply = button(kApply, "Apply", QRect(74, 190, 100, 28));
    auto* cancel = button(kCancel, "Cancel", QRect(210, 190, 100, 28));

    // The stored values go in before the signals are connected, so loading them does not write
    // back into settings_. Update is therefore called by hand to set the slider's state and the
    // first description.
    slider_->setValue(settings_.level());
    alert_box_->setChecked(settings_.alerts_on());
    Update();

    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
        settings_.SetLevel(position);
        description_->SetText(QString::fromLatin1(settings_.Description()));
    });
    connect(alert_box_, &QPushButton::clicked, this, &CAlertSettingsDlg::Update);
    // The caption acts as part of the check box. setChecked does not emit clicked, so the
    // connection above stays silent and Update has to be called here.
    connect(alert_text, &QPushButton::clicked, this, [this] {
        alert_box_->setChecked(!alert_box_->isChecked());
        Update();
    });
    connect(apply, &QPushButton::clicked, this, &CAlertSettingsDlg::OnApply);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The check box is the source and the rest follows from it. Switching alerts off disables the
// slider but leaves its position, so the level is still there when they are switched on again.
void CAlertSettingsDlg::Update() {
    const bool on = alert_box_->isChecked();
    slider_->setEnabled(on);
    settings_.SetAlertsOn(on);
    description_->SetText(QString::fromLatin1(settings_.Description()));
    alert_box_->update();
}

void CAlertSettingsDlg::OnApply() {
    // The result of Apply decides how the dialog ends: true gives Accepted, false gives Rejected.
    if (settings_.Apply())
        accept();
    else
        reject();
}

}  // namespace cv::shell
