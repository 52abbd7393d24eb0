#include "gui/shell/connection_prompt_dlg.h"

#include <arpa/inet.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <cstring>
#include <utility>

#include "gui/driver_interface/process_info.h"
#include "gui/shell/connection_prompt_layout.h"

namespace cv {

namespace {

namespace L = prompt_layout;

const QColor kTextColour(240, 220, 0);
const QColor kBackColour(132, 20, 16);

QFont SkinFont() {
    QFont font("Tahoma");
    font.setPixelSize(13);
    font.setWeight(QFont::Black);
    return font;
}

QRect ToQRect(const L::Rect& r) {
    return QRect(r.x, r.y, r.width, r.height);
}

QLabel* AddLabel(QWidget* parent, int id, const char* text, const L::Rect& r) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(QString::number(id));
    label->setGeometry(ToQRect(r));
    label->setFont(SkinFont());
    label->setWordWrap(true);
    label->setAttribute(Qt::WA_TranslucentBackground);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, kTextColour);
    label->setPalette(p);
    return label;
}

QPushButton* AddButton(QWidget* parent, int id, const char* text, const L::Rect& r) {
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::number(id));
    button->setGeometry(ToQRect(r));
    button->setFont(SkinFont());
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QPalette p = button->palette();
    p.setColor(QPalette::ButtonText, kTextColour);
    button->setPalette(p);
    return button;
}

L::Rect Row(int row, int x, int width) {
    return {x, L::kRowTop + row * L::kRowStep, width, L::kRowHeight};
}

std::string Dotted(uint32_t network_order) {
    char text[INET_ADDRSTRLEN] = "";
    in_addr a{network_order};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

}  // namespace

CConnectionPromptDlg::CConnectionPromptDlg(const flt_request& request, QWidget* parent)
    : CConnectionPromptDlg(parent) {
    SetRequest(request);
}

CConnectionPromptDlg::CConnectionPromptDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("184");
    setFixedSize(L::kWidth, L::kHeight);

    // The template texts; Fill puts the request's values in.
    AddLabel(this, 1076, "App Text", L::kHeading);
    AddLabel(this, 1091, "Application", L::kApplicationLabel);
    auto* path = new QLineEdit(this);
    path->setObjectName("1075");
    path->setGeometry(ToQRect(L::kPath));
    path->setReadOnly(true);
    AddLabel(this, 1081, "Process Id :", Row(0, L::kLeftLabelX, L::kLabelWidth));
    AddLabel(this, 1077, "100", Row(0, L::kLeftValueX, L::kLeftValueWidth));
    AddLabel(this, 1088, "Protocol :", Row(0, L::kRightLabelX, L::kLabelWidth));
    AddLabel(this, 1010, "TCP", Row(0, L::kRightValueX, L::kRightValueWidth));
    AddLabel(this, 1082, "Remote IP :", Row(1, L::kLeftLabelX, L::kLabelWidth));
    AddLabel(this, 1006, "100.100.100.100", Row(1, L::kLeftValueX, L::kLeftValueWidth));
    AddLabel(this, 1087, "Remote Port :", Row(1, L::kRightLabelX, L::kLabelWidth));
    AddLabel(this, 1079, "11100", Row(1, L::kRightValueX, L::kRightValueWidth));
    AddLabel(this, 1083, "Local Port :", Row(2, L::kLeftLabelX, L::kLabelWidth));
    AddLabel(this, 1078, "11100", Row(2, L::kLeftValueX, L::kLeftValueWidth));

    remember_box_ = new QCheckBox(this);
    remember_box_->setObjectName("1074");
    remember_box_->setGeometry(ToQRect(L::kRememberBox));
    connect(remember_box_, &QCheckBox::clicked, this, [this](bool on) { remember_ = on; });
    QPushButton* remember_text = AddButton(
        this, 1084,
        "Remember my answer and apply the same answer for all other connections of this process!",
        L::kRememberText);
    remember_text->setAutoDefault(false);
    connect(remember_text, &QPushButton::clicked, this, [this] {
        remember_box_->setChecked(!remember_box_->isChecked());
        remember_ = remember_box_->isChecked();
    });

    QPushButton* allow = AddButton(this, 1, "Allow", L::kAllow);
    allow->setDefault(true);
    connect(allow, &QPushButton::clicked, this, &QDialog::accept);
    QPushButton* deny = AddButton(this, 2, "Deny", L::kDeny);
    deny->setAutoDefault(false);
    connect(deny, &QPushButton::clicked, this, &QDialog::reject);

    allow->setFocus();
}

void CConnectionPromptDlg::SetRequest(const flt_request& request) {
    request_ = request;
    const flt_event& ev = request_.event;
    std::string heading = PromptHeading(ev.direction);
    findChild<QLabel*>("1076")->setText(QString::fromStdString(heading));
    // A task bar shows the heading's first line.
    setWindowTitle(QString::fromStdString(heading.substr(0, heading.find(" \n"))));
    findChild<QLineEdit*>("1075")->setText(
        QString::fromLocal8Bit(request_.name, static_cast<qsizetype>(
                                                  strnlen(request_.name, sizeof request_.name))));
    findChild<QLabel*>("1077")->setText(QString::number(ev.pid));
    findChild<QLabel*>("1006")->setText(QString::fromStdString(Dotted(ev.dst.addr)));
    findChild<QLabel*>("1010")->setText(QString::fromLatin1(PromptProtocol(ev.protocol)));
    findChild<QLabel*>("1078")->setText(QString::number(ntohs(ev.src.port)));
    findChild<QLabel*>("1079")->setText(QString::number(ntohs(ev.dst.port)));
}

void CConnectionPromptDlg::done(int result) {
    if (auto answer = std::exchange(on_answer_, {}))
        answer(result == QDialog::Accepted, remember_);
    QDialog::done(result);
}

void CConnectionPromptDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kBackColour);
}

void CConnectionPromptDlg::resizeEvent(QResizeEvent* event) {
    // The rounded window: corner ellipse 25 by 25.
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), 12.5, 12.5);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
    QDialog::resizeEvent(event);
}

void CConnectionPromptDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && event->position().y() < L::kCaptionHeight) {
        dragging_ = true;
        drag_offset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
        return;
    }
    QDialog::mousePressEvent(event);
}

void CConnectionPromptDlg::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) {
        move(event->globalPosition().toPoint() - drag_offset_);
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void CConnectionPromptDlg::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    QDialog::mouseReleaseEvent(event);
}

}  // namespace cv
