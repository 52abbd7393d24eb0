#include "gui/shell/about_dlg.h"

#include <QLabel>
#include <cstdio>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "gui/shell/shell_ids.h"
#include "gui/shell/skin_shim.h"
#include "gui/shell/version_info.h"

namespace cv::shell {

namespace {

constexpr int kWidth = 330;
constexpr int kHeight = 170;
constexpr int kAboutBackground = 136;

}  // namespace

std::string ShownVersion(const std::string& stored) {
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
    std::snprintf(line, sizeof line, "%s Version : %s [%s]", kVersionProductName,
                  ShownVersion(kVersionProductVersion).c_str(),
                  ShownVersion(kVersionFileVersion).c_str());
    return std::string(kVersionComments) + "\n" + line;
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog) {
    setObjectName(QString::number(kAboutDialog));
    setWindowTitle("About Corvane Personal Firewall");
    setFixedSize(kWidth, kHeight);
    setStyleSheet(
        "QLabel, QPushButton { color: rgb(240,220,0); font-family: Tahoma; font-size: 13px;"
        " font-weight: 900; background: transparent; }"
        "QPushButton { border: 1px solid rgb(240,220,0); border-radius: 4px; }"
        "QPushButton:hover { color: white; border-color: white; }");
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0, 0, kWidth, kHeight), 12.5, 12.5);
    setMask(QRegion(rounded.toFillPolygon().toPolygon()));

    auto* title = new QLabel("About Corvane Personal Firewall", this);
    title->setGeometry(16, 3, 300, 18);
    auto* icon = new QLabel(this);
    icon->setObjectName(QString::number(kProgramIcon));
    icon->setPixmap(ShellPixmap(kProgramIcon).scaled(48, 48, Qt::KeepAspectRatio,
                                                      Qt::SmoothTransformation));
    icon->setGeometry(20, 44, 48, 48);
    auto* text = new QLabel(QString::fromStdString(AboutText()), this);
    text->setObjectName(QString::number(kAboutText));
    text->setWordWrap(true);
    text->setGeometry(84, 40, 232, 70);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    ok->setGeometry(kWidth / 2 - 40, 124, 80, 28);
    ok->setCursor(Qt::PointingHandCursor);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void CAboutDlg::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QPixmap background(QString(":/skin/%1.png").arg(kAboutBackground));
    if (!background.isNull()) {
        p.drawTiledPixmap(rect(), background);
        return;
    }
    p.fillRect(rect(), QColor(132, 20, 16));
    p.fillRect(QRect(0, 0, kWidth, 24), QColor(90, 10, 8));
}

}  // namespace cv::shell
