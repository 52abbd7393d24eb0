/*
 * Builds the four option pages and keeps each setting as an initial and a current value. The
 * constructors place the controls, read the stored settings through CvOptPropSheet and set the
 * boxes, slider and list from them; after that, clicks, slider moves and selections change only
 * the current values. Nothing is written to the settings from here: that is left to the window
 * that owns the pages. Controls are made before their settings are loaded, since loading sets the
 * control's state.
 */
#include "options/option_pages.h"

#include <QListWidget>
#include <QPainter>
#include <QSlider>
#include <algorithm>

#include "options/cv_opt_prop_sheet.h"
#include "platform/log_service.h"
#include "skin/skin_button.h"
#include "skin/skin_ids.h"
#include "skin/skin_label.h"
#include "skin/skin_list.h"
#include "skin/skin_resources.h"

namespace cv {

namespace {

constexpr int kHandCursor = 15032;
constexpr const char* kSolidBack = "background: rgb(132, 20, 16); color: rgb(240, 220, 0);";

QFont PageFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(14);
    font.setWeight(QFont::Thin);
    return font;
}

}  // namespace

OptionPage::OptionPage(int templateId, QWidget* parent) : QWidget(parent) {
    setObjectName(QString::number(templateId));
    const QPixmap background = SkinPixmap(kBackgroundId);
    setFixedSize(background.isNull() ? QSize(380, 252) : background.size());
}

void OptionPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, SkinPixmap(kBackgroundId));
}

// Box and label act as one control: a click on either ends in on_click with the new state. For a
// row at (16, 56), 350 by 24, the box sits at (16, 58) and the label starts at x 38, at most 328
// wide.
CSkinButton* OptionPage::CheckPair(int boxId, int labelId, const char* text, const QRect& where,
                                   std::function<void(bool)> on_click) {
    auto* box = new CSkinButton(this, CSkinButton::kAutoCheckBox);
    box->setObjectName(QString::number(boxId));
    box->setGeometry(where.x(), where.y() + (where.height() - 20) / 2, 20, 20);
    box->SetIcons(skin_id::kCheckBoxCheckedIcon, 0, 0, skin_id::kCheckBoxIcon, 0, 0);
    box->UseWindowLook(kHandCursor);
    auto* label = new CSkinButton(QString::fromLatin1(text), this);
    label->setObjectName(QString::number(labelId));
    // As wide as its text, so it reads from the box on.
    const int width = label->fontMetrics().horizontalAdvance(label->text()) + 16;
    label->setGeometry(where.x() + 22, where.y(), std::min(width, where.width() - 22),
                       where.height());
    label->UseWindowLook(kHandCursor);
    label->setStyleSheet(QStringLiteral("text-align: left;"));
    // setChecked does not emit clicked, so loading a setting does not run on_click. For the same
    // reason the label's handler calls it itself after flipping the box.
    connect(box, &QPushButton::clicked, this, [box, on_click] { on_click(box->isChecked()); });
    connect(label, &QPushButton::clicked, this, [box, on_click] {
        box->setChecked(!box->isChecked());
        on_click(box->isChecked());
    });
    return box;
}

CSkinLabel* OptionPage::Static(int id, const char* text, const QRect& where) {
    auto* l = new CSkinLabel(QString::fromLatin1(text), this);
    l->setObjectName(QString::number(id));
    l->setGeometry(where);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->SetTransparent(true);
    l->SetTextColor(kSkinTextColour);
    l->SetFont(PageFont());
    return l;
}

// Reads an integer setting into a value and, when it is 1, checks the box.
static void Load(PageValue& value, CSkinButton* box, const char* section, const char* name) {
    // The number is kept as read, even when it is not 0 or 1: a stored 5 leaves the box unticked
    // and current at 5 until a click makes it 1.
    value.initial = value.current = CvOptPropSheet::GetRegInt(section, name);
    box->setChecked(value.initial == 1);
}

CGeneralPage::CGeneralPage(QWidget* parent) : OptionPage(107, parent) {
    Static(15053, "General settings for Corvane Personal Firewall.", QRect(16, 14, 350, 36));
    // The handlers touch only current, as 1 or 0; initial keeps what was read.
    auto* start = CheckPair(15010, 15029, "Automatically start Corvane  Personal Firewall",
                            QRect(16, 56, 350, 24), [this](bool on) { startup.current = on; });
    auto* on_top = CheckPair(15014, 15034, "Keep always on top", QRect(16, 84, 350, 24),
                             [this](bool on) { top.current = on; });
    Static(15030, "Start the following with Corvane Personal Firewall.", QRect(16, 124, 350, 36));
    auto* fw = CheckPair(15011, 15031, "Firewall", QRect(36, 160, 330, 24),
                         [this](bool on) { firewall.current = on; });
    auto* ips = CheckPair(15012, 15032, "Intrusion Protection System", QRect(36, 186, 330, 24),
                          [this](bool on) { intrusion.current = on; });
    auto* pop = CheckPair(15013, 15033, "Pop-up Prevention System", QRect(36, 212, 330, 24),
                          [this](bool on) { popup.current = on; });
    // Start-up has no number to load: its state is whether the start-up entry exists, so it
    // bypasses Load.
    const bool present = CvOptPropSheet::GetRegString("", "") == "success";
    startup.initial = startup.current = present ? 1 : 0;
    start->setChecked(present);
    Load(firewall, fw, "Firewall", "firewall");
    Load(intrusion, ips, "Intrusion", "intrusion");
    Load(popup, pop, "Popup", "popup");
    Load(top, on_top, "", "top");
}

// Alerts off wins over the level, so the level can be kept while its text is hidden. With alerts
// on, a level outside 1 to 3 gives an empty text.
const char* CSecurityPage::LevelText(int level, bool alerts_on) {
    if (!alerts_on)
        return "Alerts are disabled";
    switch (level) {
        case 1:
            return "Minimal alerts - Trojan horses detection, Login attempts and more...";
        case 2:
            return "Medium alerts - Information leaks, System calls detection and more...";
        case 3:
            return "Maximum alerts - Network scans, ICMP events and more... ";
        default:
            return "";
    }
}

CSecurityPage::CSecurityPage(QWidget* parent) : OptionPage(108, parent) {
    Static(15055,
           "You can customize your Intrusion Protection System here. Though all threats are "
           "automatically blocked, you can set alert level for Intrusion Protection System. ",
           QRect(16, 6, 356, 72));
    // The new state is not passed on: RefreshAlert reads it from the box, so loading and clicking
    // share one path.
    alert_box_ = CheckPair(15019, 15035, "Alert me when Internet threat is detected",
                           QRect(16, 78, 350, 24), [this](bool) { RefreshAlert(); });
    Static(15047, "Low", QRect(24, 102, 40, 18));
    slider_ = new QSlider(Qt::Vertical, this);
    slider_->setObjectName(QString::number(15020));
    slider_->setGeometry(28, 120, 24, 46);
    slider_->setStyleSheet(QString::fromLatin1(kSolidBack));
    slider_->setRange(1, 3);
    slider_->setPageStep(1);
    // "Low" stands above it: the top is level 1, and Up moves towards it.
    slider_->setInvertedAppearance(true);
    slider_->setInvertedControls(true);
    Static(15048, "High", QRect(24, 166, 40, 18));
    description_ = Static(15037, "", QRect(70, 118, 296, 54));
    Static(15056, "If no rule is set for any traffic then the following rule is applied.",
           QRect(16, 186, 350, 38));
    auto* allow_box = CheckPair(15021, 15036, "Allow traffic to pass through.",
                                QRect(16, 224, 350, 24), [this](bool on) { allow.current = on; });

    const int stored_alert = CvOptPropSheet::GetRegInt("Intrusion", "alert");
    alert.initial = stored_alert;
    alert_box_->setChecked(stored_alert == 1);
    level.initial = level.current = CvOptPropSheet::GetRegInt("Intrusion", "level");
    // The slider holds itself to 1 to 3 while level keeps the stored number: a stored 7 puts the
    // slider at 3 and leaves level.current at 7.
    slider_->setValue(level.initial);
    Load(allow, allow_box, "Firewall", "allow");
    // Needs the box and the level set above, as it enables the slider and writes the description
    // from them.
    RefreshAlert();
    // Moves by the user only: the stored level stays until the slider moves.
    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
        if (position != 0)
            level.current = position;
        // Alerts can be taken as on, since RefreshAlert disables the slider while they are off.
        description_->SetText(QString::fromLatin1(LevelText(level.current, true)));
    });
}

// Brings alert.current, the slider's enabled state and the description in line with the box. It
// leaves level.current alone, so switching alerts off and on again returns to the same level.
void CSecurityPage::RefreshAlert() {
    const bool on = alert_box_->isChecked();
    alert.current = on ? 1 : 0;
    slider_->setEnabled(on);
    description_->SetText(QString::fromLatin1(LevelText(level.current, on)));
}

CNetwork::CNetwork(QWidget* parent, const DeviceSource& devices) : OptionPage(109, parent) {
    Static(15038,
           "Select The Adapter From the List. This will be used by Corvane Personal Firewall.",
           QRect(16, 10, 350, 36));
    list_ = new QListWidget(this);
    list_->setObjectName(QString::number(15017));
    list_->setGeometry(16, 50, 350, 64);
    UseSkinListBoxLook(*list_);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(12);
    font.setWeight(QFont::Black);
    list_->setFont(font);
    Static(15042,
           "You can allow / deny  the traffic from your Network Neighborhood. Please check the "
           "option below to allow  the traffic. If you uncheck the option all the traffic from "
           "your Network Neighborhhod will be denied automatically.",
           QRect(16, 118, 350, 102));
    auto* box = CheckPair(15011, 15041, "Allow traffic from Network Neighborhood",
                          QRect(16, 222, 350, 24), [this](bool on) { network.current = on; });
    Load(network, box, "Network", "network");

    std::optional<std::vector<std::string>> names = devices();
    // A failed listing is logged and leaves the list empty; a listing without devices leaves it
    // empty with no log entry.
    if (!names) {
        LogError("Cv_Options: Network: Unable to find Network Interface Card.");
    } else {
        for (const std::string& n : *names)
            list_->addItem(QString::fromStdString(n));
        // A sole device is selected even when the stored index does not fit it: an unreadable
        // setting reads as 1, which is past the only row, 0.
        if (names->size() == 1)
            list_->setCurrentRow(0);
    }
    adapter.initial = adapter.current = CvOptPropSheet::GetRegInt("Network", "adapter");
    // Rows are added in device order, so the stored index is used as the row. With two devices, 1
    // selects the second; an index outside the list is not applied.
    if (adapter.initial >= 0 && adapter.initial < list_->count())
        list_->setCurrentRow(adapter.initial);
    // Set to what is selected after loading, which may differ from initial: with no devices and 1
    // stored, initial is 1 and current is -1. The handler is connected only after this, so it
    // serves later selections.
    adapter.current = SelectedAdapter();
    connect(list_, &QListWidget::itemSelectionChanged, this,
            [this] { adapter.current = SelectedAdapter(); });
}

int CNetwork::SelectedAdapter() const {
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    return selected.isEmpty() ? -1 : list_->row(selected.front());
}

CCvUpdates::CCvUpdates(QWidget* parent) : OptionPage(110, parent) {
    // Object names repeat across pages, 15021 being the allow box on the Security page as well, so
    // a lookup by name must start at the page.
    auto* box = CheckPair(15021, 15024, "Check for updates when Corvane Personal Firewall starts",
                          QRect(16, 6, 350, 24), [this](bool on) { updates.current = on; });
    Static(15025,
           "Check for latest security Signatures on the Internet.\nThis automatically updates "
           "signatures of your Intrusion Protection System and helps in preventing more "
           "Intrusion.",
           QRect(16, 32, 356, 84));
    auto* signatures = new CSkinButton(QStringLiteral("Check Signatures Now"), this);
    signatures->setObjectName(QString::number(15022));
    signatures->setGeometry(16, 116, 180, 22);
    signatures->UseWindowLook(kHandCursor);
    Static(15026,
           "Run Live Update to keep Corvane Personal Firewall functioning properly.  This feature "
           "also will repair and update the components and will check for new versions of "
           "Corvane Personal Firewall. ",
           QRect(16, 140, 356, 86));
    auto* live = new CSkinButton(QStringLiteral("Run Live Update Now"), this);
    live->setObjectName(QString::number(15023));
    live->setGeometry(16, 226, 180, 22);
    live->UseWindowLook(kHandCursor);
    Load(updates, box, "", "updates");
}

}  // namespace cv
