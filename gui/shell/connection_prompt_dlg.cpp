/*
 * Shows one connection request and reports Allow or Deny together with the remember choice. The
 * constructor lays out the window with placeholder texts, so it can be built before a request
 * exists; SetRequest then finds the labels by object name and fills them. Showing the window
 * starts a clock, and the event filter drops clicks and keys until the input delay has passed.
 * Each way of ending runs through done, which sends the answer to the callback if one is set.
 */
#include "gui/shell/connection_prompt_dlg.h"

#include <arpa/inet.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <cstring>
#include <utility>

#include "core/driver_interface/process_info.h"
#include "gui/shell/connection_prompt_layout.h"
#include "skin/skin_button.h"
#include "skin/skin_ids.h"
#include "skin/skin_label.h"

namespace cv {

namespace {

namespace L = prompt_layout;

constexpr int kPromptTemplate = 184;

QRect ToQRect(const L::Rect& r) {
    return QRect(r.x, r.y, r.width, r.height);
}

CSkinLabel* AddLabel(QWidget* parent, int id, const char* text, const L::Rect& r) {
    auto* label = new CSkinLabel(parent);
    label->setObjectName(QString::number(id));
    label->setGeometry(ToQRect(r));
    label->SetTransparent(true);
    label->SetTextColor(kSkinTextColour);
    label->SetFont(SkinFont());
    label->SetText(QString::fromLatin1(text));
    return label;
}

CSkinButton* AddButton(QWidget* parent, int id, const char* text, const L::Rect& r,
                       unsigned style = CSkinButton::kPushButton) {
    auto* button = new CSkinButton(QString::fromLatin1(text), parent, style);
    button->setObjectName(QString::number(id));
    button->setGeometry(ToQRect(r));
    button->UseWindowLook(skin_id::kHandCursor);
    button->setAutoDefault(false);
    return button;
}

// Rows count from 0 and lie kRowStep apart, so row 2 starts two steps below kRowTop.
L::Rect Row(int row, int x, int width) {
    return {x, L::kRowTop + row * L::kRowStep, width, L::kRowHeight};
}

QString Dotted(uint32_t network_order) {
    char text[INET_ADDRSTRLEN] = "";
    in_addr a{network_order};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return QString::fromLatin1(text);
}

}  // namespace

CConnectionPromptDlg::CConnectionPromptDlg(const flt_request& request, QWidget* parent)
    : CConnectionPromptDlg(parent) {
    SetRequest(request);
}

CConnectionPromptDlg::CConnectionPromptDlg(QWidget* parent) : CSkinDialog(kPromptTemplate, parent) {
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setFixedSize(L::kWidth, L::kHeight);
    SetBitmap(skin_id::kPromptBackground);
    SetRoundedRegion(25, 25);
    SetCaptionStrip(QRect(0, 0, L::kWidth, L::kCaptionHeight));

    // The template texts; SetRequest puts the request's values in.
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

    remember_box_ = AddButton(this, 1074, "", L::kRememberBox, CSkinButton::kAutoCheckBox);
    remember_box_->SetIcons(skin_id::kCheckBoxCheckedIcon, 0, 0, skin_id::kCheckBoxIcon, 0, 0);
    // The choice is kept in remember_, the value that done passes on, so each path that changes
    // the box must update it.
    connect(remember_box_, &QAbstractButton::clicked, this, [this](bool on) { remember_ = on; });
    CSkinButton* remember_text = AddButton(
        this, 1084,
        "Remember my answer and apply the same answer for all other connections of this process!",
        L::kRememberText);
    // A click on the text toggles the box. setChecked emits no clicked signal, so remember_ is set
    // here by hand.
    connect(remember_text, &QAbstractButton::clicked, this, [this] {
        remember_box_->setChecked(!remember_box_->isChecked());
        remember_ = remember_box_->isChecked();
    });

    CSkinButton* allow = AddButton(this, 1, "Allow", L::kAllow, CSkinButton::kDefPushButton);
    allow->setDefault(true);
    allow->SetIcons(skin_id::kAllowHoverIcon, 0, 0, skin_id::kAllowIcon, 0, 0);
    connect(allow, &QAbstractButton::clicked, this, &QDialog::accept);
    CSkinButton* deny = AddButton(this, 2, "Deny", L::kDeny);
    deny->SetIcons(skin_id::kDenyHoverIcon, 0, 0, skin_id::kDenyIcon, 0, 0);
    connect(deny, &QAbstractButton::clicked, this, &QDialog::reject);
    allow->setFocus();

    // Keys reach the dialog's own handler (Return, Escape) through it.
    installEventFilter(this);
    // Reaches only the buttons that exist by now, so a button added after this loop would react
    // during the input delay.
    for (QAbstractButton* button : findChildren<QAbstractButton*>())
        button->installEventFilter(this);
}

void CConnectionPromptDlg::SetRequest(const flt_request& request) {
    // A copy is kept because ShowGivenUp needs the direction later, when the caller's request may
    // be gone.
    request_ = request;
    const flt_event& ev = request_.event;
    std::string heading = PromptHeading(ev.direction);
    // The names used from here on must match those given in the constructor: findChild returns
    // null for an unknown name, and the result is used untested.
    findChild<CSkinLabel*>("1076")->SetText(QString::fromStdString(heading));
    // A task bar shows the heading's first line.
    setWindowTitle(QString::fromStdString(heading.substr(0, heading.find(" \n"))));
    // strnlen stops at the end of the array, so a name that fills it without an ending zero is not
    // read past its bounds.
    findChild<QLineEdit*>("1075")->setText(QString::fromLocal8Bit(
        request_.name, static_cast<qsizetype>(strnlen(request_.name, sizeof request_.name))));
    findChild<CSkinLabel*>("1077")->SetText(QString::number(ev.pid));
    findChild<CSkinLabel*>("1006")->SetText(Dotted(ev.dst.addr));
    findChild<CSkinLabel*>("1010")->SetText(QString::fromLatin1(PromptProtocol(ev.protocol)));
    // Ports arrive in network byte order; without ntohs, port 80 would show as 20480 on a
    // little-endian machine.
    findChild<CSkinLabel*>("1078")->SetText(QString::number(ntohs(ev.src.port)));
    findChild<CSkinLabel*>("1079")->SetText(QString::number(ntohs(ev.dst.port)));
}

void CConnectionPromptDlg::ShowGivenUp() {
    // The heading is built anew and not appended to the label's text, so a second call does not
    // add the notice twice.
    std::string heading = PromptHeading(request_.event.direction) + "\n" + kGivenUpText;
    findChild<CSkinLabel*>("1076")->SetText(QString::fromStdString(heading));
}

bool CConnectionPromptDlg::TakesInput() const {
    // Before the first showing the clock is invalid and input is refused. With a delay of 500 ms,
    // input is refused at 499 and taken at 500.
    return shown_.isValid() && shown_.elapsed() >= input_delay_.count();
}

void CConnectionPromptDlg::showEvent(QShowEvent* event) {
    // Each showing starts the delay again.
    shown_.start();
    CSkinDialog::showEvent(event);
}

bool CConnectionPromptDlg::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            // Returning true drops the event, so an early Return or Escape cannot end the prompt.
            return !TakesInput();
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            // The dialog's own presses drag it.
            return watched != this && !TakesInput();
        default:
            return false;
    }
}

// QDialog's accept and reject both end here, which makes it the one place that has to report the
// answer.
void CConnectionPromptDlg::done(int result) {
    // The callback is taken out before it is called, so a second call of done sends nothing. It
    // runs ahead of the base class because closing may delete the dialog.
    if (auto answer = std::exchange(on_answer_, {}))
        answer(result == QDialog::Accepted, remember_);
    CSkinDialog::done(result);
}

}  // namespace cv
