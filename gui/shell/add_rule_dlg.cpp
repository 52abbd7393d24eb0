/*
 * Collects a custom rule from a form and closes with OK only when CheckAddRule accepts it. The
 * constructor creates the controls and ends with Reset, which empties them and puts in the local
 * address. A press on Add Rule gathers the controls' texts into an AddRuleFields; a refusal shows
 * the message and moves the focus to the field at fault, and a pass stores the set for the caller
 * and accepts. CIpAddressField holds an address as four small line edits and handles the jumps
 * between them itself.
 */
#include "gui/shell/add_rule_dlg.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include "gui/shell/message_box.h"
#include "skin/skin_button.h"
#include "skin/skin_ids.h"
#include "skin/skin_label.h"

namespace cv::shell {

namespace {

// Set on the dialog, this reaches its line edits and combo boxes by Qt's cascade, the parts of the
// address fields included. The drop-down list of a combo box is a widget of its own and needs the
// second rule.
constexpr const char* kFieldStyle =
    "QLineEdit, QComboBox { background: rgb(170,0,0); color: rgb(240,220,0);"
    " border: 1px solid rgb(214,182,64); border-radius: 3px; padding: 1px 3px; }"
    "QComboBox QAbstractItemView { background: rgb(132,20,16); color: rgb(240,220,0);"
    " selection-background-color: rgb(240,220,0); selection-color: rgb(132,20,16); }";

constexpr const char* kNote =
    "NOTE: Ports are optional. If the ports are left blank all ranges of ports are considered "
    "for the rule. If both From and To ports are filled then specified range of ports are "
    "considered. If only From port is filled then specified port only considered.";

std::string TextOf(const QLineEdit* edit) {
    return edit->text().toStdString();
}

// An index of -1 means that nothing is chosen. It becomes nullopt, so the check can tell it from a
// choice such as "ALL".
std::optional<std::string> ChoiceOf(const QComboBox* box) {
    if (box->currentIndex() < 0)
        return std::nullopt;
    return box->currentText().toStdString();
}

}  // namespace

CIpAddressField::CIpAddressField(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            auto* dot = new QLabel(QStringLiteral("."), this);
            dot->setStyleSheet("color: rgb(240,220,0); background: transparent;");
            dot->setFixedWidth(5);
            layout->addWidget(dot);
        }
        parts_[i] = new QLineEdit(this);
        parts_[i]->setMaxLength(3);
        // The validator refuses typed numbers above 255, such as 256, which the length limit alone
        // would let in.
        parts_[i]->setValidator(new QIntValidator(0, 255, parts_[i]));
        parts_[i]->setAlignment(Qt::AlignCenter);
        parts_[i]->installEventFilter(this);
        layout->addWidget(parts_[i]);
        // A full part goes on to the next, as an address field does.
        if (i < 3) {
            // textEdited fires for the user's changes only. With textChanged, filling the parts
            // through SetText would move the focus as well.
            connect(parts_[i], &QLineEdit::textEdited, this, [this, i](const QString& text) {
                if (text.size() == 3)
                    NextPart(i);
            });
        }
    }
}

// Needs i from 0 to 2, since part 3 has no successor. The text is selected so that typing replaces
// what the next part holds.
void CIpAddressField::NextPart(int i) {
    parts_[i + 1]->setFocus();
    parts_[i + 1]->selectAll();
}

bool CIpAddressField::eventFilter(QObject* watched, QEvent* event) {
    // A dot moves to the next part.
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->text() != QStringLiteral("."))
        return false;
    // An empty part keeps the focus. Typing "192." shows why: the third digit has already moved on
    // to part 1, and if that is empty the dot arriving there must not skip it.
    for (int i = 0; i < 3; ++i) {
        if (watched == parts_[i] && !parts_[i]->text().isEmpty())
            NextPart(i);
    }
    // The dot is swallowed in each part, the last one too, so it never reaches a line edit as
    // text.
    return true;
}

std::string CIpAddressField::Text() const {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        QString part = parts_[i]->text();
        if (part.isEmpty())
            return {};
        text += (i ? "." : "") + std::to_string(part.toUInt());
    }
    return text;
}

void CIpAddressField::SetText(const std::string& dotted) {
    // Only a split into exactly four pieces is used. "10.0.0" gives three and an empty string
    // gives one, so both clear the field.
    QStringList parts = QString::fromStdString(dotted).split('.');
    for (int i = 0; i < 4; ++i)
        parts_[i]->setText(parts.size() == 4 ? parts[i] : QString());
}

// The hosts file is kept by reference and must outlive the dialog. The address function may be
// empty, which is why it is tested before each call.
CAddRuleDlg::CAddRuleDlg(LocalAddressFn local_address, const HostsFile& hosts, QWidget* parent)
    : CSkinCompanionDialog(kTemplateId, parent),
      local_address_(std::move(local_address)),
      hosts_(hosts) {
    setWindowTitle(QStringLiteral("Add Rule"));
    UseWindowLook({.bitmap = skin_id::kAddRuleBackground,
                   .caption_height = 29,
                   .close_spot = QRect(435, 9, 17, 16),
                   .size_to_bitmap = true});
    setStyleSheet(kFieldStyle);

    auto label = [this](int id, const char* text, const QRect& where, bool heading) {
        auto* l = new CSkinLabel(QString::fromLatin1(text), this);
        l->setObjectName(QString::number(id));
        l->setGeometry(where);
        l->SetTransparent(true);
        l->SetTextColor(kSkinTextColour);
        QFont font = SkinFont();
        font.setWeight(heading ? QFont::Black : QFont::Normal);
        l->SetFont(font);
        return l;
    };
    auto edit = [this](int id, const QRect& where) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::number(id));
        e->setMaxLength(5);
        // This limits the text to five digits, not to a port's range: 70000 can be typed, so the
        // text OnAddRule collects may be above 65535.
        e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), e));
        e->setGeometry(where);
        return e;
    };
    auto combo = [this](int id, const QStringList& items, const QRect& where) {
        auto* c = new QComboBox(this);
        c->setObjectName(QString::number(id));
        // Qt selects the first item when an empty box is filled; Reset later sets the index to -1,
        // so the user has to choose.
        c->addItems(items);
        c->setGeometry(where);
        return c;
    };

    label(1068, "Apply this rule to", QRect(24, 40, 300, 18), true);
    label(1069, "Source IP", QRect(24, 64, 200, 18), true);
    label(1071, "Destination IP", QRect(244, 64, 200, 18), true);
    label(1057, "IP Address", QRect(24, 86, 80, 18), false);
    label(1058, "IP Address", QRect(244, 86, 80, 18), false);
    source_ip_ = new CIpAddressField(this);
    source_ip_->setObjectName(QString::number(kSourceIp));
    source_ip_->setGeometry(24, 106, 190, 24);
    destination_ip_ = new CIpAddressField(this);
    destination_ip_->setObjectName(QString::number(kDestinationIp));
    destination_ip_->setGeometry(244, 106, 190, 24);

    label(1070, "Source Ports", QRect(24, 140, 200, 18), true);
    label(1072, "Destination Ports", QRect(244, 140, 200, 18), true);
    label(1059, "From", QRect(24, 164, 40, 18), false);
    source_from_ = edit(kSourceFrom, QRect(64, 162, 56, 22));
    label(1060, "To", QRect(128, 164, 24, 18), false);
    source_to_ = edit(kSourceTo, QRect(154, 162, 56, 22));
    label(1061, "From", QRect(244, 164, 40, 18), false);
    destination_from_ = edit(kDestinationFrom, QRect(284, 162, 56, 22));
    label(1062, "To", QRect(348, 164, 24, 18), false);
    destination_to_ = edit(kDestinationTo, QRect(374, 162, 56, 22));

    label(1073, "Action, Direction and Protocol", QRect(24, 196, 300, 18), true);
    label(1063, "Action", QRect(24, 218, 120, 18), false);
    label(1064, "Direction", QRect(170, 218, 120, 18), false);
    label(1065, "Protocol", QRect(316, 218, 120, 18), false);
    // The items are more than captions: ChoiceOf hands the chosen word itself to CheckAddRule, so
    // a changed wording here changes the check's input.
    action_ = combo(kAction, {"ALLOW", "DENY"}, QRect(24, 238, 120, 24));
    direction_ = combo(kDirection, {"ALL", "IN", "OUT"}, QRect(170, 238, 120, 24));
    protocol_ = combo(kProtocol, {"ALL", "TCP", "UDP", "IP"}, QRect(316, 238, 120, 24));

    auto* note = label(1066, kNote, QRect(24, 274, 416, 60), false);
    note->setWordWrap(true);

    auto button = [this](int id, const char* text, const QRect& where) {
        auto* b = new CSkinButton(QString::fromLatin1(text), this);
        b->setObjectName(QString::number(id));
        b->UseWindowLook(skin_id::kHandCursor);
        b->setGeometry(where);
        return b;
    };
    auto* add = button(kAddRule, "Add Rule", QRect(110, 350, 110, 28));
    auto* cancel = button(kCancel, "Cancel", QRect(244, 350, 110, 28));
    connect(add, &QPushButton::clicked, this, &CAddRuleDlg::OnAddRule);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Has to stay last, because Reset uses the address fields, line edits and combo boxes without
    // testing their pointers.
    Reset();
}

// Clears the stored result too, so Fields gives no earlier rule after a reset. The local address
// is asked for afresh; without a function the source address is left empty.
void CAddRuleDlg::Reset() {
    fields_ = {};
    source_ip_->SetText(local_address_ ? local_address_() : std::string());
    destination_ip_->SetText({});
    for (QLineEdit* e : {source_from_, source_to_, destination_from_, destination_to_})
        e->clear();
    for (QComboBox* c : {action_, direction_, protocol_})
        c->setCurrentIndex(-1);
}

// An address field is only a container, so the focus goes to its first part, where typing has an
// effect. For a port pair it goes to the From field.
QWidget* CAddRuleDlg::FocusOf(RuleField field) const {
    switch (field) {
        case RuleField::kSourceIp:
            return source_ip_->Part(0);
        case RuleField::kDestinationIp:
            return destination_ip_->Part(0);
        case RuleField::kSourcePorts:
            return source_from_;
        case RuleField::kDestinationPorts:
            return destination_from_;
        case RuleField::kAction:
            return action_;
        case RuleField::kDirection:
            return direction_;
        case RuleField::kProtocol:
            return protocol_;
    }
    return source_ip_;
}

void CAddRuleDlg::OnAddRule() {
    AddRuleFields f;
    f.source_ip = source_ip_->Text();
    f.destination_ip = destination_ip_->Text();
    f.source_from = TextOf(source_from_);
    f.source_to = TextOf(source_to_);
    f.destination_from = TextOf(destination_from_);
    f.destination_to = TextOf(destination_to_);
    f.action = ChoiceOf(action_);
    f.direction = ChoiceOf(direction_);
    f.protocol = ChoiceOf(protocol_);
    // The local address is fetched again at this point, so the check works with the present one
    // and not with the one Reset filled in.
    RuleCheck check = CheckAddRule(f, local_address_ ? local_address_() : std::string(), hosts_);
    if (!check.ok) {
        ShowMessageBox(this, check.message);
        FocusOf(check.focus)->setFocus();
        // The dialog stays open with the input as it was, and fields_ is left untouched.
        return;
    }
    // Stored before accept, so that the caller finds the rule in Fields as soon as the dialog has
    // ended.
    fields_ = f;
    accept();
}

}  // namespace cv::shell
