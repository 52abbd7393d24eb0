/*
 * Builds the About window from skin pictures and version constants. AboutText assembles the shown
 * string and passes both version numbers through ShownVersion; the constructor then places the
 * icon, the text and the OK button. The bitmap has to be set first, because the window takes its
 * size from it, and the caption strip and the button's position are worked out from that width.
 */
#include "gui/shell/about_dlg.h"

#include <QLabel>
#include <cstdio>

#include "core/shell/shell_ids.h"
#include "gui/shell/version_info.h"
#include "skin/skin_button.h"
#include "skin/skin_ids.h"
#include "skin/skin_label.h"

namespace cv::shell {

std::string ShownVersion(const std::string& stored) {
    // The test covers the whole text before anything is converted, so "3.1" gives "" while "3, 1"
    // gives "3.1".
    if (stored.find(',') == std::string::npos)
        return {};
    std::string shown;
    for (char c : stored) {
        if (c == ',')
            shown += '.';
        else if (c != ' ' && c != '\t')
            shown += c;
    }
    return shown;
}

std::string AboutText() {
    char line[256];
    // The line is cut at 255 characters plus the ending zero; the comments are joined outside the
    // buffer and have no such limit.
    std::snprintf(line, sizeof line, "%s Version : %s [%s]", kVersionProductName,
                  ShownVersion(kVersionProductVersion).c_str(),
                  ShownVersion(kVersionFileVersion).c_str());
    return std::string(kVersionComments) + "\n" + line;
}

CAboutDlg::CAboutDlg(QWidget* parent) : CSkinDialog(kAboutDialog, parent) {
    setWindowTitle("About Corvane Personal Firewall");
    SetBitmap(skin_id::kAboutBackground);
    setFixedSize(BitmapWidth(), BitmapHeight());
    SetRoundedRegion(25, 25);
    SetCaptionStrip(QRect(0, 0, width(), 30));

    auto* icon = new QLabel(this);
    icon->setObjectName(QString::number(kProgramIcon));
    icon->setPixmap(SkinPixmap(kProgramIcon));
    icon->setGeometry(22, 52, 48, 48);
    auto* text = new CSkinLabel(QString::fromStdString(AboutText()), this);
    text->setObjectName(QString::number(kAboutText));
    text->setGeometry(82, 42, 232, 70);
    text->SetTransparent(true);
    text->SetTextColor(kSkinTextColour);
    auto* ok = new CSkinButton("OK", this, CSkinButton::kDefPushButton);
    ok->setObjectName("1");
    ok->UseWindowLook(skin_id::kHandCursor);
    // Taking half the button's width of 90 off the middle centres it at any bitmap width.
    ok->setGeometry(width() / 2 - 45, 128, 90, 30);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace cv::shell
